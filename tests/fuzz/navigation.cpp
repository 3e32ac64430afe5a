// Where each window's page may go, and which addresses leave for the
// default browser (a link the page follows out, or a new window it asks for).
#include "main/navigation.h"
#include "fuzz.h"
#include "medias/navigation_medias.h"
#include "shell/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = quorel::fuzz::texte(data, size);
    const auto lue = quorel::shell::parse_url(url);

    const std::optional<std::string> maison = "app.quorel.fr";
    // The page's own navigation, as the window asks once it knows it is.
    const quorel::shell::NavigationRequest page{.url = url, .top_level = true};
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
    TENIR(quorel::decider_navigation(std::nullopt, page) != quorel::Navigation::autoriser ||
          (lue && lue->scheme == "about"));
    // No new window ever opens, from either window.
    const quorel::shell::NavigationRequest fenetre{.url = url, .new_window = true};
    TENIR(quorel::decider_navigation(maison, fenetre) == quorel::Navigation::ouvrir_dehors);
    TENIR(quorel::medias::navigation_medias(fenetre, 8765) ==
          quorel::shell::NavigationPolicy::open_outside);

    // The media window stays on the engine: 127.0.0.1 and its port, written out.
    if (quorel::medias::navigation_medias(page, 8765) == quorel::shell::NavigationPolicy::allow)
        TENIR(lue && lue->host == "127.0.0.1" && lue->port == 8765u);

    // Only web addresses ever reach the default browser.
    if (quorel::shell::is_web_address(url))
        TENIR(lue && (lue->scheme == "http" || lue->scheme == "https"));
    return 0;
}
