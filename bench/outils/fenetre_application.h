#pragma once
// A window around a web view as the application's main window is made: its
// size, title, background and dark variant (header-only: shared by the bare
// window and the rendering bench, which link no library of ours for this).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorel::bench {

// Shows `vue` in a new top-level window and answers that window.
inline GtkWidget* fenetre_comme_application(WebKitWebView* vue) {
    GdkRGBA fond{0x15 / 255.0, 0x1C / 255.0, 0x26 / 255.0, 1.0};
    webkit_web_view_set_background_color(vue, &fond);
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre), "Quorel");
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 820);
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    gtk_widget_show_all(fenetre);
    if (GdkWindow* gdk = gtk_widget_get_window(fenetre); gdk && GDK_IS_X11_WINDOW(gdk)) {
        char variante[] = "dark";
        gdk_x11_window_set_theme_variant(gdk, variante);
    }
    return fenetre;
}

}  // namespace quorel::bench
