// The access policy as pages meet it: which window, which page, which frame
// may reach which command.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fenetre_essai.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

const auto page = &FenetreEssai::page;

// What a call answers, as the page sees it.
const char* APPEL = R"(return await window.__DESKTOP_INTERNALS__.invoke(%NOM%, %ARGS%)
    .then(v => "ok " + JSON.stringify(v), e => "rejet " + (typeof e === "string" ? e : JSON.stringify(e)));)";

std::string appel(const std::string& nom, const std::string& args = "{}") {
    std::string s = APPEL;
    s.replace(s.find("%NOM%"), 5, "\"" + nom + "\"");
    s.replace(s.find("%ARGS%"), 6, args);
    return s;
}

// Posts a call text straight to the shell's channel, as any script of the page
// can, and gives what comes back for it (or "rien" after a few seconds).
std::string appel_brut(const std::string& texte_js) {
    return R"(const texte = )" + texte_js + R"(;
        const id = JSON.parse(texte).id;
        return await new Promise(fin => {
            const attente = setTimeout(() => fin("rien"), 3000);
            document.addEventListener("__quorel_ipc_reply", e => {
                try { if (JSON.parse(e.detail).id !== id) return; } catch (_) { return; }
                clearTimeout(attente);
                fin(e.detail);
            });
            document.dispatchEvent(new CustomEvent("__quorel_ipc_call", {detail: texte}));
        });)";
}

// A JavaScript expression: `n` levels of arrays.
std::string profond(int n) {
    return "'['.repeat(" + std::to_string(n) + ") + ']'.repeat(" + std::to_string(n) + ")";
}

class Acces : public ::testing::Test {
  protected:
    void SetUp() override {
        autre.page("/", page("<script>rapport('autre');</script>"));
        ASSERT_TRUE(essai.demarrer_sur_page_prete());
        app = essai.app.get();
    }
    FenetreEssai essai;
    ServeurPages& pages = essai.pages;
    ServeurPages autre;
    const std::uint16_t port_moteur = essai.port_moteur;
    ApplicationEssai* app = nullptr;
};

