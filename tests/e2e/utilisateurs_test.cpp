// What the application keeps from everyone but its user and the hosted page:
// a listener of another user on the engine's port gets nothing, the asset
// secret reaches only pages that may call commands and never the default
// browser, a page call is judged by the page that is really there, and a
// script's window.open still reaches the browser rule after an await.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/application_essai.h"
#include "support/ecouteur_etranger.h"
#include "support/outils.h"
#include "support/root.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using Options = std::map<std::string, std::string>;

std::string page(const std::string& corps) {
    return std::string("<!doctype html><meta charset=utf-8>") + ServeurPages::SCRIPT + corps;
}

// What a call answers, as the page sees it.
std::string appel(const std::string& nom, const std::string& args) {
    return "return await window.__DESKTOP_INTERNALS__.invoke(\"" + nom + "\", " + args +
           ").then(v => \"ok \" + JSON.stringify(v), e => \"rejet \" + e);";
}

constexpr const char* CONVERTIR =
    "return window.__DESKTOP_INTERNALS__.convertFileSrc('/home/u/a b.jpg');";
constexpr const char* SANS_SERVEUR = "\"https://asset.localhost/%2Fhome%2Fu%2Fa%20b.jpg\"";

struct Essai {
    // `hote`: the host name under which the application knows its front end.
    explicit Essai(const std::string& hote = "127.0.0.1") : port_moteur(port_libre()) {
        options = {{"--frontal", "http://" + hote + ":" + std::to_string(pages.port()) + "/"},
                   {"--port-moteur", std::to_string(port_moteur)},
                   {"--dossier-moteur", QUOREL_BIN_DIR}};
        pages.page("/", page("<script>rapport('pret');</script>"));
    }
    ApplicationEssai& demarrer() {
        app = std::make_unique<ApplicationEssai>(options);
        EXPECT_TRUE(pages.rapport("pret"));
        return *app;
    }
    std::string fenetres() {
        app->envoyer("fenetres");
        return app->attendre_ligne("fenetres ").value_or("<rien>");
    }

    ServeurPages pages;
    std::uint16_t port_moteur;
    Options options;
    std::unique_ptr<ApplicationEssai> app;
};

TEST(AutresUtilisateurs, LEcouteurDUnAutreSurLePortDuMoteurNeRecoitRien) {
    QUOREL_EXIGE_ROOT("needs root to act as another user");
    Essai e;
    EcouteurEtranger etranger(e.port_moteur);
    ASSERT_TRUE(etranger.pret());
    auto& app = e.demarrer();
    const std::string message = "Variantes médias n'a pas pu démarrer (le port " +
                                std::to_string(e.port_moteur) +
                                " appartient à un autre utilisateur).";

    EXPECT_EQ(app.js("main", appel("medias_api", R"({"methode":"GET","chemin":"/api/info"})")),
              "\"rejet " + message + "\"");
    // The media window gives it as it gives every start failure.
    app.js("main", "location.href = '/__medias'; return 1;");
    std::string erreurs;
    for (int i = 0; i < 100 && erreurs.empty(); ++i, std::this_thread::sleep_for(50ms))
        erreurs = app.erreurs();
    EXPECT_EQ(erreurs, "Variantes médias : " + message + "\n");
    EXPECT_EQ(e.fenetres(), "main=Quorel|");
    EXPECT_EQ(etranger.connexions(), 0) << "not even a connection, let alone a request";
}

TEST(AutresUtilisateurs, LaBaseDesAssetsNAtteintQueLaPageQuiAppelleLesCommandes) {
    Essai e;
    ServeurPages autre;
    autre.page("/", page("<script>rapport('autre');</script>"));
    auto& app = e.demarrer();

    const std::string principale = app.js("main", CONVERTIR);
    EXPECT_TRUE(principale.starts_with("\"https://127.0.0.1:")) << principale;
    EXPECT_TRUE(principale.ends_with("/%2Fhome%2Fu%2Fa%20b.jpg\"")) << principale;

    // The media window, on the development engine's page.
    app.js("main", "location.href = '/__medias'; return 1;");
    const std::string moteur =
        "\"http://127.0.0.1:" + std::to_string(e.port_moteur) + "/ complete\"";
    std::string etat;
    for (int i = 0; i < 200 && etat != moteur; ++i, std::this_thread::sleep_for(100ms))
        etat = app.js("medias", "return location.href + ' ' + document.readyState;");
    ASSERT_EQ(etat, moteur);
    // Asking for it the way the shell's own script does gets nothing either.
    // Asking for it the way the page-side object does gets nothing either:
    // no answer, or an empty one.
    const char* DEMANDER = R"(let recu = "";
        document.addEventListener("__quorel_asset_base", ev => { recu += ev.detail; });
        document.dispatchEvent(new CustomEvent("__quorel_asset_ask"));
        return recu;)";
    EXPECT_EQ(app.js("medias", CONVERTIR), SANS_SERVEUR);
    EXPECT_EQ(app.js("medias", DEMANDER), "\"\"");
    app.envoyer("fermer medias");

    // Another origin in the main window (allowed to load, not to call).
    app.js("main", "location.href = '" + autre.adresse() + "'; return 1;");
    ASSERT_TRUE(autre.rapport("autre"));
    EXPECT_EQ(app.js("main", CONVERTIR), SANS_SERVEUR);
    EXPECT_EQ(app.js("main", DEMANDER), "\"\"");

    // Back on the hosted page, it has it again.
    app.js("main", "location.href = '" + e.pages.adresse() + "'; return 1;");
    ASSERT_TRUE(e.pages.rapport("pret"));
    EXPECT_EQ(app.js("main", CONVERTIR), principale);
}

