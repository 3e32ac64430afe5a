// Revealing and opening through the real session bus and GIO's default
// handlers: a private bus per test with a stand-in file manager that records
// ShowItems, and default handlers set through the XDG variables to a script
// that records what it is given.
#include "shell/opener_system.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "support/outils.h"

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;
using test::DossierTemporaire;
namespace fs = std::filesystem;

// org.freedesktop.FileManager1 on its own connection and thread.
class FauxGestionnaire {
  public:
    explicit FauxGestionnaire(std::string erreur = {}) : erreur_(std::move(erreur)) {
        // Started in the body and not in the initializer list: the thread uses members declared
        // after fil_, which are all constructed by now.
        fil_ = std::thread([this] { tourner(); });
        std::unique_lock l(m_);
        // The condition is tested before sleeping, so a notification sent before this line is not
        // missed.
        cv_.wait(l, [this] { return pret_; });
    }
    ~FauxGestionnaire() {
        // The loop pointer is written by the other thread, before it sets pret_ under the mutex;
        // the constructor's wait on that flag makes it visible here.
        g_main_loop_quit(boucle_);
        // The thread still uses the members while it cleans up, so they must not be destroyed
        // before it has ended.
        fil_.join();
    }
    // Returns a copy taken under the lock, since the loop's thread may add a call at any time.
    std::vector<std::pair<std::vector<std::string>, std::string>> appels() {
        std::lock_guard l(m_);
        return appels_;
    }

  private:
    // Static because GDBus takes a plain function pointer; the object comes back through the user
    // data given at registration. It runs on the loop's thread.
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
        // The iterator is allocated here and must be freed, while the strings read with &s still
        // belong to params, hence the copies into std::string.
        g_variant_get(params, "(as&s)", &iter, &demarrage);
        std::vector<std::string> uris;
        const gchar* u = nullptr;
        while (g_variant_iter_next(iter, "&s", &u)) uris.emplace_back(u);
        g_variant_iter_free(iter);
        {
            // The call is recorded before it is answered, so a test whose reveal has returned with
            // the reply finds it in the list. The lock is released before the reply is sent.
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
        // GDBus delivers method calls to the context that is the thread's default when the object
        // is registered, so this must come before the registration. Otherwise the calls would wait
        // on a context that this thread does not run.
        g_main_context_push_thread_default(ctx);
        boucle_ = g_main_loop_new(ctx, FALSE);
        const gchar* adresse = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        // A connection of its own and not the shared one of g_bus_get, so the opener's calls
        // really cross the bus from one client to another. Being a message bus connection, it gets
        // a unique name before the call returns.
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
        // The object is registered before the name is requested, so whoever sees the name on the
        // bus also finds the method behind it.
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
        // Attached to this thread's own context; the loop below does not look at the default one.
        g_source_attach(idle, ctx);
        // The context keeps its own reference until the source has run, once, as G_SOURCE_REMOVE
        // asks.
        g_source_unref(idle);
        g_main_loop_run(boucle_);
        // Reached only after the destructor's quit. The context is popped by the thread that
        // pushed it, before its last reference here is dropped.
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
    std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_, as is the list of calls below.
    bool pret_ = false;
    // One entry per ShowItems call: the addresses, then the call's second argument.
    std::vector<std::pair<std::vector<std::string>, std::string>> appels_;
};

// Gives each test a private bus and private default handlers, both set up through environment
// variables. The fixture starts no file manager: a test that wants one on the bus creates a
// FauxGestionnaire.
class Ouvreur : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests share the outer bus, where another test's stand-in may own the
        // name: each test gets a bus of its own, before any GDBus use.
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        GError* e = nullptr;
        GDBusConnection* partage = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        ASSERT_NE(partage, nullptr);
        // The connection was opened to check that the bus answers. The reference is given back at
        // once because g_test_dbus_down waits for the shared connection to be released.
        g_object_unref(partage);

        // Default handlers: a script that writes its argument to a journal.
        fs::create_directories(dossier / "config");
        fs::create_directories(dossier / "donnees" / "applications");
        const auto script = dossier / "noter.sh";
        // Appends one line per launch, so the journal shows how often the handler ran as well as
        // what it was given.
        test::ecrire_fichier(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                         (dossier / "journal").string() + "'\n");
        // Without the execute bit the Exec line of the desktop entry could not be launched.
        chmod(script.c_str(), 0755);
        test::ecrire_fichier(
            dossier / "donnees" / "applications" / "noteur.desktop",
            "[Desktop Entry]\nType=Application\nName=Noteur\nExec=" + script.string() +
                " %u\nMimeType=inode/directory;x-scheme-handler/https;\n");
        test::ecrire_fichier(dossier / "config" / "mimeapps.list",
                             "[Default Applications]\ninode/directory=noteur.desktop\n"
                             "x-scheme-handler/https=noteur.desktop\n");
        setenv("XDG_CONFIG_HOME", (dossier / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dossier / "donnees").c_str(), 1);
        // This folder is never created, so the handlers installed on the machine are not seen and
        // only the script can answer.
        setenv("XDG_DATA_DIRS", (dossier / "vide").c_str(), 1);
        fs::create_directories(dossier / "photos" / "job");
        // The accent and the space make the name differ from its form in an address, so the
        // escaping is tested too.
        test::ecrire_fichier(dossier / "photos" / "job" / "été 1.jpg", "x");
    }
    void TearDown() override {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    // The handler runs as a child process: wait for its line to arrive.
    std::string journal(std::size_t lignes = 1) {
        // Waits up to 500 times 20 ms, about 10 seconds. Counting newlines avoids returning a line
        // that is only half written. When time runs out the journal is returned as it stands, and
        // the caller's comparison shows what is missing.
        for (int i = 0; i < 500; ++i) {
            auto j = test::lire_fichier(dossier / "journal");
            if (std::count(j.begin(), j.end(), '\n') >= static_cast<long>(lignes)) return j;
            std::this_thread::sleep_for(20ms);
        }
        return test::lire_fichier(dossier / "journal");
    }
    std::string uri(const fs::path& p) {
        // GLib gives null for a relative path, so p must be absolute.
        gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        std::string s(u);
        g_free(u);
        return s;
    }

    GTestDBus* bus_ = nullptr;
    DossierTemporaire dossier;
    SystemOpener ouvreur;
};