TEST_F(Acces, LaPageHebergeeDansLaFenetrePrincipale) {
    struct Cas {
        std::string nom, args, attendu;
    } const cas[] = {
        // Granted: the call reaches the command (here its argument check).
        {"medias_choisir", "{}",
         "rejet invalid args `mode` for command `medias_choisir`: command medias_choisir missing "
         "required key mode"},
        {"medias_reveler", R"({"chemin":"/etc/passwd"})", "rejet Dossier non autorisé."},
        {"medias_autoriser", R"({"tache":"a/b"})", "rejet Tâche inconnue."},
        {"medias_api", R"({"methode":"PUT","chemin":"/api/info"})", "rejet Requête refusée."},
        // Not granted, known or not, whatever the letter case.
        {"medias_manifeste", "{}", "rejet Command medias_manifeste not allowed by ACL"},
        {"Medias_api", "{}", "rejet Command Medias_api not allowed by ACL"},
        {"medias_inconnue", "{}", "rejet Command medias_inconnue not allowed by ACL"},
        {"opener_open_url", R"({"url":"https://autre.example/"})",
         "rejet Command opener_open_url not allowed by ACL"},
        {"dialog_message", R"({"message":"x"})", "rejet Command dialog_message not allowed by ACL"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(app->js("main", appel(c.nom, c.args)), "\"" + c.attendu + "\"") << c.nom;
    EXPECT_TRUE(app->navigateur().empty());
}

TEST_F(Acces, AucunCadreNAtteintLesCommandes) {
    // A frame of another origin (another port) and one of the same origin.
    autre.page("/cadre", page(R"(<script>
        let parentDoc = "accessible";
        try { parent.document.dispatchEvent(new CustomEvent("__quorel_ipc_call", {detail: "{}"})); }
        catch (e) { parentDoc = "refuse"; }
        rapport("cadre " + typeof window.__DESKTOP_INTERNALS__ + " " + typeof window.webkit + " " + parentDoc);
        </script>)"));
    pages.page("/cadre", page(R"(<script>
        rapport("meme " + typeof window.__DESKTOP_INTERNALS__ + " " + typeof window.webkit);
        </script>)"));
    app->js("main",
            "const f = document.createElement('iframe'); f.src = '" + autre.adresse() +
                "cadre'; document.body.append(f); const g = document.createElement('iframe'); "
                "g.src = '/cadre'; document.body.append(g); return 1;");
    EXPECT_EQ(pages.rapport("meme "), "undefined undefined");
    EXPECT_EQ(autre.rapport("cadre "), "undefined undefined refuse");
    // The page itself sees no native channel either.
    EXPECT_EQ(app->js("main", "return typeof window.webkit;"), "\"undefined\"");
}

TEST_F(Acces, UneAutrePageOuUneAutreFenetreEstRefusee) {
    // Another origin in the main window (same host, another port: allowed to load, not to call).
    app->js("main", "location.href = '" + autre.adresse() + "'; return 1;");
    ASSERT_TRUE(autre.rapport("autre"));
    EXPECT_EQ(app->js("main", appel("medias_choisir", R"({"mode":"fichiers"})")),
              "\"rejet Command medias_choisir not allowed by ACL\"");
    // Judged by about:blank's own document, not by the page before it.
    app->js("main", "location.href = 'about:blank'; return 1;");
    std::string ici;
    for (int i = 0; i < 100 && ici != "\"about:blank\""; ++i, std::this_thread::sleep_for(50ms))
        ici = app->js("main", "return location.href;");
    ASSERT_EQ(ici, "\"about:blank\"");
    EXPECT_EQ(app->js("main", appel("medias_reveler", R"({"chemin":"/"})")),
              "\"rejet Command medias_reveler not allowed by ACL\"");

    // The media window's page may call nothing.
    app->envoyer("aller main " + pages.adresse() + "__medias");
    const std::string moteur = "\"http://127.0.0.1:" + std::to_string(port_moteur) + "/ complete\"";
    std::string etat;
    for (int i = 0; i < 200 && etat != moteur; ++i) {
        std::this_thread::sleep_for(100ms);
        etat = app->js("medias", "return location.href + ' ' + document.readyState;");
    }
    ASSERT_EQ(etat, moteur);
    EXPECT_EQ(app->js("medias", appel("medias_api", R"({"methode":"GET","chemin":"/api/info"})")),
              "\"rejet Command medias_api not allowed by ACL\"");
}

TEST_F(Acces, UnAppelImbriqueSansFinEstIllisibleEtRienNeTombe) {
    // From the granted page: a body 30,000 levels deep (60 KB).
    const std::string corps = R"('{"id":-1,"command":"medias_api","args":{"methode":"POST",)"
                              R"("chemin":"/api/x","corps":' + )" +
                              profond(30'000) + " + '}}'";
    // What an unreadable call gets at once: a refusal with its own id, as
    // one without a command does.
    // (The driver gives the detail as a JSON string.)
    const std::string illisible = R"("{\"id\":-1,\"ok\":false,\"error\":\"Requête refusée.\"}")";
    EXPECT_EQ(app->js("main", appel_brut(R"('{"id":-1,"command":3}')")), illisible);
    EXPECT_EQ(app->js("main", appel_brut(R"('{"id":-1,"args":{}}')")), illisible);
    EXPECT_EQ(app->js("main", appel_brut(corps)), illisible);
    // Through the page's own object: its promise is rejected, not left
    // waiting. Just past the shell's depth limit, well within the page's.
    EXPECT_EQ(app->js("main", appel("medias_api", R"({"methode":"POST","chemin":"/api/x","corps":)"
                                                  "JSON.parse(" +
                                                      profond(300) + ")}")),
              "\"rejet Requête refusée.\"");
    EXPECT_EQ(app->js("main", appel("medias_reveler", R"({"chemin":"/etc/passwd"})")),
              "\"rejet Dossier non autorisé.\"");

    // From a page that may call nothing: 100,000 levels, read before the
    // access check.
    app->js("main", "location.href = '" + autre.adresse() + "'; return 1;");
    ASSERT_TRUE(autre.rapport("autre"));
    const std::string appel_refuse =
        R"('{"id":-1,"command":"medias_choisir","args":' + )" + profond(100'000) + " + '}'";
    EXPECT_EQ(app->js("main", appel_brut(appel_refuse)), illisible);
    EXPECT_EQ(app->js("main", appel("medias_choisir", R"({"mode":"fichiers"})")),
              "\"rejet Command medias_choisir not allowed by ACL\"");
}

}  // namespace
}  // namespace quorel::test
