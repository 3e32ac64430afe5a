#include "fenetre_principale.h"

#include "shell/expected.h"
#include "shell/url.h"

#include "script_pont.h"

namespace quorel {

std::expected<void, std::string> creer_fenetre_principale(shell::Application& app,
                                                          const FenetrePrincipale& reglages) {
    auto adresse = shell::parse_url(reglages.adresse);
    if (!adresse || adresse->scheme.empty())
        return std::unexpected("invalid front-end address `" + reglages.adresse + "`");
    const std::optional<std::string> hote = adresse->host;

    auto ouvrir = [&app](const std::string& url) {
        shell::open_web_address(app.opener(), url, app.asset_base_url());
    };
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
        .on_navigation = {
            .allows =
                [hote](const std::string& url) {
                    return decider_navigation(hote, url) == Navigation::autoriser;
                },
            .refused =
                [hote, ouvrir, afficher = reglages.afficher_medias](const std::string& url) {
                    if (decider_navigation(hote, url) == Navigation::fenetre_medias) {
                        if (afficher) afficher();
                    } else {
                        ouvrir(url);
                    }
                }},
        .on_new_window = ouvrir,
    };
    options.page_scripts.emplace_back(embedded::script_pont);
    QUOREL_TRY(app.create_window(std::move(options)));
    return {};
}

}  // namespace quorel
