// medias_autoriser: releases a job's output folder to the page, for display
// through the asset protocol and for revealing.
#include <algorithm>

#include "chemins.h"
#include "commandes.h"
#include "relais.h"

namespace quorel::medias {

namespace {

constexpr const char* TACHE_INCONNUE = "Tâche inconnue.";
constexpr const char* PAS_ENCORE = "Résultats pas encore disponibles.";
constexpr const char* DOSSIER_RELATIF = "Dossier de sortie refusé : le chemin doit être absolu.";

// Job ids are UUIDs. Anything else could steer the engine path elsewhere,
// so it never reaches the engine.
bool tache_valide(const std::string& tache) {
    return std::all_of(tache.begin(), tache.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == '-';
    });
}

// The display text of a refusal of the asset scope. A new kind of refusal
// must be given its own text here: the switch has the compiler say so.
const char* texte_du_refus(shell::ScopeRefusal refus) {
    switch (refus) {
        case shell::ScopeRefusal::not_absolute:
            break;
    }
    return DOSSIER_RELATIF;
}

}  // namespace

std::expected<std::string, shell::ErrorText> medias_autoriser(Contexte& contexte,
                                                              const std::string& tache) {
    if (!tache_valide(tache)) return std::unexpected(shell::ErrorText(TACHE_INCONNUE));

    // Straight to the engine: this is our own request, not the page's, so
    // the admission rules of the relay do not apply.
    auto instantane =
        appeler_moteur(contexte.etat, contexte.moteur, "GET", "/api/jobs/" + tache, std::nullopt);
    if (!instantane) return std::unexpected(shell::ErrorText(std::move(instantane).error()));
    if (!instantane->is_object()) return std::unexpected(shell::ErrorText(PAS_ENCORE));
    auto membre = instantane->find("output_directory");
    if (membre == instantane->end() || !membre->is_string())
        return std::unexpected(shell::ErrorText(PAS_ENCORE));
    std::string dossier = membre->get<std::string>();

    // The scope first: a folder it refuses is not recorded either.
    if (auto r = contexte.portee_assets.allow_directory(dossier, true); !r)
        return std::unexpected(shell::ErrorText(texte_du_refus(r.error())));

    const auto cle = composants(dossier);
    contexte.etat.dossiers_autorises.avec([&](auto& dossiers) {
        const bool deja = std::any_of(dossiers.begin(), dossiers.end(),
                                      [&](const std::string& d) { return composants(d) == cle; });
        if (!deja) dossiers.insert(dossier);
    });
    return dossier;
}

}  // namespace quorel::medias
