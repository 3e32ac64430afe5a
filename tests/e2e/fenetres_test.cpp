// The application in real windows: the main window's page scripts and
// navigation rules, the media variants window, the access policy as pages
// meet it, and the application's life from start to exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "medias/moteur.h"
#include "support/application_essai.h"
#include "support/outils.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

std::string page(const std::string& corps) {
    return std::string("<!doctype html><meta charset=utf-8>") + ServeurPages::SCRIPT + corps;
}

// The application on a local stand-in of the hosted application, with the
// media engine on a port of its own.
using Options = std::map<std::string, std::string>;

struct Essai {
    explicit Essai(Options plus = {}) : port_moteur(port_libre()) {
        std::map<std::string, std::string> options{
            {"--frontal", pages.adresse()},
            {"--port-moteur", std::to_string(port_moteur)},
            {"--dossier-moteur", QUOREL_BIN_DIR},
        };
        for (auto& [k, v] : plus) options[k] = v;
        options_ = options;
    }
    ApplicationEssai& demarrer(bool ecran_propre = false) {
        app = std::make_unique<ApplicationEssai>(options_, std::map<std::string, std::string>{},
                                                 ecran_propre);
        return *app;
    }
    // Waits until the main window shows `chemin` (and its load has reported).
    std::string fenetres() {
        app->envoyer("fenetres");
        return app->attendre_ligne("fenetres ").value_or("<rien>");
    }
    std::string url(const std::string& label) {
        app->envoyer("url " + label);
        return app->attendre_ligne("url ").value_or("<rien>");
    }

    ServeurPages pages;
    std::uint16_t port_moteur;
    std::map<std::string, std::string> options_;
    std::unique_ptr<ApplicationEssai> app;
};

