// medias_reveler: shows a result in the file manager, only inside a released
// folder.
#include <algorithm>

#include "chemins.h"
#include "commandes.h"

namespace quorel::medias {

namespace {
constexpr const char* NON_AUTORISE = "Dossier non autorisé.";
}

std::expected<void, std::string> medias_reveler(Contexte& contexte, const std::string& chemin) {
    const bool dedans = contexte.etat.dossiers_autorises.avec([&](const auto& dossiers) {
        return std::any_of(dossiers.begin(), dossiers.end(),
                           [&](const std::string& d) { return est_dans(chemin, d); });
    });
    // The prefix test is lexical: any "..", even inside a name, is refused
    // rather than resolved.
    if (!dedans || chemin.find("..") != std::string::npos) return std::unexpected(NON_AUTORISE);
    return contexte.ouvreur.reveal(chemin);
}

}  // namespace quorel::medias
