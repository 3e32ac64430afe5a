#include "main/navigation.h"

#include "shell/url.h"

namespace quorel {

Navigation decider_navigation(const std::optional<std::string>& hote_maison,
                              std::string_view cible) {
    auto url = shell::parse_url(cible);
    if (!url) return Navigation::ouvrir_dehors;
    const bool chez_soi = url->host && hote_maison && *url->host == *hote_maison;
    if (!chez_soi && url->scheme != "about") return Navigation::ouvrir_dehors;
    if (url->path == "/__medias") return Navigation::fenetre_medias;
    return Navigation::autoriser;
}

}  // namespace quorel
