#pragma once
// The main window: the hosted application, marked as running on the desktop,
// kept on its own host.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/navigation.h"
#include "shell/application.h"

namespace quorel {

struct FenetrePrincipale {
    std::string adresse;  // the hosted application's default address
    std::function<void()> afficher_medias;
};

// Creates and shows the main window. Fails when the address cannot be parsed
// or the window cannot be made.
std::expected<void, std::string> creer_fenetre_principale(shell::Application& app,
                                                          const FenetrePrincipale& reglages);

// The desktop flag, run before the bridge in every document of the main window.
inline constexpr std::string_view SCRIPT_DRAPEAU = "window.quorelBureau = true;";

}  // namespace quorel
