// The floor of the start-up benchmark: a bare WebKitGTK window with the main
// window's settings (ephemeral context, document-viewer cache, no compositing
// where GL is software only, same size and background) on the address given,
// and nothing else: no page scripts, no services, no asset server, no update
// check. It makes the application's choice of GL (hidden from this process
// where GL is software only) unless FENETRE_NUE_GL=1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "outils/fenetre_application.h"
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
    quorel::shell::choose_compositing(webkit_web_view_get_settings(vue),
                                      quorel::shell::gl_is_software_only());
    // FENETRE_NUE_CHARGER_AVANT=1: the load starts before the window is made
    // and shown, as the application's window does (a floor option).
    const bool avant = g_getenv("FENETRE_NUE_CHARGER_AVANT") != nullptr;
    if (avant) webkit_web_view_load_uri(vue, argv[1]);
    GtkWidget* fenetre = quorel::bench::fenetre_comme_application(vue);
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (!avant) webkit_web_view_load_uri(vue, argv[1]);
    gtk_main();
    return 0;
}
