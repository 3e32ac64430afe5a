#pragma once
// How light a widget's colours are, as its style gives them now.
#include <gtk/gtk.h>

namespace quorel::test {

// Lightness (0 black, 1 white) of `propriete` of `w`: "color" (its text) or
// "background-color"; -1 for none (transparent).
inline double clarte(GtkWidget* w, const char* propriete) {
    GtkStyleContext* style = gtk_widget_get_style_context(w);
    GdkRGBA* c = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), propriete, &c, nullptr);
    const double valeur =
        c && c->alpha > 0 ? 0.2126 * c->red + 0.7152 * c->green + 0.0722 * c->blue : -1;
    if (c) gdk_rgba_free(c);
    return valeur;
}

}  // namespace quorel::test
