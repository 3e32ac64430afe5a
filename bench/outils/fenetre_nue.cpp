// The floor of the start-up benchmark: a bare WebKitGTK window with the main
// window's settings (ephemeral context, document-viewer cache, no compositing
// where GL is software only, same size and background) on the address given,
// and nothing else: no page scripts, no services, no asset server, no update
// check. It makes the application's choice of GL (hidden from this process
// where GL is software only) unless FENETRE_NUE_GL=1.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/software_gl.h"

int main(int argc, char** argv) {
    quorel::shell::HiddenGl gl_cache;
    if (!g_getenv("FENETRE_NUE_GL")) gl_cache = quorel::shell::HiddenGl::hide_if_software();
    if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
    // FENETRE_NUE_LIMITE_MIB=<n>: the web engine's memory-pressure handling
    // with that limit, checked every half second, to see what it gives up
    // when idle (a floor option of the start-up bench).
    WebKitWebContext* contexte;
    if (const char* limite = g_getenv("FENETRE_NUE_LIMITE_MIB")) {
        WebKitMemoryPressureSettings* pression = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(
            pression, static_cast<guint>(g_ascii_strtoull(limite, nullptr, 10)));
        webkit_memory_pressure_settings_set_poll_interval(pression, 0.5);
        webkit_website_data_manager_set_memory_pressure_settings(pression);
        WebKitWebsiteDataManager* donnees = webkit_website_data_manager_new_ephemeral();
        contexte = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                   donnees, "memory-pressure-settings", pression,
                                                   nullptr));
        webkit_memory_pressure_settings_free(pression);
    } else {
        contexte = webkit_web_context_new_ephemeral();
    }
    webkit_web_context_set_cache_model(contexte, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* vue =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, nullptr));
    gl_cache.restore();
    if (quorel::shell::gl_is_software_only())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(vue),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA fond{0x15 / 255.0, 0x1C / 255.0, 0x26 / 255.0, 1.0};
    webkit_web_view_set_background_color(vue, &fond);
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre), "Quorel");
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 820);
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(fenetre);
    GdkWindow* gdk = gtk_widget_get_window(fenetre);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        char variante[] = "dark";
        gdk_x11_window_set_theme_variant(gdk, variante);
    }
    webkit_web_view_load_uri(vue, argv[1]);
    gtk_main();
    return 0;
}
