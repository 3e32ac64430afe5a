#pragma once
// The media variants window: the engine's own interface, in a second window
// labelled "medias", kept on the engine's address.
#include <cstdint>
#include <string_view>

#include "etat.h"
#include "moteur.h"
#include "navigation_medias.h"
#include "shell/application.h"

namespace quorel::medias {

inline constexpr const char* LABEL_FENETRE_MEDIAS = "medias";

// Shows the media window: brings an existing one forward, or starts the
// engine on a thread of its own and then creates the window. Returns at once.
// Main thread.
void afficher_fenetre_medias(shell::Application& app, Etat& etat, const ReglagesMoteur& moteur);

}  // namespace quorel::medias
