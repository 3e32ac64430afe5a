#include "main/navigation.h"

#include "shell/url.h"

namespace quorel {

Navigation decider_navigation(const std::optional<std::string>& hote_maison,
                              const shell::NavigationRequest& navigation) {
    if (navigation.new_window) return Navigation::ouvrir_dehors;
    // A frame loads what it likes; only the page's own address is kept home.
    // Not known yet to be the page's: asked again when its answer comes.
    if (!navigation.top_level) return Navigation::autoriser;
    auto url = shell::parse_url(navigation.url);
    if (!url) return Navigation::ouvrir_dehors;
    const bool chez_soi = url->host && hote_maison && *url->host == *hote_maison;
    if (!chez_soi && url->scheme != "about") return Navigation::ouvrir_dehors;
    if (url->path == "/__medias") return Navigation::fenetre_medias;
    return Navigation::autoriser;
}

}  // namespace quorel
