/*
 * Brings the media window forward if it exists, or else opens it once the engine is ready. A
 * detached thread blocks in demarrer_moteur, then posts the window's creation back to the main
 * thread; if the start fails, the reason goes to stderr and no window is created. app and etat are
 * captured by reference and must outlive that thread, while moteur is copied.
 */
#include "fenetre_medias.h"

#include <cstdio>
#include <thread>

#include "shell/url.h"
#include "textes_fenetre.h"

namespace quorel::medias {

void afficher_fenetre_medias(shell::Application& app, Etat& etat, const ReglagesMoteur& moteur) {
    if (auto* fenetre = app.window(LABEL_FENETRE_MEDIAS)) {
        fenetre->restore();
        fenetre->focus();
        return;
    }
    // Starting the engine can take many seconds: never on the main thread.
    std::thread([&app, &etat, moteur] {
        if (auto pret = demarrer_moteur(etat, moteur); !pret) {
            std::fprintf(stderr, "Variantes médias : %s\n", pret.error().c_str());
            return;
        }
        shell::Tasks::run_on_main([&app, moteur] {
            // Taken out by value because the navigation callback is kept with the window options
            // and outlives this lambda's locals.
            const auto port = moteur.port;
            shell::WindowOptions options{
                .label = LABEL_FENETRE_MEDIAS,
                .url = adresse_moteur(moteur) + "/",
                .title = "Quorel — Variantes médias",
                .width = 1180,
                .height = 820,
                .min_width = 820,
                .min_height = 560,
                .dark = false,
                .background = std::nullopt,
                .page_scripts = {},
                .navigation =
                    [port](const shell::NavigationRequest& n) {
                        return navigation_medias(n, port);
                    },
                .texts = textes_fenetre_medias(),
            };
            // A window that appeared in the meantime keeps its place.
            (void)app.create_window(std::move(options));
        });
    }).detach();
}

}  // namespace quorel::medias