TEST(Fenetres, LeDrapeauEtLePontApresLePremierChargementEtApresUnRechargement) {
    Essai e;
    e.pages.page("/", page(R"(<script>
        rapport("drapeau " + window.quorelBureau + " " + typeof window.quorelMedias).then(() => {
          if (!sessionStorage.getItem("deja")) { sessionStorage.setItem("deja", "1"); location.reload(); }
        });</script>)"));
    e.demarrer();
    EXPECT_EQ(e.pages.rapport("drapeau "), "true object");
    EXPECT_EQ(e.pages.rapport("drapeau "), "true object");
    EXPECT_EQ(e.fenetres(), "main=Quorel|");
}

TEST(Fenetres, UnLienVersUnAutreHoteOuvreLeNavigateurEtLaPageReste) {
    Essai e;
    e.pages.page("/", page(R"(<a id=l href="https://autre.example/page?x=1">ailleurs</a>
        <script>rapport("pret");</script>)"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    app.js("main", "document.getElementById('l').click(); return 1;");
    for (int i = 0; i < 100 && app.navigateur().empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app.navigateur(), std::vector<std::string>{"https://autre.example/page?x=1"});
    EXPECT_EQ(e.url("main"), e.pages.adresse());
}

TEST(Fenetres, MailtoEtTelNOuvrentRienEtAboutBlankEstPermis) {
    Essai e;
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    app.js("main", "location.href = 'mailto:contact@quorel.fr'; return 1;");
    app.js("main", "location.href = 'tel:+33100000000'; return 1;");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.navigateur().empty());
    EXPECT_EQ(e.url("main"), e.pages.adresse());
    app.js("main", "location.href = 'about:blank'; return 1;");
    std::string url;
    for (int i = 0; i < 50 && url != "about:blank"; ++i, std::this_thread::sleep_for(50ms))
        url = e.url("main");
    EXPECT_EQ(url, "about:blank");
    EXPECT_TRUE(app.navigateur().empty());
}

TEST(Fenetres, WindowOpenNOuvreAucuneFenetreEtDonneHttpAuNavigateur) {
    Essai e;
    // Each click on the page asks for the next window, as a user's click would.
    e.pages.page("/", page(R"(<style>html,body{margin:0;height:100%}</style>
        <script>
        const cibles = ["https://autre.example/a", "/__medias", "mailto:x@y.z", "ftp://autre.example/"];
        let n = 0;
        addEventListener("click", () => {
          const w = window.open(cibles[n++]);
          rapport("ouverte " + (w === null));
        });
        rapport("pret");</script>)"));
    auto& app = e.demarrer(/*ecran_propre=*/true);
    ASSERT_TRUE(e.pages.rapport("pret"));
    for (int i = 0; i < 4; ++i) {
        app.envoyer("clic main 200 200");
        EXPECT_EQ(e.pages.rapport("ouverte "), "true") << i;
    }
    // A link with target _blank is taken over by the opener script, whose call
    // the policy refuses: nothing opens at all.
    app.js("main", R"(const l = document.createElement("a"); l.href = "https://autre.example/blank";
        l.target = "_blank"; l.textContent = "x"; l.style = "position:fixed;left:0;top:0;width:100px;height:100px";
        document.body.append(l); return 1;)");
    app.envoyer("clic main 50 50");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(app.navigateur(), (std::vector<std::string>{"https://autre.example/a",
                                                          e.pages.adresse() + "__medias"}));
    EXPECT_EQ(e.fenetres(), "main=Quorel|");
    EXPECT_EQ(e.url("main"), e.pages.adresse());
}

TEST(Fenetres, LeCheminMediasOuvreLaFenetreDuMoteurEtLaRameneEnAvant) {
    Essai e;
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    e.pages.page("/__medias/", page("<script>rapport('ordinaire');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));

    app.js("main", "location.href = '/__medias/'; return 1;");
    EXPECT_TRUE(e.pages.rapport("ordinaire")) << "a trailing slash is an ordinary navigation";
    EXPECT_EQ(e.fenetres(), "main=Quorel|");

    app.js("main", "location.href = '/__medias?x=1'; return 1;");
    std::string fenetres;
    for (int i = 0; i < 200 && fenetres.find("medias=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        fenetres = e.fenetres();
    }
    EXPECT_EQ(fenetres, "main=Quorel|medias=Quorel — Variantes médias|");
    EXPECT_TRUE(medias::moteur_repond(e.port_moteur));
    EXPECT_EQ(e.url("main"), e.pages.adresse() + "__medias/");

    // Inside the media window: another host, no port, or another port is refused.
    const std::string moteur = "http://127.0.0.1:" + std::to_string(e.port_moteur) + "/";
    for (int i = 0; i < 50 && e.url("medias") != moteur; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(e.url("medias"), moteur);
    for (const std::string& ailleurs :
         {e.pages.adresse(), std::string("http://127.0.0.1/"),
          "http://127.0.0.1:" + std::to_string(e.pages.port()) + "/"}) {
        app.js("medias", "location.href = '" + ailleurs + "'; return 1;");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(e.url("medias"), moteur) << ailleurs;
    }
    // A second request brings the same window forward.
    app.js("main", "location.href = '/__medias'; return 1;");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(e.fenetres(), "main=Quorel|medias=Quorel — Variantes médias|");
}

TEST(Fenetres, MoteurImpossibleAucuneFenetreEtLeMessageSurLaSortieDErreur) {
    DossierTemporaire vide;
    Essai e(Options{{"--dossier-moteur", vide.chemin().string()}});
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    app.js("main", "location.href = '/__medias'; return 1;");
    std::string erreurs;
    for (int i = 0; i < 100 && erreurs.empty(); ++i, std::this_thread::sleep_for(50ms))
        erreurs = app.erreurs();
    EXPECT_EQ(erreurs,
              "Variantes médias : Variantes médias n'a pas pu démarrer (No such file or directory "
              "(os error 2)).\n");
    EXPECT_EQ(e.fenetres(), "main=Quorel|");
}

TEST(Fenetres, ConfirmEstRejeteEtAlertNeMontreRien) {
    Essai e;
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    EXPECT_EQ(app.js("main", R"(const p = confirm("Sûr ?");
        return [p instanceof Promise, await p.then(v => "résolu " + v, e => "rejet " + e)];)"),
              R"([true,"rejet Command dialog_confirm not allowed by ACL"])");
    EXPECT_EQ(app.js("main", "return typeof alert('coucou');"), R"("undefined")");
}

TEST(Fenetres, FermerLaPrincipaleLaisseVivreLaFenetreMediasPuisLaDerniereArreteLeMoteur) {
    Essai e;
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    app.js("main", "location.href = '/__medias'; return 1;");
    std::string fenetres;
    for (int i = 0; i < 200 && fenetres.find("medias=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        fenetres = e.fenetres();
    }
    ASSERT_TRUE(medias::moteur_repond(e.port_moteur));
    app.envoyer("fermer main");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(app.attendre_fin(0ms)) << "the application keeps running";
    EXPECT_EQ(e.fenetres(), "medias=Quorel — Variantes médias|");
    app.envoyer("fermer medias");
    EXPECT_EQ(app.attendre_fin(10s), 0);
    for (int i = 0; i < 50 && medias::moteur_repond(e.port_moteur); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(medias::moteur_repond(e.port_moteur)) << "the engine it launched is terminated";
}

TEST(Fenetres, UnSignalDArretFermeLApplicationCommeLaDerniereFenetre) {
    for (int signal : {SIGTERM, SIGINT}) {
        Essai e;
        e.pages.page("/", page("<script>rapport('pret');</script>"));
        auto& app = e.demarrer();
        ASSERT_TRUE(e.pages.rapport("pret"));
        app.js("main", "location.href = '/__medias'; return 1;");
        for (int i = 0; i < 200 && !medias::moteur_repond(e.port_moteur); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(medias::moteur_repond(e.port_moteur));
        ASSERT_EQ(::kill(app.pid(), signal), 0);
        EXPECT_EQ(app.attendre_fin(10s), 0) << "signal " << signal << ": an orderly exit\n"
                                            << app.erreurs();
        EXPECT_FALSE(medias::moteur_repond(e.port_moteur)) << "stopped by the exit event";
    }
}

TEST(Fenetres, SortieSansMoteurLance) {
    Essai e;
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    app.envoyer("fermer main");
    EXPECT_EQ(app.attendre_fin(10s), 0);
    EXPECT_EQ(app.erreurs(), "");
}

TEST(Fenetres, DemarrageImpossibleSortAvecLeCode101EtLeMessage) {
    Essai sans_cle(Options{{"--sans-cle", "1"}});
    auto& a = sans_cle.demarrer();
    EXPECT_EQ(a.attendre_fin(20s), 101);
    EXPECT_EQ(a.erreurs(), "Quorel n'a pas pu démarrer: updater: missing field `pubkey`\n");

    Essai mauvaise_adresse(Options{{"--frontal", "pas une adresse"}});
    auto& b = mauvaise_adresse.demarrer();
    EXPECT_EQ(b.attendre_fin(20s), 101);
    EXPECT_TRUE(b.erreurs().starts_with("Quorel n'a pas pu démarrer: ")) << b.erreurs();
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

TEST(Fenetres, UnCadreDUnAutreHoteSeChargeDansLaPageSansPartirAuNavigateur) {
    Essai e;
    // The same server under another host name: "localhost" is not the home host.
    const std::string ailleurs = "http://localhost:" + std::to_string(e.pages.port()) + "/cadre";
    e.pages.page("/",
                 page("<iframe src='" + ailleurs + "'></iframe><script>rapport('pret');</script>"));
    e.pages.page("/cadre", page("<script>rapport('cadre ' + location.host);</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    EXPECT_EQ(e.pages.rapport("cadre "), "localhost:" + std::to_string(e.pages.port()));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app.navigateur().empty());
    EXPECT_EQ(e.url("main"), e.pages.adresse());
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

TEST(Fenetres, UneNavigationParScriptVersUnAutreHotePartAuNavigateur) {
    Essai e;
    // Another host name for the same server (answers), and a host that does not exist.
    const std::string ailleurs = "http://localhost:" + std::to_string(e.pages.port()) + "/ailleurs";
    e.pages.page("/", page("<script>rapport('pret');</script>"));
    e.pages.page("/ailleurs", page("<script>rapport('charge ailleurs');</script>"));
    auto& app = e.demarrer();
    ASSERT_TRUE(e.pages.rapport("pret"));
    app.js("main", "location.href = '" + ailleurs + "'; return 1;");
    for (int i = 0; i < 100 && app.navigateur().empty(); ++i) std::this_thread::sleep_for(50ms);
    app.js("main", "location.href = 'http://hote-inexistant.invalid/x'; return 1;");
    for (int i = 0; i < 400 && app.navigateur().size() < 2; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app.navigateur(),
              (std::vector<std::string>{ailleurs, "http://hote-inexistant.invalid/x"}));
    EXPECT_FALSE(e.pages.rapport("charge ailleurs", 0ms)) << "the page never showed there";
    EXPECT_EQ(e.url("main"), e.pages.adresse());
    EXPECT_EQ(app.js("main", "return document.readyState + ' ' + typeof rapport;"),
              "\"complete function\"");
}

}  // namespace
}  // namespace quorel::test
