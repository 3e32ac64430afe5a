#include "nothing_kept.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "gobject.h"
#include "saved_environment.h"

namespace quorel::shell {

namespace {

constexpr const char* CHOOSER_SCHEMA = "org.gtk.Settings.FileChooser";
// GTK 3's file chooser takes its settings from this data of the screen's
// GtkSettings, and makes them (on the desktop's backend) only when there are
// none yet.
constexpr const char* CHOOSER_SETTINGS_DATA = "-gtk-file-chooser-settings";

using SchemaPtr = std::unique_ptr<GSettingsSchema, GRelease<g_settings_schema_unref>>;
using StrvPtr = std::unique_ptr<gchar*, GRelease<g_strfreev>>;

// The chooser's settings for this process live in memory: they start as the
// user's own (the desktop's choices, such as hidden files or folders first,
// still apply), and what the chooser writes back ends with the run. The
// desktop's other settings, which GTK reads as well, stay on their backend.
void chooser_settings_in_memory() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    const SchemaPtr schema(g_settings_schema_source_lookup(source, CHOOSER_SCHEMA, TRUE));
    if (!schema) return;
    const GObjectPtr<GSettingsBackend> memory(g_memory_settings_backend_new());
    GSettings* chooser = g_settings_new_full(schema.get(), memory.get(), nullptr);
    const GObjectPtr<GSettings> desktop(g_settings_new_full(schema.get(), nullptr, nullptr));
    const StrvPtr keys(g_settings_schema_list_keys(schema.get()));
    for (gchar** key = keys.get(); *key; ++key) {
        const GVariantPtr value(g_settings_get_value(desktop.get(), *key));
        g_settings_set_value(chooser, *key, value.get());
    }
    // As GTK makes them: the chooser applies its changes when it closes.
    g_settings_delay(chooser);
    g_object_set_qdata_full(G_OBJECT(gtk_settings_get_default()),
                            g_quark_from_static_string(CHOOSER_SETTINGS_DATA), chooser,
                            g_object_unref);
}

// The recent-files list is the desktop's, shared by every application. With
// recent files off, GTK still writes it back each time a chooser adds an item:
// as an empty list, which would wipe the other applications' entries. That
// writing (and reading back) is the manager's "changed" class handler; in
// this process it does nothing, so the desktop's file is left as it is.
void recent_list_left_alone() {
    auto* manager = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    manager->changed = [](GtkRecentManager*) {};
    // The class reference is kept for the life of the process.
}

}  // namespace

void keep_nothing_between_runs() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // Recent files: nothing picked here appears in the next run's chooser,
    // nor in any other application's.
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
    recent_list_left_alone();
    chooser_settings_in_memory();
}

std::optional<std::filesystem::path> with_private_spelling_words(
    const std::function<void()>& ask_languages) {
    // The library's own setting for its folder, read each time a language's
    // dictionary is asked for.
    constexpr const char* CONFIG_DIR = "ENCHANT_CONFIG_DIR";
    const GCharPtr folder(g_dir_make_tmp("quorel-orthographe-XXXXXX", nullptr));
    if (!folder) return std::nullopt;
    {
        const SavedEnvironment before({CONFIG_DIR});
        g_setenv(CONFIG_DIR, folder.get(), TRUE);
        ask_languages();
    }
    return std::filesystem::path(folder.get());
}

}  // namespace quorel::shell
