#pragma once
// Where the main window's page may go: pure, so that any address a page can
// produce can be tried against it.
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

enum class Navigation {
    autoriser,       // let the page go there
    ouvrir_dehors,   // cancel, and hand the address to the default browser
    fenetre_medias,  // cancel, and show the media variants window
};

// The main window's rule for a navigation of its top-level page to `cible`.
Navigation decider_navigation(const std::optional<std::string>& hote_maison,
                              std::string_view cible);

}  // namespace quorel
