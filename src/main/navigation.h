#pragma once
// Where the main window's page may go: pure, so that any navigation a page
// can produce can be tried against it.
#include <optional>
#include <string>

#include "shell/navigation.h"

namespace quorel {

enum class Navigation {
    autoriser,       // let the page go there
    ouvrir_dehors,   // cancel, and hand a web address to the default browser
    fenetre_medias,  // cancel, and show the media variants window
};

// The main window's rule: its top-level page stays on the hosted
// application's host (or an about: page); a new window never opens.
Navigation decider_navigation(const std::optional<std::string>& hote_maison,
                              const shell::NavigationRequest& navigation);

}  // namespace quorel