TEST_F(Ouvreur, ReveleParLeGestionnaireDeFichiersDuBus) {
    FauxGestionnaire gestionnaire;
    const auto fichier = dossier / "photos" / "job" / "été 1.jpg";
    auto r = ouvreur.reveal(fichier.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    auto appels = gestionnaire.appels();
    ASSERT_EQ(appels.size(), 1u);
    EXPECT_EQ(appels[0].first, std::vector<std::string>{uri(fichier)});
    // Spells out the escaping without relying on the helper: é is the two UTF-8 bytes C3 A9, and
    // the space is 20.
    EXPECT_NE(appels[0].first[0].find("%C3%A9t%C3%A9%201.jpg"), std::string::npos);
    EXPECT_EQ(appels[0].second, "");
    EXPECT_FALSE(fs::exists(dossier / "journal"));
}

TEST_F(Ouvreur, UnCheminRelatifEstRenduAbsoluContreLeDossierCourant) {
    FauxGestionnaire gestionnaire;
    const fs::path ancien = fs::current_path();
    fs::current_path(dossier / "photos");
    auto r = ouvreur.reveal("job/./été 1.jpg");
    // The current folder belongs to the whole process, so it is put back before any assertion can
    // leave the test.
    fs::current_path(ancien);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto appels = gestionnaire.appels();
    ASSERT_EQ(appels.size(), 1u);
    // The current folder is reported with its links resolved, so the expected prefix is built from
    // the canonical path. It also shows that the "./" has gone from the middle.
    EXPECT_TRUE(
        appels[0].first[0].starts_with(uri(fs::canonical(dossier.chemin())) + "/photos/job/"))
        << appels[0].first[0];
}

TEST_F(Ouvreur, UnCheminAbsentEchoueSansRienDemander) {
    // A file manager is present and would record any request, which gives the empty list at the
    // end its meaning.
    FauxGestionnaire gestionnaire;
    for (const char* p : {"", "/nulle/part/a.jpg"}) {
        auto r = ouvreur.reveal(p);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error(), "path doesn't exist");
    }
    // Here the containing folder exists, yet opening it instead is not accepted: the path itself
    // must be there.
    auto r = ouvreur.reveal((dossier / "photos" / "job" / "efface.jpg").string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "path doesn't exist");
    EXPECT_TRUE(gestionnaire.appels().empty());
}

TEST_F(Ouvreur, SansGestionnaireDeFichiersLeDossierQuiContientEstOuvert) {
    auto r = ouvreur.reveal((dossier / "photos" / "job" / "été 1.jpg").string());
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto j = journal();
    const auto dossier_job = dossier / "photos" / "job";
    // GIO may hand a local folder to the handler as an address or as a plain path; either is
    // accepted, as long as it is the folder and not the file.
    EXPECT_TRUE(j == uri(dossier_job) + "\n" || j == dossier_job.string() + "\n") << j;
}

TEST_F(Ouvreur, UneErreurDuGestionnaireDeFichiersEstRendueEnTexte) {
    FauxGestionnaire gestionnaire("Impossible d’afficher l’élément.");
    auto r = ouvreur.reveal((dossier / "photos" / "job" / "été 1.jpg").string());
    ASSERT_FALSE(r.has_value());
    // The text must come back bare, without the D-Bus error name that GDBus puts in front of
    // remote messages. A file manager that answers with an error is a failure, unlike one that is
    // absent.
    EXPECT_EQ(r.error(), "Impossible d’afficher l’élément.");
    EXPECT_FALSE(fs::exists(dossier / "journal"));
}

TEST_F(Ouvreur, LesAdressesVontAuNavigateurParDefaut) {
    auto r = ouvreur.open_url("https://exemple.fr/aide?x=1");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(journal(), "https://exemple.fr/aide?x=1\n");
    // The private folders declare no handler for this scheme, so the failure does not depend on
    // what the machine has installed.
    auto sans = ouvreur.open_url("schema-inconnu:rien");
    EXPECT_FALSE(sans.has_value());
}

}  // namespace
}  // namespace quorel::shell
