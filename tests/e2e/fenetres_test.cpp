// The application in real windows: the main window's page scripts and
// navigation rules, the media variants window, the access policy as pages
// meet it, and the application's life from start to exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "medias/moteur.h"
#include "support/fenetre_essai.h"
#include "support/outils.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

using Essai = FenetreEssai;
using Options = FenetreEssai::Options;
// Drives the running application through FenetreEssai: a test registers pages on a local server,
// starts the application, then acts in its windows with scripts (`js`) or commands (`envoyer`).
// What happened comes back through reports sent by the pages, the windows' list and addresses, the
// addresses handed to the browser, and the process's error output and exit status. Windows and
// navigations change asynchronously, so a check polls for a bounded time, or follows a later step
// whose answer shows that the earlier one was handled. A page has to be registered before the
// navigation that loads it.
const auto page = &FenetreEssai::page;

TEST(Fenetres, LeDrapeauEtLePontApresLePremierChargementEtApresUnRechargement) {
    Essai e;
    // Session storage survives a reload, so the mark "deja" limits the page to one: the first load
    // reports, sets the mark and reloads; the second reports and stops. The reload waits for the
    // report's promise, otherwise leaving the page could cut the report off. Hence two identical
    // reports are expected below.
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
    ASSERT_TRUE(
        e.demarrer_sur_page_prete(R"(<a id=l href="https://autre.example/page?x=1">ailleurs</a>)"));
    e.app->js("main", "document.getElementById('l').click(); return 1;");
    EXPECT_EQ(e.navigateur_apres_tout(),
              std::vector<std::string>{"https://autre.example/page?x=1"});
    // A link that was both handed to the browser and followed in the window would pass the check
    // above; this one catches it.
    EXPECT_EQ(e.url("main"), e.pages.adresse());
}

TEST(Fenetres, MailtoEtTelNOuvrentRienEtAboutBlankEstPermis) {
    Essai e;
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;
    app.js("main", "location.href = 'mailto:contact@quorel.fr'; return 1;");
    app.js("main", "location.href = 'tel:+33100000000'; return 1;");
    // A navigation within the page, asked after them, shows they were judged.
    app.js("main", "location.href = '#apres'; return 1;");
    std::string url;
    // Up to 100 tries with 50 ms pauses, so about 5 s plus the calls themselves. On a timeout
    // `url` keeps the last address read, which the check below then prints.
    for (int i = 0; i < 100 && url != e.pages.adresse() + "#apres";
         ++i, std::this_thread::sleep_for(50ms))
        url = e.url("main");
    EXPECT_EQ(url, e.pages.adresse() + "#apres");
    // Read only once the fragment navigation has been seen: an empty list then means the two links
    // were refused, not that they were still waiting.
    EXPECT_TRUE(e.navigateur_apres_tout().empty());
    // Comes last because it is a permitted navigation that really leaves the home page, and with
    // it the address the checks above rely on.
    app.js("main", "location.href = 'about:blank'; return 1;");
    for (int i = 0; i < 50 && url != "about:blank"; ++i, std::this_thread::sleep_for(50ms))
        url = e.url("main");
    EXPECT_EQ(url, "about:blank");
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
    // The page reports "pret" after adding its click listener, so no click sent from here on can
    // arrive too early.
    ASSERT_TRUE(e.pages.rapport("pret"));
    // One click for each entry of `cibles`, in order. Waiting for each report before the next
    // click keeps `i` and the page's `n` in step, so a failure printed with 2 is about the mailto
    // address.
    for (int i = 0; i < 4; ++i) {
        app.envoyer("clic main 200 200");
        EXPECT_EQ(e.pages.rapport("ouverte "), "true") << i;
    }
    // A link with target _blank is taken over by the opener script, whose call
    // the policy refuses: nothing opens at all.
    app.js("main", R"(const l = document.createElement("a"); l.href = "https://autre.example/blank";
        l.target = "_blank"; l.textContent = "x"; l.style = "position:fixed;left:0;top:0;width:100px;height:100px";
        l.addEventListener("click", () => rapport("clic blank"));
        document.body.append(l); return 1;)");
    // The link covers the square from 0,0 to 100,100, so this point hits it, while the earlier
    // clicks at 200,200 would have fallen outside.
    app.envoyer("clic main 50 50");
    ASSERT_TRUE(e.pages.rapport("clic blank")) << "the click reached the link";
    EXPECT_EQ(
        e.navigateur_apres_tout(),
        (std::vector<std::string>{"https://autre.example/a", e.pages.adresse() + "__medias"}));
    EXPECT_EQ(e.fenetres(), "main=Quorel|");
    EXPECT_EQ(e.url("main"), e.pages.adresse());
}

TEST(Fenetres, LeCheminMediasOuvreLaFenetreDuMoteurEtLaRameneEnAvant) {
    Essai e;
    // Gives the address with the trailing slash a page that reports, so that an ordinary load can
    // be told from an interception.
    e.pages.page("/__medias/", page("<script>rapport('ordinaire');</script>"));
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;

    app.js("main", "location.href = '/__medias/'; return 1;");
    EXPECT_TRUE(e.pages.rapport("ordinaire")) << "a trailing slash is an ordinary navigation";
    EXPECT_EQ(e.fenetres(), "main=Quorel|");

    // The query string does not prevent the match: this opens the engine's window just as the bare
    // path does further down.
    app.js("main", "location.href = '/__medias?x=1'; return 1;");
    EXPECT_EQ(app.attendre_fenetre_medias(), "main=Quorel|medias=Quorel — Variantes médias|");
    EXPECT_TRUE(medias::moteur_repond(e.port_moteur));
    // The main window still shows the page with the trailing slash: the request for the media
    // window was intercepted and did not navigate it.
    EXPECT_EQ(e.url("main"), e.pages.adresse() + "__medias/");

    // Inside the media window: another host, no port, or another port is refused.
    const std::string moteur = "http://127.0.0.1:" + std::to_string(e.port_moteur) + "/";
    // `js` gives the script's value as JSON, so a string comes back with its quotes.
    const std::string charge = "\"" + moteur + " complete\"";
    std::string etat;
    for (int i = 0; i < 100 && etat != charge; ++i, std::this_thread::sleep_for(100ms))
        etat = app.js("medias", "return location.href + ' ' + document.readyState;");
    // The refusals below are judged by the window still being at this address, so there is no
    // point in going on if it never got there.
    ASSERT_EQ(etat, charge);
    // The driver's scripts run as the user's own: judged before any request.
    for (const std::string& ailleurs : {e.pages.adresse(), std::string("http://127.0.0.1/")}) {
        EXPECT_TRUE(e.naviguer_et_attendre_jugement(
            "medias", "location.href = '" + ailleurs + "'; return 1;", "navigation ", ailleurs));
        // Meaningful only after the wait for the judgement: read earlier, the address would be
        // unchanged even if the navigation were about to be allowed.
        EXPECT_EQ(e.url("medias"), moteur) << ailleurs;
    }
    // A second request brings the same window forward.
    EXPECT_TRUE(e.naviguer_et_attendre_jugement("main", "location.href = '/__medias'; return 1;",
                                                "navigation ", e.pages.adresse() + "__medias"));
    EXPECT_EQ(e.fenetres(), "main=Quorel|medias=Quorel — Variantes médias|");
    EXPECT_FALSE(e.pages.rapport("pret", 0ms)) << "the media window never showed the page";
}

TEST(Fenetres, MoteurImpossibleAucuneFenetreEtLeMessageSurLaSortieDErreur) {
    DossierTemporaire vide;
    // The engine's folder is an empty one, so its program cannot be found and the launch fails
    // with the system's error 2.
    Essai e(Options{{"--dossier-moteur", vide.chemin().string()}});
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;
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
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;
    EXPECT_EQ(app.js("main", "return typeof alert('coucou');"), R"("undefined")");
    // Calls are handled in order: once confirm has its answer, alert's call
    // has been handled too.
    EXPECT_EQ(app.js("main", R"(const p = confirm("Sûr ?");
        return [p instanceof Promise, await p.then(v => "résolu " + v, e => "rejet " + e)];)"),
              R"([true,"rejet Command dialog_confirm not allowed by ACL"])");
    app.envoyer("dialogues");
    EXPECT_EQ(app.attendre_ligne("dialogues "), "") << "no dialog opened";
}

TEST(Fenetres, FermerLaPrincipaleLaisseVivreLaFenetreMediasPuisLaDerniereArreteLeMoteur) {
    Essai e;
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;
    app.js("main", "location.href = '/__medias'; return 1;");
    app.attendre_fenetre_medias();
    ASSERT_TRUE(medias::moteur_repond(e.port_moteur));
    app.envoyer("fermer main");
    // Answered by the running application once the main window is gone.
    std::string fenetres;
    // No pause is needed between tries: each one is itself a round trip to the application.
    for (int i = 0; i < 100 && fenetres != "medias=Quorel — Variantes médias|"; ++i)
        fenetres = e.fenetres();
    EXPECT_EQ(fenetres, "medias=Quorel — Variantes médias|");
    // An exit decided on the main window's close would come before this
    // round trip through the loop and the media window's page.
    EXPECT_EQ(app.js("medias", "return 41 + 1;"), "42");
    EXPECT_FALSE(app.attendre_fin(0ms)) << "the application keeps running";
    app.envoyer("fermer medias");
    EXPECT_EQ(app.attendre_fin(10s), 0);
    // The engine gets about 5 s to disappear after the application has ended; the signal test
    // below allows no such delay.
    for (int i = 0; i < 50 && medias::moteur_repond(e.port_moteur); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(medias::moteur_repond(e.port_moteur)) << "the engine it launched is terminated";
}

TEST(Fenetres, UnSignalDArretFermeLApplicationCommeLaDerniereFenetre) {
    for (int signal : {SIGTERM, SIGINT}) {
        Essai e;
        ASSERT_TRUE(e.demarrer_sur_page_prete());
        auto& app = *e.app;
        app.js("main", "location.href = '/__medias'; return 1;");
        // The engine must answer before the signal is sent, otherwise the last check of this loop
        // would pass without anything having been stopped. The wait lasts about 20 s at most.
        for (int i = 0; i < 200 && !medias::moteur_repond(e.port_moteur); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(medias::moteur_repond(e.port_moteur));
        ASSERT_EQ(::kill(app.pid(), signal), 0);
        EXPECT_EQ(app.attendre_fin(10s), 0) << "signal " << signal << ": an orderly exit\n"
                                            << app.erreurs();
        // Asked once, without polling: by the time the application's exit is seen, the engine must
        // already be gone.
        EXPECT_FALSE(medias::moteur_repond(e.port_moteur)) << "stopped by the exit event";
    }
}

TEST(Fenetres, SortieSansMoteurLance) {
    Essai e;
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;
    app.envoyer("fermer main");
    EXPECT_EQ(app.attendre_fin(10s), 0);
    // With no engine launched there is nothing to stop, and the exit must not complain about it.
    EXPECT_EQ(app.erreurs(), "");
}

TEST(Fenetres, DemarrageImpossibleSortAvecLeCode101EtLeMessage) {
    Essai sans_cle(Options{{"--sans-cle", "1"}});
    auto& a = sans_cle.demarrer();
    a.statut_attendu(101);
    EXPECT_EQ(a.attendre_fin(20s), 101);
    EXPECT_EQ(a.erreurs(), "Quorel n'a pas pu démarrer: updater: missing field `pubkey`\n");

    Essai mauvaise_adresse(Options{{"--frontal", "pas une adresse"}});
    auto& b = mauvaise_adresse.demarrer();
    b.statut_attendu(101);
    EXPECT_EQ(b.attendre_fin(20s), 101);
    // Only the prefix is compared, as the rest is the cause given for the bad address; it is
    // printed if the check fails.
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
    e.pages.page("/cadre", page("<script>rapport('cadre ' + location.host);</script>"));
    ASSERT_TRUE(e.demarrer_sur_page_prete("<iframe src='" + ailleurs + "'></iframe>"));
    // `location.host` includes the port, so the report shows that the frame really loaded under
    // the other host name.
    EXPECT_EQ(e.pages.rapport("cadre "), "localhost:" + std::to_string(e.pages.port()));
    // The same kind of address in the main page goes to the browser, as the next test shows; a
    // frame's navigation must not be treated that way.
    EXPECT_TRUE(e.navigateur_apres_tout().empty());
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
    // This address does answer, so if the navigation were followed the page would load and report.
    // That is what gives the absence of a report its meaning at the end.
    e.pages.page("/ailleurs", page("<script>rapport('charge ailleurs');</script>"));
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;
    app.js("main", "location.href = '" + ailleurs + "'; return 1;");
    // The first address must have reached the browser before the second navigation starts, which
    // settles the order of the list compared below.
    for (int i = 0; i < 100 && app.navigateur().empty(); ++i) std::this_thread::sleep_for(50ms);
    app.js("main", "location.href = 'http://hote-inexistant.invalid/x'; return 1;");
    // Waits up to about 20 s for the second entry. Names under .invalid never resolve, so the
    // address has to be handed over without the host ever answering.
    for (int i = 0; i < 400 && app.navigateur().size() < 2; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app.navigateur(),
              (std::vector<std::string>{ailleurs, "http://hote-inexistant.invalid/x"}));
    EXPECT_FALSE(e.pages.rapport("charge ailleurs", 0ms)) << "the page never showed there";
    EXPECT_EQ(e.url("main"), e.pages.adresse());
    // The address alone could be right on a damaged page: this shows that the document is still
    // complete and its `rapport` function still defined after two refused navigations.
    EXPECT_EQ(app.js("main", "return document.readyState + ' ' + typeof rapport;"),
              "\"complete function\"");
}

}  // namespace
}  // namespace quorel::test
