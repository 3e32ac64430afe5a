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
    switch (quorel::decider_navigation(maison, url)) {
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
    TENIR(quorel::decider_navigation(std::nullopt, url) != quorel::Navigation::autoriser ||
          (lue && lue->scheme == "about"));

    // The media window stays on the engine: 127.0.0.1 and its port, written out.
    if (quorel::medias::navigation_medias_permise(url, 8765))
        TENIR(lue && lue->host == "127.0.0.1" && lue->port == 8765u);

    // Only web addresses ever reach the default browser.
    if (quorel::shell::is_web_address(url))
        TENIR(lue && (lue->scheme == "http" || lue->scheme == "https"));
    return 0;
}
