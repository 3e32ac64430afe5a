// The released-folder test that guards revealing a path: component by
// component, never a mere text prefix.
#include <algorithm>
#include <string>

#include "fuzz.h"
#include "medias/chemins.h"

using quorel::medias::composants;
using quorel::medias::est_dans;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A path, then a released folder.
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 2);
    const auto chemin = composants(f[0]);
    const auto dossier = composants(f[1]);
    const bool dedans = est_dans(f[0], f[1]);
    // Inside exactly when the folder's components begin the path's.
    TENIR(dedans == (dossier.size() <= chemin.size() &&
                     std::equal(dossier.begin(), dossier.end(), chemin.begin())));
    for (const auto& c : chemin)
        TENIR(!c.empty() && c != "." && (c == "/" || c.find('/') == std::string::npos));
    // A folder holds itself, and nothing beside it that only shares its text.
    TENIR(est_dans(f[1], f[1]));
    if (!dossier.empty() && dossier.back() != "/" && f[1].ends_with(dossier.back()))
        TENIR(!est_dans(std::string(f[1]) + "x", f[1]));
    return 0;
}
