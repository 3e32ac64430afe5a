// Where each window's page may go, and which addresses leave for the
// default browser (a link the page follows out, or a new window it asks for).
#include "main/navigation.h"
#include "fuzz.h"
#include "medias/navigation_medias.h"
#include "shell/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte: the stage, whether a gesture made it, and whether it
    // is known to be the page's own or may be a frame's; the address after.
    if (size == 0) return 0;
    const std::uint8_t drapeaux = data[0];
    const auto url = quorel::fuzz::texte(data + 1, size - 1);
    const auto lue = quorel::shell::parse_url(url);
    const auto etape = static_cast<quorel::shell::NavigationStage>(drapeaux % 3);
    const bool geste = drapeaux & 0x04;
    const bool page_elle_meme = !(drapeaux & 0x08);

    const std::optional<std::string> maison = "app.quorel.fr";
    // Whatever the stage, the gesture or the frame, the rules below hold.
    const quorel::shell::NavigationRequest page{
        .url = url, .top_level = page_elle_meme, .user_gesture = geste, .stage = etape};
    // Asked twice, a rule answers the same.
    TENIR(quorel::decider_navigation(maison, page) == quorel::decider_navigation(maison, page));
    // A frame's, or one not known yet to be the page's, is let through and
    // judged again once its answer comes; the rules below are the page's.
    if (!page_elle_meme)
        TENIR(quorel::decider_navigation(maison, page) == quorel::Navigation::autoriser);
    else
        switch (quorel::decider_navigation(maison, page)) {
            case quorel::Navigation::autoriser:
                // Only the hosted application's host, or an about: page.
                TENIR(lue && (lue->host == maison || lue->scheme == "about"));
                break;
            case quorel::Navigation::fenetre_medias:
                TENIR(lue && lue->path == "/__medias");
                break;
            case quorel::Navigation::ouvrir_dehors:
                break;
        }
    // An address without a host never passes for the home one.
    if (page_elle_meme)
        TENIR(quorel::decider_navigation(std::nullopt, page) != quorel::Navigation::autoriser ||
              (lue && lue->scheme == "about"));
    // No new window ever opens, from either window.
    const quorel::shell::NavigationRequest fenetre{
        .url = url, .new_window = true, .user_gesture = geste, .stage = etape};
    TENIR(quorel::decider_navigation(maison, fenetre) == quorel::Navigation::ouvrir_dehors);
    TENIR(quorel::medias::navigation_medias(fenetre, 8765) ==
          quorel::shell::NavigationPolicy::open_outside);

    // The media window stays on the engine: 127.0.0.1 and its port, written out.
    if (page_elle_meme &&
        quorel::medias::navigation_medias(page, 8765) == quorel::shell::NavigationPolicy::allow)
        TENIR(lue && lue->host == "127.0.0.1" && lue->port == 8765u);

    // Only web addresses ever reach the default browser.
    if (quorel::shell::is_web_address(url))
        TENIR(lue && (lue->scheme == "http" || lue->scheme == "https"));
    return 0;
}
