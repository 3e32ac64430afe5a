/*
 * Builds the sets of French interface strings for the two windows, returned by value, so a caller
 * may alter its copy freely. The media set is derived from the main one: it starts as a full copy
 * and replaces the wording that differs, which means an edit to textes_fenetre also shows up in
 * the media window unless that field is overridden there.
 */
#include "textes_fenetre.h"

namespace quorel::medias {

// Designated initializers must follow the order in which WindowTexts declares its fields, so a new
// entry goes in at its matching place.
shell::WindowTexts textes_fenetre() {
    return {
        .unreachable_title = "Impossible de joindre Quorel",
        .offline = "Vous êtes hors ligne. Quorel s'affichera dès que le réseau sera de retour.",
        .server_unreachable =
            "Le serveur de Quorel est injoignable pour le moment. Un nouvel "
            "essai aura lieu automatiquement dans quelques instants.",
        .insecure =
            "La connexion n'est pas sécurisée : le certificat du serveur n'a pas pu "
            "être vérifié. Quorel ne s'y connectera pas tant qu'il en sera ainsi.",
        .retry = "Réessayer",
        .find_placeholder = "Rechercher dans la page",
        .no_match = "Aucun résultat",
        .find_previous = "Résultat précédent (Maj+Entrée)",
        .find_next = "Résultat suivant (Entrée)",
        .find_close = "Fermer (Échap)",
        .back = "Précédent",
        .forward = "Suivant",
        .reload = "Actualiser",
        .cut = "Couper",
        .copy = "Copier",
        .paste = "Coller",
        .select_all = "Tout sélectionner",
        .copy_link = "Copier le lien",
        .open_in_browser = "Ouvrir dans le navigateur",
        .copy_image = "Copier l'image",
        .save_title = "Enregistrer le fichier",
        .save = "Enregistrer",
        .cancel = "Annuler",
    };
}

shell::WindowTexts textes_fenetre_medias() {
    shell::WindowTexts textes = textes_fenetre();
    textes.unreachable_title = "Impossible d'afficher Variantes médias";
    textes.server_unreachable =
        "Le moteur de Variantes médias ne répond pas pour le moment. Un "
        "nouvel essai aura lieu automatiquement dans quelques instants.";
    return textes;
}

}  // namespace quorel::medias
