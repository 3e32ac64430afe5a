/*
 * Answers D-Bus calls on a background thread that runs its own GLib main loop, and keeps what they
 * carried for the test to read. The constructor returns only once that loop is running, and the
 * destructor stops it and joins the thread. The recorded calls pass between the two threads under
 * one mutex. The bus address is read from the environment when the object is built, so the session
 * bus must be up by then.
 */
#pragma once
// A stand-in for the desktop's file manager: org.freedesktop.FileManager1
// on the session bus, on a connection and a thread of its own, recording
// every ShowItems call.
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorel::test {

class FauxGestionnaire {
  public:
    // `erreur` picks the reply to every ShowItems: empty gives success, other text comes back as
    // the message of a D-Bus error.
    explicit FauxGestionnaire(std::string erreur = {}) : erreur_(std::move(erreur)) {
        fil_ = std::thread([this] { tourner(); });
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return pret_; });
    }
    ~FauxGestionnaire() {
        // boucle_ was set before pret_ was published under the mutex, so it is visible here. The
        // join must come before the members go, as the thread uses them until it ends.
        g_main_loop_quit(boucle_);
        fil_.join();
    }
    // Returns a copy, since the bus thread may append while the caller reads.
    std::vector<std::pair<std::vector<std::string>, std::string>> appels() {
        std::lock_guard l(m_);
        return appels_;
    }

  private:
    static void appel(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* methode, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
        auto* self = static_cast<FauxGestionnaire*>(data);
        if (std::string_view(methode) != "ShowItems") {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "?");
            return;
        }
        GVariantIter* iter = nullptr;
        const gchar* demarrage = nullptr;
        // "&s" lends pointers into `params` without copying, so the strings are copied below while
        // it is alive; the iterator is ours to free.
        g_variant_get(params, "(as&s)", &iter, &demarrage);
        std::vector<std::string> uris;
        const gchar* u = nullptr;
        while (g_variant_iter_next(iter, "&s", &u)) uris.emplace_back(u);
        g_variant_iter_free(iter);
        {
            // Recorded before the reply goes out, so a caller that has its answer, success or
            // error, finds the call in appels(). The lock is released before replying.
            std::lock_guard l(self->m_);
            self->appels_.emplace_back(uris, demarrage);
        }
        if (!self->erreur_.empty())
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", self->erreur_.c_str());
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void tourner() {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers an object's method calls to the context that was the thread's default at
        // registration, so this must come first for `appel` to run on this thread.
        g_main_context_push_thread_default(ctx);
        boucle_ = g_main_loop_new(ctx, FALSE);
        const gchar* adresse = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            adresse,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{appel, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever sees the name appear
        // finds the object behind it.
        g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r) g_variant_unref(r);
        // Ready once the loop runs: a quit before the run would be lost.
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<FauxGestionnaire*>(data);
                {
                    std::lock_guard l(self->m_);
                    self->pret_ = true;
                }
                self->cv_.notify_all();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(idle, ctx);
        g_source_unref(idle);
        g_main_loop_run(boucle_);
        // The connection is closed only after the loop has returned, while its context still
        // exists.
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(boucle_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::string erreur_;
    std::thread fil_;
    GMainLoop* boucle_ = nullptr;
    // Guards pret_ and appels_, the two members both threads touch while the loop runs.
    std::mutex m_;
    std::condition_variable cv_;
    bool pret_ = false;
    std::vector<std::pair<std::vector<std::string>, std::string>> appels_;
};

}  // namespace quorel::test
