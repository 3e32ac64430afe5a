// What the engine reads of a request before and after the router: the bounds
// of its head as the bytes arrive, which routes take a body, and the JSON body
// with the members each route takes from it. Input: head, "\n--\n", body,
// "\n--\n", method and path on one line (the body's first bytes also stand
// for a Content-Length).
#include <algorithm>
#include <cmath>

#include "fuzz.h"
#include "moteur/requetes.h"
#include "shell/json.h"

namespace {

using namespace quorel::moteur;

// The head fed in pieces of the sizes the input picks, then at once: the same
// bytes are taken either way, and never more than the bounds allow.
void tete(std::string_view octets, quorel::moteur::BornesTete bornes, std::uint8_t graine) {
    LectureTete entiere(bornes);
    const std::size_t pris = entiere.accepter(octets);
    TENIR(pris <= octets.size() && pris <= bornes.taille);
    TENIR(entiere.accepter(octets.substr(pris)) == 0);
    if (!entiere.finie() && !entiere.depassee()) TENIR(pris == octets.size());
    if (entiere.depassee()) TENIR(pris < octets.size());
    if (entiere.finie()) TENIR(octets.substr(0, pris).ends_with("\n\r\n"));

    LectureTete morceaux(bornes);
    std::size_t total = 0, pas = graine % 7 + 1;
    while (total < octets.size()) {
        const auto morceau = octets.substr(total, pas);
        const std::size_t n = morceaux.accepter(morceau);
        total += n;
        if (n < morceau.size()) break;
        pas = pas * 5 % 11 + 1;
    }
    TENIR(total == pris);
    TENIR(morceaux.finie() == entiere.finie() && morceaux.depassee() == entiere.depassee());

    // Every line taken is within its bound, and so is their count.
    std::size_t lignes = 0, ligne = 0;
    for (char c : octets.substr(0, pris)) {
        TENIR(++ligne <= bornes.ligne);
        if (c == '\n') ++lignes, ligne = 0;
    }
    TENIR(lignes <= bornes.lignes + 1);
}

void corps(std::string_view texte) {
    auto j = lire_corps(texte);
    if (!j) {
        TENIR(!j.error().empty());
        return;
    }
    TENIR(j->is_object() && texte.size() <= TAILLE_CORPS_MAX);
    TENIR(quorel::shell::nesting_within(j->dump()));
    if (auto chemins = lire_chemins(*j)) TENIR(j->at("paths").size() == chemins->size());
    if (auto selection = lire_selection(*j)) TENIR(!selection->tout || selection->ids.empty());
    if (auto creation = lire_creation(*j)) {
        TENIR(!creation->sources.empty() && creation->destination.is_absolute());
        const auto& r = creation->reglages;
        for (const auto* largeurs : {&r.largeurs, &r.largeurs_video}) {
            TENIR(!largeurs->empty() && largeurs->size() <= 8);
            for (int l : *largeurs) TENIR(l >= 16 && l <= 8192);
        }
        TENIR(r.qualite >= 1 && r.qualite <= 100);
        TENIR(r.format == "jpg" || r.format == "webp" || r.format == "png");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto champs = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 3);
    const std::uint8_t graine = size ? data[size - 1] : 0;
    tete(champs[0], {}, graine);
    tete(champs[0], {.ligne = 16, .lignes = 3, .taille = 64}, graine);
    corps(champs[1]);

    const auto espace = champs[2].find(' ');
    const auto methode = champs[2].substr(0, espace);
    const auto chemin = espace == std::string_view::npos ? "" : champs[2].substr(espace + 1);
    if (route_avec_corps(methode, chemin)) TENIR(methode == "POST" && chemin.starts_with("/api/"));
    for (const bool jeton : {false, true})
        for (const bool fragmente : {false, true}) {
            const auto longueur = champs[1].substr(0, graine % 12);
            const auto refus = refus_du_corps(methode, chemin, fragmente, longueur, jeton);
            const bool corps = fragmente || !(longueur.empty() || longueur == "0");
            // A body passes only with the token, to a route that reads one.
            if (!refus && corps) TENIR(jeton && route_avec_corps(methode, chemin));
            if (!corps) TENIR(!refus);
            if (refus) TENIR(refus->statut >= 400 && !refus->message.empty());
        }
    if (id_de_tache(chemin))
        TENIR(chemin.find_first_not_of("0123456789abcdefABCDEF-") == std::string_view::npos);
    return 0;
}
