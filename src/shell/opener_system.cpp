#include "opener_system.h"

#include <gio/gio.h>
#include <sys/stat.h>

namespace quorel::shell {

namespace {

constexpr const char* INTROUVABLE = "path doesn't exist";
constexpr int DELAI_DBUS_MS = 10000;

std::string texte_erreur(GError* erreur) {
    if (g_dbus_error_is_remote_error(erreur)) g_dbus_error_strip_remote_error(erreur);
    std::string texte = erreur->message;
    g_error_free(erreur);
    return texte;
}

std::expected<void, std::string> lancer(const char* uri) {
    GError* erreur = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &erreur))
        return std::unexpected(texte_erreur(erreur));
    return {};
}

std::expected<std::string, std::string> uri_de(const std::filesystem::path& chemin) {
    GError* erreur = nullptr;
    gchar* uri = g_filename_to_uri(chemin.c_str(), nullptr, &erreur);
    if (!uri) return std::unexpected(texte_erreur(erreur));
    std::string texte(uri);
    g_free(uri);
    return texte;
}

// Nobody to ask: the name has no owner and nothing can be activated for it.
bool aucun_gestionnaire(const GError* erreur) {
    return g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

std::expected<void, std::string> SystemOpener::open_url(const std::string& url) {
    return lancer(url.c_str());
}

std::expected<void, std::string> SystemOpener::reveal(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolu = std::filesystem::absolute(path, ec);
    if (ec || path.empty()) return std::unexpected(INTROUVABLE);
    struct stat st {};
    // Followed through links: a link whose target is gone shows nothing either.
    if (stat(absolu.c_str(), &st) != 0) return std::unexpected(INTROUVABLE);
    auto uri = uri_de(absolu);
    if (!uri) return std::unexpected(uri.error());

    GError* erreur = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
    if (bus) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri->c_str());
        GVariant* reponse = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, DELAI_DBUS_MS, nullptr, &erreur);
        g_object_unref(bus);
        if (reponse) {
            g_variant_unref(reponse);
            return {};
        }
        if (!aucun_gestionnaire(erreur)) return std::unexpected(texte_erreur(erreur));
    }
    g_clear_error(&erreur);

    // No file manager on the bus: at least open the folder that holds it.
    std::filesystem::path normal = absolu.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    auto dossier = uri_de(normal.has_parent_path() ? normal.parent_path() : normal);
    if (!dossier) return std::unexpected(dossier.error());
    return lancer(dossier->c_str());
}

}  // namespace quorel::shell
