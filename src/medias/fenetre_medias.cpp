#include "fenetre_medias.h"

#include <cstdio>
#include <thread>

#include "shell/url.h"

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
                .on_navigation = {.allows =
                                      [port](const std::string& url) {
                                          return navigation_medias_permise(url, port);
                                      },
                                  .refused = nullptr},
                .on_new_window =
                    [&app](const std::string& url) {
                        shell::open_web_address(app.opener(), url, app.asset_base_url());
                    },
            };
            // A window that appeared in the meantime keeps its place.
            (void)app.create_window(std::move(options));
        });
    }).detach();
}

}  // namespace quorel::medias
