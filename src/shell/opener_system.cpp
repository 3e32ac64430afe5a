/*
 * Hands addresses and files to the desktop and returns each failure as text to display. `open_url`
 * goes straight to `launch`, while `reveal` gets there only when its D-Bus request finds no one to
 * answer. The steps of `reveal` build on one another: absolute path, existence, file URI, bus
 * call, then the containing folder.
 */
#include "opener_system.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "expected.h"
#include "gobject.h"

namespace quorel::shell {

namespace {

constexpr const char* NOT_FOUND = "path doesn't exist";
constexpr int DBUS_TIMEOUT_MS = 10000;

// Removes the "GDBus.Error:<name>: " prefix that GIO puts before a remote error's message. It
// edits the error in place, and `error` must not be null.
std::string text_of(GError* error) {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

std::expected<void, std::string> launch(const char* uri) {
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, out_ptr(error)))
        return std::unexpected(text_of(error.get()));
    return {};
}

std::expected<std::string, ErrorText> uri_of(const std::filesystem::path& path) {
    GErrorPtr error;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, out_ptr(error)));
    if (!uri) return std::unexpected(ErrorText(text_of(error.get())));
    return std::string(uri.get());
}

// Nobody to ask: the name has no owner and nothing can be activated for it.
bool no_file_manager(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

std::expected<void, std::string> SystemOpener::open_url(const std::string& url) {
    return launch(url.c_str());
}

std::expected<void, std::string> SystemOpener::reveal(const std::string& path) {
    // A relative path needs the current folder, which may have been removed: this overload reports
    // that through `ec` instead of throwing.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || path.empty()) return std::unexpected(NOT_FOUND);
    struct stat st {};
    // Followed through links: a link whose target is gone shows nothing either.
    if (stat(absolute.c_str(), &st) != 0) return std::unexpected(NOT_FOUND);
    QUOREL_TRY_ASSIGN(const std::string uri, uri_of(absolute));

    GErrorPtr error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    if (bus) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri.c_str());
        // Nothing here is left to free: g_variant_new ends the builder, and the call takes the
        // floating tuple it returns.
        GVariantPtr answer(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, out_ptr(error)));
        if (answer) return {};
        // A timeout or a refusal by the file manager stops here, without trying the folder.
        if (!no_file_manager(error.get())) return std::unexpected(text_of(error.get()));
    }

    // No file manager on the bus: at least open the folder that holds it.
    std::filesystem::path normal = absolute.lexically_normal();
    // A trailing slash leaves the last component empty, so the parent of "/tmp/a/" would be
    // "/tmp/a" itself. Dropping the slash first makes the folder "/tmp"; the root has nothing
    // above it and stays as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    QUOREL_TRY_ASSIGN(const std::string folder,
                      uri_of(normal.has_parent_path() ? normal.parent_path() : normal));
    return launch(folder.c_str());
}

}  // namespace quorel::shell
