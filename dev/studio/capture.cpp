// quorel-capture: writes what the screen shows as a PNG image.
//
//   quorel-capture <image.png>
//
// `./run demo` takes it of the application once a journey played alone is
// over, on the virtual display it runs on.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage : quorel-capture <image.png>\n", stderr);
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("quorel-capture : aucun écran.\n", stderr);
        return 1;
    }
    GdkWindow* racine = gdk_get_default_root_window();
    GdkPixbuf* image = gdk_pixbuf_get_from_window(racine, 0, 0, gdk_window_get_width(racine),
                                                  gdk_window_get_height(racine));
    if (!image) {
        std::fputs("quorel-capture : l’écran n’a pas pu être lu.\n", stderr);
        return 1;
    }
    GError* erreur = nullptr;
    const bool ecrite = gdk_pixbuf_save(image, argv[1], "png", &erreur, nullptr);
    g_object_unref(image);
    if (!ecrite) {
        std::fprintf(stderr, "quorel-capture : %s\n", erreur->message);
        g_error_free(erreur);
        return 1;
    }
    return 0;
}
