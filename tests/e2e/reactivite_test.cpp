// While the engine takes its twenty seconds to fail, the application stays
// responsive: its main loop answers, and commands that need no engine finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/application_essai.h"
#include "support/outils.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

TEST(Reactivite, LaBouclePrincipaleRepondPendantQueLeMoteurTarde) {
    DossierTemporaire moteur;
    std::filesystem::create_symlink(QUOREL_FIXTURES_DIR "/faux_moteur", moteur / "quorel-media");
    ServeurPages pages;
    pages.page("/", std::string("<!doctype html>") + ServeurPages::SCRIPT + R"(<script>
        rapport("pret");
        window.__DESKTOP_INTERNALS__.invoke("medias_api", {methode: "GET", chemin: "/api/info"})
          .then(v => rapport("api ok"), e => rapport("api " + e));
        </script>)");
    ApplicationEssai app({{"--frontal", pages.adresse()},
                          {"--port-moteur", std::to_string(port_libre())},
                          {"--dossier-moteur", moteur.chemin().string()}},
                         {{"FAUX_MOTEUR_MUET", "1"}});
    ASSERT_TRUE(pages.rapport("pret"));
    const auto debut = std::chrono::steady_clock::now();

    // Another command completes at once, even one on the main thread.
    EXPECT_EQ(app.js("main", R"(return await window.__DESKTOP_INTERNALS__.invoke("medias_reveler",
        {chemin: "/tmp/x.jpg"}).catch(e => e);)",
                     2s),
              "\"Dossier non autorisé.\"");
    EXPECT_EQ(app.js("main", R"(return await window.__DESKTOP_INTERNALS__.invoke("medias_choisir",
        {mode: "Fichiers"}).catch(e => e);)",
                     2s),
              "\"Choix inconnu.\"");

    std::chrono::nanoseconds pire{0};
    for (int i = 0; i < 50; ++i) {
        const auto envoi = std::chrono::steady_clock::now();
        app.envoyer("ping");
        ASSERT_TRUE(app.attendre_ligne("pong", 2s));
        pire = std::max(pire, std::chrono::steady_clock::now() - envoi);
        std::this_thread::sleep_for(100ms);
    }
    // A loop held by the silent engine would answer seconds late (the engine
    // is silent for twenty); a loaded machine's scheduling alone has delayed
    // a pong by 140 ms here.
    EXPECT_LT(pire, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 19s)
        << "all of it while the engine is starting";
    EXPECT_EQ(pages.rapport("api ", 30s), "Variantes médias ne répond pas.");
}

}  // namespace
}  // namespace quorel::test
