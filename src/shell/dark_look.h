#pragma once
// The application's dark look for the widgets the shell draws itself around
// a page (its frame under Wayland, error page, find bar, context menu),
// whatever the desktop's theme.
#include <gtk/gtk.h>

namespace quorel::shell {

// The dark variant of the desktop's theme (GTK owns it).
GtkStyleProvider* dark_theme();

// Gives `widget` and everything inside it the dark variant of the desktop's
// theme: above the theme, which GTK installs at the settings' priority, and
// below the application's own rules.
void prefer_dark(GtkWidget* widget, GtkStyleProvider* dark);

// The dark theme and the application's colours (background 151C26, light
// text) for `widget` and its children, from when it is shown (the theme is
// read then), also for children made after this call when they are shown (a
// menu's items, a bar's buttons).
void dark_look(GtkWidget* widget);

}  // namespace quorel::shell
