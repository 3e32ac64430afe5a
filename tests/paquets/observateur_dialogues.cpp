// Loaded into the installed program by the upgrade test (LD_PRELOAD), it
// reports the program's open message dialogs, ten times a second, in the
// file $QUOREL_OBSERVATION/dialogues:
//   image <number drawn when this image set GTK up>
//   <title>|<text>|<confirm label>|<cancel label>|<x>|<y>
// with the screen position of the confirming button's centre, where the test
// clicks. The program keeps its environment across a restart, so the new
// image reports too, under a new number.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string dossier;
unsigned long image = 0;

std::string libelle(GtkDialog* d, int reponse) {
    GtkWidget* b = gtk_dialog_get_widget_for_response(d, reponse);
    return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

gboolean observer(gpointer) {
    std::string etat = "image " + std::to_string(image) + "\n";
    GList* fenetres = gtk_window_list_toplevels();
    for (GList* l = fenetres; l; l = l->next) {
        if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data)))
            continue;
        auto* d = GTK_DIALOG(l->data);
        gchar* texte = nullptr;
        g_object_get(d, "secondary-text", &texte, nullptr);
        // The question on top, as a user would bring it forward before clicking.
        gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(d)));
        int x = -1, y = -1;
        if (GtkWidget* ok = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)) {
            GtkAllocation a;
            gtk_widget_get_allocation(ok, &a);
            int dx = 0, dy = 0, ox = 0, oy = 0;
            gtk_widget_translate_coordinates(ok, GTK_WIDGET(d), a.width / 2, a.height / 2, &dx,
                                             &dy);
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(d)), &ox, &oy);
            x = ox + dx;
            y = oy + dy;
        }
        etat += std::string(gtk_window_get_title(GTK_WINDOW(d))) + "|" + (texte ? texte : "") +
                "|" + libelle(d, GTK_RESPONSE_ACCEPT) + "|" + libelle(d, GTK_RESPONSE_CANCEL) +
                "|" + std::to_string(x) + "|" + std::to_string(y) + "\n";
        g_free(texte);
    }
    g_list_free(fenetres);
    std::string provisoire = dossier + "/dialogues.provisoire";
    if (FILE* f = std::fopen(provisoire.c_str(), "w")) {
        std::fwrite(etat.data(), 1, etat.size(), f);
        std::fclose(f);
        std::rename(provisoire.c_str(), (dossier + "/dialogues").c_str());
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// The program's own call, passed on; the watch starts once GTK is up.
extern "C" gboolean gtk_init_check(int* argc, char*** argv) {
    using Reel = gboolean (*)(int*, char***);
    static auto reel = reinterpret_cast<Reel>(dlsym(RTLD_NEXT, "gtk_init_check"));
    gboolean ok = reel(argc, argv);
    const char* d = std::getenv("QUOREL_OBSERVATION");
    if (ok && d) {
        dossier = d;
        image = std::random_device{}();
        g_timeout_add(100, observer, nullptr);
    }
    return ok;
}
