/*
 * Decides whether one path lies in another by comparing component lists, not raw text, so "/ab"
 * does not lie in "/a".
 */
#include "chemins.h"

#include <algorithm>

namespace quorel::medias {

std::vector<std::string> composants(std::string_view chemin) {
    std::vector<std::string> resultat;
    if (chemin.starts_with('/')) resultat.emplace_back("/");
    std::size_t debut = 0;
    // The bound includes size(), where substr gives an empty piece that is dropped: "a/" yields
    // "a", then nothing.
    while (debut <= chemin.size()) {
        std::size_t fin = chemin.find('/', debut);
        if (fin == std::string_view::npos) fin = chemin.size();
        std::string_view morceau = chemin.substr(debut, fin - debut);
        if (!morceau.empty() && morceau != ".") resultat.emplace_back(morceau);
        debut = fin + 1;
    }
    return resultat;
}

bool est_dans(std::string_view chemin, std::string_view dossier) {
    const auto d = composants(dossier);
    const auto p = composants(chemin);
    // std::equal reads d.size() elements from p, so a shorter p must be turned away first.
    if (d.size() > p.size()) return false;
    return std::equal(d.begin(), d.end(), p.begin());
}

}  // namespace quorel::medias
