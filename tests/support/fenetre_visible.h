#pragma once
// Finding a dialog that the code under test has put on screen.
#include <gtk/gtk.h>

namespace quorel::test {

// The last mapped top-level window of that type in this process, if any.
inline GtkWidget* fenetre_visible(GType type) {
    GList* liste = gtk_window_list_toplevels();
    GtkWidget* trouve = nullptr;
    for (GList* it = liste; it; it = it->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) &&
            gtk_widget_get_mapped(GTK_WIDGET(it->data)))
            trouve = GTK_WIDGET(it->data);
    g_list_free(liste);
    return trouve;
}

}  // namespace quorel::test
