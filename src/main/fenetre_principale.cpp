/*
 * Builds the main window from the configured address and ties its navigation to the host parsed
 * from that address. The window's navigation callback asks decider_navigation about each request
 * and turns the answer into a shell policy, opening the media window itself when that is the
 * decision.
 */
#include "fenetre_principale.h"

#include "medias/textes_fenetre.h"
#include "shell/expected.h"
#include "shell/url.h"

#include "script_pont.h"

namespace quorel {

std::expected<void, std::string> creer_fenetre_principale(shell::Application& app,
                                                          const FenetrePrincipale& reglages) {
    auto adresse = shell::parse_url(reglages.adresse);
    if (!adresse || adresse->scheme.empty())
        return std::unexpected("invalid front-end address `" + reglages.adresse + "`");
    // Copied out of the parsed address because the navigation callback outlives this function's
    // locals; it captures the host and the media callback by value.
    const std::optional<std::string> hote = adresse->host;

    shell::WindowOptions options{
        .label = "main",
        .url = reglages.adresse,
        .title = "Quorel",
        .width = 1280,
        .height = 820,
        .min_width = 900,
        .min_height = 600,
        .dark = true,
        .background = std::array<std::uint8_t, 3>{0x15, 0x1C, 0x26},
        .page_scripts = {std::string(SCRIPT_DRAPEAU)},
        .navigation =
            [hote, afficher = reglages.afficher_medias](const shell::NavigationRequest& n) {
                switch (decider_navigation(hote, n)) {
                    case Navigation::autoriser:
                        return shell::NavigationPolicy::allow;
                    case Navigation::ouvrir_dehors:
                        return shell::NavigationPolicy::open_outside;
                    case Navigation::fenetre_medias:
                        // The media window is shown as a side effect, then the navigation is
                        // refused so the main window keeps its current page.
                        if (afficher) afficher();
                        return shell::NavigationPolicy::refuse;
                }
                return shell::NavigationPolicy::refuse;
            },
        .texts = medias::textes_fenetre(),
    };
    // Appended after SCRIPT_DRAPEAU, so the flag is already set when the bridge runs.
    options.page_scripts.emplace_back(embedded::script_pont);
    QUOREL_TRY(app.create_window(std::move(options)));
    return {};
}

}  // namespace quorel
