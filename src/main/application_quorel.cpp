#include "application_quorel.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fenetre_principale.h"
#include "medias/commandes.h"
#include "medias/etat.h"
#include "medias/fenetre_medias.h"
#include "politique_capacite.h"
#include "politique_permissions.h"
#include "services_bureau.h"
#include "shell/application.h"
#include "shell/leak_check.h"
#include "shell/policy.h"

// From icones.gresource.xml, compiled by glib-compile-resources.
extern "C" void quorel_icones_register_resource(void);

namespace quorel {

namespace {

// The application icon in the sizes the bundle holds.
std::vector<std::string> icones() {
    static const bool enregistrees = (quorel_icones_register_resource(), true);
    (void)enregistrees;
    std::vector<std::string> chemins;
    for (const char* taille : {"32x32", "128x128"})
        chemins.push_back(std::string("/app/quorel/desktop/icones/") + taille + ".png");
    return chemins;
}

// Why the shell did not start, in the product's words. A new kind of failure
// must be given its own text here: the switch has the compiler say so.
const char* raison(shell::StartFailure echec) {
    switch (echec) {
        case shell::StartFailure::no_display:
            break;
        case shell::StartFailure::running_elsewhere:
            return "Quorel est déjà ouvert";  // not shown: that start ends with status 0
    }
    return "aucun affichage n'est accessible";
}

int echec_demarrage(const std::string& erreur) {
    std::fprintf(stderr, "Quorel n'a pas pu démarrer: %s\n", erreur.c_str());
    return 101;
}

}  // namespace

int lancer(const Lancement& lancement) {
    const Configuration& configuration = lancement.configuration;

    // The updater's settings must be readable, or the application does not
    // start; an empty endpoint list only makes every check fail later.
    auto reglages_maj = lire_reglages_maj(configuration.updater_settings);
    if (!reglages_maj) return echec_demarrage(reglages_maj.error());

    medias::Etat etat;

    auto politique =
        shell::Policy::build({embedded::politique_permissions, shell::shell_permission_manifest()},
                             embedded::politique_capacite, configuration.frontend_url);
    if (!politique) return echec_demarrage(politique.error());

    auto cree = ServicesBureau::creer(lancement);
    if (!cree) return echec_demarrage(cree.error());
    auto& services = *cree;

    auto app = shell::Application::create({
        .identifier = configuration.identifier,
        .name = configuration.product_name,
        .single_instance = lancement.instance_unique,
        .icons = icones(),
        .policy = std::move(*politique),
        .dialogs = services->dialogues(),
        .opener = services->ouvreur(),
        .asset_base_url = services->base_assets(),
        .spelling_languages = {"fr_FR"},
    });
    // Already running in this session: that application was asked to show
    // its main window, and this start ends there, with nothing of its own.
    if (!app && app.error() == shell::StartFailure::running_elsewhere) return 0;
    if (!app) return echec_demarrage(raison(app.error()));
    shell::Application& shell = **app;

    medias::Contexte contexte{
        .etat = etat,
        .moteur = lancement.moteur,
        .dialogues = services->dialogues(),
        .ouvreur = services->ouvreur(),
        .portee_assets = services->portee_assets(),
        .taches = shell.tasks(),
    };
    shell.set_command_handler(medias::gestionnaire_commandes(contexte));
    if (lancement.construite) lancement.construite(shell);

    const FenetrePrincipale principale{
        .adresse = configuration.frontend_url,
        .afficher_medias = [&] { medias::afficher_fenetre_medias(shell, etat, lancement.moteur); }};
    // A second start of the application in this session: the main window
    // comes forward, made again as at set-up if only the media window is left.
    shell.set_activate_handler([&] {
        if (shell::Window* fenetre = shell.window("main")) {
            fenetre->restore();
            fenetre->focus();
            return;
        }
        if (auto fenetre = creer_fenetre_principale(shell, principale); fenetre)
            shell.window("main")->focus();
    });

    auto mise_en_place = [&]() -> std::expected<void, std::string> {
        auto fenetre = creer_fenetre_principale(shell, principale);
        if (!fenetre) return std::unexpected("Quorel n'a pas pu démarrer: " + fenetre.error());
        services->demarrer_apres_premiere_reponse(shell, shell.window("main")->web_view(),
                                                  configuration, lancement.options_maj);
        return {};
    };
    const int code = shell.run(mise_en_place, [&](shell::RunEvent evenement) {
        if (evenement == shell::RunEvent::exit) medias::arreter_moteur(etat);
    });
    // The run is over and the exit event handled. Workers may still wait on
    // the engine, the update server or a dialog that will never answer: the
    // process ends here rather than wait for them or free what they use.
    std::fflush(nullptr);
    // std::_Exit skips LeakSanitizer's check at exit: it runs here instead
    // (in a sanitized build), while what this frame and the workers still use
    // is reachable, so that only what was lost is reported.
    shell::check_leaks_now();
    std::_Exit(code);
}

}  // namespace quorel
