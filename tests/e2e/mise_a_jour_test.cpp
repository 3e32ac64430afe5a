// The update as the user meets it: an update found on the server is verified
// and installed in the background, then the restart prompt appears.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "medias/moteur.h"
#include "support/application_essai.h"
#include "support/bus_prive.h"
#include "support/maj_outils.h"
#include "support/outils.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

// What a process's descriptors point to ("socket:[1234]", "/dev/urandom", ...).
std::multiset<std::string> descripteurs_de(pid_t pid) {
    std::multiset<std::string> vus;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto cible = std::filesystem::read_symlink(e.path(), ec);
        if (!ec) vus.insert(cible.string());
    }
    return vus;
}

class MiseAJourEnFenetre : public ::testing::Test {
  protected:
    void SetUp() override {
        serveur.repondre("/paquet.deb", {200, paquet, "application/octet-stream"});
        serveur.repondre(
            "/maj/latest.json",
            {200,
             R"({"version":"v0.2.5","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64-deb":{"url":")" +
                 serveur.adresse("/paquet.deb") + R"(","signature":")" +
                 cles.signer(paquet, "timestamp:1\tversion:0.2.5") + R"("}}})"});
        pages.page("/", std::string("<!doctype html>") + ServeurPages::SCRIPT +
                            "<script>rapport('pret');</script>");
        // As the product runs: one application per session, on a bus of the test's own.
        options = {{"--instance-unique", "oui"},
                   {"--frontal", pages.adresse()},
                   {"--port-moteur", std::to_string(port_moteur)},
                   {"--dossier-moteur", QUOREL_BIN_DIR},
                   {"--maj-points", "[\"" + serveur.adresse("/maj/latest.json") + "\"]"},
                   {"--maj-cle", cles.publique_base64()},
                   {"--maj-autorite", serveur.certificat().string()},
                   {"--maj-assistant", faux_assistant(outils).string()}};
        app = std::make_unique<ApplicationEssai>(options);
        ASSERT_TRUE(pages.rapport("pret"));
    }

    std::string question() {
        std::string vu;
        for (int i = 0; i < 200; ++i) {
            app->envoyer("dialogues");
            vu = app->attendre_ligne("dialogues ").value_or("");
            if (!vu.empty()) break;
            std::this_thread::sleep_for(100ms);
        }
        return vu;
    }

    BusPrive bus;
    ClesMinisign cles;
    ServeurMaj serveur;
    DossierTemporaire outils;
    std::string paquet = paquet_debian_essai();
    ServeurPages pages;
    std::uint16_t port_moteur = port_libre();
    std::map<std::string, std::string> options;
    std::unique_ptr<ApplicationEssai> app;
};

TEST_F(MiseAJourEnFenetre, LaQuestionApresLInstallationPuisPlusTard) {
    EXPECT_EQ(question(),
              "Mise à jour de Quorel|La version 0.2.5 de Quorel est installée. Redémarrer "
              "maintenant ?|Redémarrer|Plus tard;");
    EXPECT_EQ(lire_fichier(outils / "copie"), paquet)
        << "the verified package went to the install helper";
    // A mark in the page's document: a restart would start a new one.
    EXPECT_EQ(app->js("main", "window.marqueEssai = 42; return 1;"), "1");
    // The answer is given within the command: once "repondu" is back, the
    // dialog has had its click.
    app->envoyer("repondre Plus tard");
    ASSERT_TRUE(app->attendre_ligne("repondu"));
    app->envoyer("dialogues");
    EXPECT_EQ(app->attendre_ligne("dialogues "), "");
    app->envoyer("ping");
    EXPECT_TRUE(app->attendre_ligne("pong"));
    // Answered after the answer was handled, by the same document of the
    // same run: no restart began.
    EXPECT_EQ(app->js("main", "return window.marqueEssai;"), "42") << "no restart";
    EXPECT_FALSE(pages.rapport("pret", 0ms)) << "no restart";
    EXPECT_FALSE(app->attendre_fin(0ms));
}

TEST_F(MiseAJourEnFenetre, RedemarrerArreteLeMoteurEtRelanceLApplication) {
    // An engine runs, launched by this run.
    app->js("main", "location.href = '/__medias'; return 1;");
    for (int i = 0; i < 200 && !medias::moteur_repond(port_moteur); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(medias::moteur_repond(port_moteur));

    ASSERT_FALSE(question().empty());
    const auto avant = descripteurs_de(app->pid());
    app->envoyer("repondre Redémarrer");
    // The same program starts again, with the same arguments: the page loads anew.
    EXPECT_TRUE(pages.rapport("pret", 30s));
    EXPECT_FALSE(app->attendre_fin(0ms)) << "restarted in place, not ended";
    // Nothing of the first run lives on in the new image: none of its
    // connections and listeners, and none of the descriptors that libraries
    // open without close-on-exec (the web engine keeps /dev/urandom open).
    const auto apres = descripteurs_de(app->pid());
    for (const auto& d : apres)
        EXPECT_FALSE(d.starts_with("socket:") && avant.contains(d))
            << d << " was handed down by the restart";
    EXPECT_GT(avant.count("/dev/urandom"), 0u);
    EXPECT_EQ(apres.count("/dev/urandom"), avant.count("/dev/urandom"));
    EXPECT_FALSE(medias::moteur_repond(port_moteur)) << "the exit event stopped the engine";
    // The stand-in install helper replaced nothing, so the same version runs again: it
    // checks again and asks again. (The real upgrade, where the new version
    // runs, is mise_a_jour_reelle_test.)
    EXPECT_FALSE(question().empty());
    // The restarted image is this session's application: a further start
    // hands over to it and ends.
    ApplicationEssai autre(options);
    EXPECT_EQ(autre.attendre_fin(10s), 0);
    EXPECT_FALSE(autre.attendre_ligne("navigation ", 0ms));
}

}  // namespace
}  // namespace quorel::test