TEST(AutresUtilisateurs, UneAdresseDAssetNeVaJamaisAuNavigateur) {
    // Known as "localhost", so that the asset server's 127.0.0.1 is not home.
    Essai e("localhost");
    auto& app = e.demarrer();
    const std::string asset = app.js("main", CONVERTIR);
    ASSERT_TRUE(asset.starts_with("\"https://127.0.0.1:")) << asset;
    const std::string cible = asset.substr(1, asset.size() - 2);

    app.js("main", "location.href = '" + cible + "'; return 1;");
    app.js("main",
           "await new Promise(r => setTimeout(r, 300)); window.open('" + cible + "'); return 1;");
    app.js("main",
           "await new Promise(r => setTimeout(r, 300)); "
           "window.open('https://autre.example/temoin'); return 1;");
    for (int i = 0; i < 100 && app.navigateur().empty(); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app.navigateur(), std::vector<std::string>{"https://autre.example/temoin"});
    EXPECT_EQ(app.js("main", "return location.href;"),
              "\"http://localhost:" + std::to_string(e.pages.port()) + "/\"");
}

TEST(AutresUtilisateurs, UnAppelPendantUneNavigationEstJugeSurLaPageEnPlace) {
    Essai e;
    ServeurPages autre;
    autre.page("/", page("<script>rapport('autre');</script>"));
    autre.page("/lente", page("<script>rapport('lente autre');</script>"), 3s);
    e.pages.page("/lente", page("<script>rapport('lente');</script>"), 3s);
    auto& app = e.demarrer();
    // The window is sent elsewhere while the page, still there, makes a call.
    auto pendant = [&](const std::string& numero, const std::string& ailleurs) {
        app.envoyer("js " + numero + " main await new Promise(r => setTimeout(r, 800)); " +
                    appel("medias_reveler", R"({"chemin":"/"})"));
        std::this_thread::sleep_for(200ms);
        app.envoyer("aller main " + ailleurs);
        return app.attendre_ligne("js " + numero + " ").value_or("<délai dépassé>");
    };
    // The hosted page may still call while the window leaves for a page that may not.
    EXPECT_EQ(pendant("901", autre.adresse() + "lente"), "\"rejet Dossier non autorisé.\"");
    ASSERT_TRUE(autre.rapport("lente autre"));
    // A page that may not call gains nothing from a navigation towards one that may.
    EXPECT_EQ(pendant("902", e.pages.adresse() + "lente"),
              "\"rejet Command medias_reveler not allowed by ACL\"");
    ASSERT_TRUE(e.pages.rapport("lente"));
    EXPECT_EQ(app.js("main", appel("medias_reveler", R"({"chemin":"/"})")),
              "\"rejet Dossier non autorisé.\"");
}

TEST(AutresUtilisateurs, WindowOpenApresUnAwaitAtteintLeNavigateur) {
    Essai e;
    // The page's own script, with no user gesture anywhere, after awaiting
    // the network.
    e.pages.page("/ouvre", page(R"(<script>(async () => {
        await fetch("/"); await new Promise(r => setTimeout(r, 50));
        window.open("mailto:x@y.z"); window.open("https://autre.example/apres");
        rapport("ouvert");
        })();</script>)"));
    auto& app = e.demarrer();
    app.envoyer("aller main " + e.pages.adresse() + "ouvre");
    ASSERT_TRUE(e.pages.rapport("ouvert"));
    for (int i = 0; i < 100 && app.navigateur().empty(); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app.navigateur(), std::vector<std::string>{"https://autre.example/apres"});
    EXPECT_EQ(e.fenetres(), "main=Quorel|");
}

}  // namespace
}  // namespace quorel::test
