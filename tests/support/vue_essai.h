#pragma once
// A window with a web view of its own web context, which trusts the asset
// server's certificate for 127.0.0.1: the page side of the asset tests and
// benchmark. `chargee()` tells whether the last load has finished.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/leak_check.h"
#include "shell/software_gl.h"

namespace quorel::test {

class VueEssai {
  public:
    // A width and height of 0 leave GTK's default size.
    struct Reglages {
        int largeur = 0, hauteur = 0;
        // As the application's window: an ephemeral context with the
        // document-viewer cache and no compositing. Plus, for a page loaded
        // from file://, the right to read other files.
        bool comme_application = false;
    };
    explicit VueEssai(GTlsCertificate* certificat, int largeur = 0, int hauteur = 0)
        : VueEssai(certificat, Reglages{largeur, hauteur}) {}
    VueEssai(GTlsCertificate* certificat, Reglages r) {
        const int largeur = r.largeur, hauteur = r.hauteur;
        contexte_ =
            r.comme_application ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
        if (r.comme_application)
            webkit_web_context_set_cache_model(contexte_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_allow_tls_certificate_for_host(contexte_, certificat, "127.0.0.1");
        fenetre_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (largeur > 0 && hauteur > 0)
            gtk_window_set_default_size(GTK_WINDOW(fenetre_), largeur, hauteur);
        {
            // The web engine's own blocks of each view, as the application's
            // windows make theirs (window.cpp).
            const shell::LeaksNotReported moteur;
            vue_ = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte_, nullptr));
        }
        if (r.comme_application) {
            WebKitSettings* reglages = webkit_web_view_get_settings(vue_);
            shell::choose_compositing(reglages, shell::gl_is_software_only());
            webkit_settings_set_allow_file_access_from_file_urls(reglages, TRUE);
        }
        gtk_container_add(GTK_CONTAINER(fenetre_), GTK_WIDGET(vue_));
        gtk_widget_show_all(fenetre_);
        g_signal_connect(vue_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                             if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                         }),
                         &chargee_);
    }
    ~VueEssai() {
        gtk_widget_destroy(fenetre_);
        g_object_unref(contexte_);
    }
    VueEssai(const VueEssai&) = delete;
    VueEssai& operator=(const VueEssai&) = delete;

    WebKitWebView* vue() const { return vue_; }
    bool chargee() const { return chargee_; }

  private:
    WebKitWebContext* contexte_ = nullptr;
    GtkWidget* fenetre_ = nullptr;
    WebKitWebView* vue_ = nullptr;
    bool chargee_ = false;
};

}  // namespace quorel::test
