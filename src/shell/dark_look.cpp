#include "dark_look.h"

#include "gobject.h"

namespace quorel::shell {

namespace {

constexpr const char* COLOURS = R"(
.quorel-dark, .quorel-dark menu, menu.quorel-dark {
    background-color: #151C26;
    color: #E6EBF2;
}
.quorel-dark menuitem:hover { background-color: #2A3A52; }
.quorel-dark .quorel-title { font-size: 150%; font-weight: bold; }
.quorel-dark .quorel-reason { color: #B8C2D0; }
.quorel-dark.quorel-find { border-radius: 0 0 0 6px; padding: 4px 6px; }
.quorel-dark .quorel-no-match { color: #F2A0A0; }
)";

GtkStyleProvider* colours() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made, COLOURS, -1, nullptr);
        return made;
    }();
    return GTK_STYLE_PROVIDER(provider);
}

void look_of(GtkWidget* widget) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(style, dark_theme(), GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
    gtk_style_context_add_provider(style, colours(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { look_of(child); }, nullptr);
}

}  // namespace

GtkStyleProvider* dark_theme() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    const GCharPtr theme(name);
    return GTK_STYLE_PROVIDER(gtk_css_provider_get_named(theme ? theme.get() : "Adwaita", "dark"));
}

void prefer_dark(GtkWidget* widget, GtkStyleProvider* dark) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), dark,
                                   GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                prefer_dark(child, static_cast<GtkStyleProvider*>(data));
            },
            dark);
}

void dark_look(GtkWidget* widget) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "quorel-dark");
    // Given when the widget appears, before it is first drawn, with the
    // children made by then (a menu's items, buttons made when shown): most
    // of these widgets never appear in a run (the error page, the find bar),
    // and reading the dark theme took a tenth of the window's start-up.
    if (gtk_widget_get_mapped(widget)) look_of(widget);
    g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) { look_of(shown); }),
                     nullptr);
}

}  // namespace quorel::shell
