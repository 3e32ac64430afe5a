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

#include "support/faux_gestionnaire.h"
#include "support/outils.h"

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;
using test::DossierTemporaire;
using test::FauxGestionnaire;
namespace fs = std::filesystem;

class SystemOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests share the outer bus, where another test's stand-in may own the
        // name: each test gets a bus of its own, before any GDBus use.
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        GError* e = nullptr;
        GDBusConnection* partage = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        ASSERT_NE(partage, nullptr);
        g_object_unref(partage);

        // Default handlers: a script that writes its argument to a journal.
        fs::create_directories(dossier / "config");
        fs::create_directories(dossier / "donnees" / "applications");
        const auto script = dossier / "noter.sh";
        test::ecrire_fichier(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                         (dossier / "journal").string() + "'\n");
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
        setenv("XDG_DATA_DIRS", (dossier / "vide").c_str(), 1);
        fs::create_directories(dossier / "photos" / "job");
        test::ecrire_fichier(dossier / "photos" / "job" / "été 1.jpg", "x");
    }
    void TearDown() override {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    // The handler runs as a child process: wait for its line to arrive.
    std::string journal(std::size_t lignes = 1) {
        for (int i = 0; i < 500; ++i) {
            auto j = test::lire_fichier(dossier / "journal");
            if (std::count(j.begin(), j.end(), '\n') >= static_cast<long>(lignes)) return j;
            std::this_thread::sleep_for(20ms);
        }
        return test::lire_fichier(dossier / "journal");
    }
    // What the default handler was given until now: an address sent after
    // everything else, and awaited, comes after anything started before it
    // (a fallback that opens the folder itself); that address is left out.
    std::string journal_jusqua_la_marque() {
        constexpr const char* marque = "https://marque.example/fin";
        auto r = ouvreur.open_url(marque);
        EXPECT_TRUE(r.has_value()) << r.error();
        std::string j;
        for (int i = 0; i < 500 && j.find(marque) == std::string::npos; ++i) {
            if (i) std::this_thread::sleep_for(20ms);
            j = test::lire_fichier(dossier / "journal");
        }
        const auto debut = j.find(std::string(marque) + "\n");
        EXPECT_NE(debut, std::string::npos) << j;
        return debut == std::string::npos ? j : j.erase(debut, std::string(marque).size() + 1);
    }
    std::string uri(const fs::path& p) {
        gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        std::string s(u);
        g_free(u);
        return s;
    }

    GTestDBus* bus_ = nullptr;
    DossierTemporaire dossier;
    SystemOpener ouvreur;
};

TEST_F(SystemOpenerTest, RevealsThroughTheFileManagerOnTheBus) {
    FauxGestionnaire gestionnaire;
    const auto fichier = dossier / "photos" / "job" / "été 1.jpg";
    auto r = ouvreur.reveal(fichier.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    auto appels = gestionnaire.appels();
    ASSERT_EQ(appels.size(), 1u);
    EXPECT_EQ(appels[0].first, std::vector<std::string>{uri(fichier)});
    EXPECT_NE(appels[0].first[0].find("%C3%A9t%C3%A9%201.jpg"), std::string::npos);
    EXPECT_EQ(appels[0].second, "");
    EXPECT_EQ(journal_jusqua_la_marque(), "") << "the folder was opened besides";
}

TEST_F(SystemOpenerTest, RelativePathIsMadeAbsoluteAgainstTheCurrentFolder) {
    FauxGestionnaire gestionnaire;
    const fs::path ancien = fs::current_path();
    fs::current_path(dossier / "photos");
    auto r = ouvreur.reveal("job/./été 1.jpg");
    fs::current_path(ancien);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto appels = gestionnaire.appels();
    ASSERT_EQ(appels.size(), 1u);
    EXPECT_TRUE(
        appels[0].first[0].starts_with(uri(fs::canonical(dossier.chemin())) + "/photos/job/"))
        << appels[0].first[0];
}

TEST_F(SystemOpenerTest, MissingPathFailsWithoutAskingAnything) {
    FauxGestionnaire gestionnaire;
    const auto job = dossier / "photos" / "job";
    fs::create_symlink(job / "efface.jpg", job / "lien casse.jpg");
    for (const std::string& p :
         {std::string(), std::string("/nulle/part/a.jpg"), (job / "efface.jpg").string(),
          (job / "lien casse.jpg").string()}) {
        auto r = ouvreur.reveal(p);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error(), "path doesn't exist") << p;
    }
    EXPECT_TRUE(gestionnaire.appels().empty());
    // A link to a file that is there is shown as itself.
    fs::create_symlink(job / "été 1.jpg", job / "lien.jpg");
    auto r = ouvreur.reveal((job / "lien.jpg").string());
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(gestionnaire.appels().size(), 1u);
    EXPECT_TRUE(gestionnaire.appels()[0].first[0].ends_with("/job/lien.jpg"))
        << gestionnaire.appels()[0].first[0];
}

TEST_F(SystemOpenerTest, WithoutFileManagerTheContainingFolderIsOpened) {
    auto r = ouvreur.reveal((dossier / "photos" / "job" / "été 1.jpg").string());
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto j = journal();
    const auto dossier_job = dossier / "photos" / "job";
    EXPECT_TRUE(j == uri(dossier_job) + "\n" || j == dossier_job.string() + "\n") << j;
}

TEST_F(SystemOpenerTest, FileManagerErrorIsGivenAsText) {
    FauxGestionnaire gestionnaire("Impossible d’afficher l’élément.");
    auto r = ouvreur.reveal((dossier / "photos" / "job" / "été 1.jpg").string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Impossible d’afficher l’élément.");
    EXPECT_EQ(journal_jusqua_la_marque(), "") << "the folder was opened besides";
}

TEST_F(SystemOpenerTest, AddressesGoToTheDefaultBrowser) {
    auto r = ouvreur.open_url("https://exemple.fr/aide?x=1");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(journal(), "https://exemple.fr/aide?x=1\n");
    auto sans = ouvreur.open_url("schema-inconnu:rien");
    EXPECT_FALSE(sans.has_value());
}

}  // namespace
}  // namespace quorel::shell
