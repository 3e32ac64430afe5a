#pragma once
// The product's words for the desktop around both windows' pages: error
// page, find bar, context menu, save dialog. French whatever the locale.
#include "shell/window_texts.h"

namespace quorel::medias {

// Those of the main window, whose page is the hosted application.
shell::WindowTexts textes_fenetre();

// Those of the media variants window, whose page is the engine's.
shell::WindowTexts textes_fenetre_medias();

}  // namespace quorel::medias
