// The command handler: which names it takes, how it reads arguments, on
// which thread each command answers, and medias_api end to end against a
// purpose-built engine on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "medias/commandes.h"
#include "support/contexte_test.h"
#include "support/outils.h"
#include "support/reponse_test.h"
#include "support/serveur_brut.h"
#include "support/serveur_test.h"

namespace quorel::medias {
namespace {

using shell::Json;

// What one call left behind. The invocation holds the same reponse, so an answer given on another
// thread after invoquer has returned still reaches the test.
struct Appel {
    bool pris = false;                       // what the handler returned
    std::optional<test::Reponse> au_retour;  // an answer already given when it returned
    std::shared_ptr<test::ReponseTest> reponse = std::make_shared<test::ReponseTest>();
};

// Runs the handler on the calling thread and does not wait for the answer: a test that needs it
// calls attendre() on reponse, and nombre() then tells how often the call was answered.
Appel invoquer(shell::CommandHandler& gestionnaire, std::string nom, Json args) {
    Appel appel;
    shell::Invocation invocation{std::move(nom), std::move(args), "main", "http://localhost:8081/",
                                 appel.reponse};
    appel.pris = gestionnaire(invocation);
    // Read straight after the handler returns. A quick worker may already have answered by then,
    // so a value here does not prove a synchronous answer; comparing the answer's thread id with
    // the test's does.
    appel.au_retour = appel.reponse->deja();
    return appel;
}

// An engine that gives its token and echoes each API request, and records
// what it received.
class Moteur {
  public:
    Moteur()
        : serveur_([this](httplib::Server& s) {
              // The token page is not recorded, so requetes() lists API requests alone. The
              // patterns below need at least one character after the slash and so do not match
              // "/".
              s.Get("/", [](const httplib::Request&, httplib::Response& res) {
                  res.set_content("const token='k'", "text/html");
              });
              const auto api = [this](const httplib::Request& r, httplib::Response& res) {
                  {
                      // The handlers run on the server's threads while the test may be reading the
                      // list, hence the lock. It is released before the reply is built.
                      std::lock_guard lock(m_);
                      requetes_.push_back(r.method + " " + r.target + " " + r.body);
                  }
                  // Tested after the recording, so a request that gets the error reply is listed
                  // too.
                  if (r.path == "/api/echec") {
                      res.status = 500;
                      res.set_content(R"({"error":"Disque plein."})", "application/json");
                      return;
                  }
                  // Dumping the body as a JSON string quotes and escapes it: the body {"a":1}
                  // comes back as "{\"a\":1}" under recu, still valid JSON. Placing recu before a
                  // lets a test see whether key order survives the trip.
                  res.set_content(R"({"recu":)" + Json(r.body).dump() + R"(,"a":1})",
                                  "application/json");
              };
              s.Get("/.+", api);
              s.Post("/.+", api);
          }) {}
    std::uint16_t port() const { return serveur_.port(); }
    std::vector<std::string> requetes() const {
        std::lock_guard lock(m_);
        return requetes_;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> requetes_;
    // Declared last, so it is built after the mutex and the list its handlers use, and destroyed
    // before them.
    test::ServeurTest serveur_;
};

class Commandes : public ::testing::Test {
  protected:
    // The handler already exists when a test calls this, so the tests rely on it seeing changes
    // made to the context after it was built. Call it before invoking a command that should reach
    // the test's server.
    void relier(std::uint16_t port) {
        ctx.contexte.moteur.port = port;
        // Nothing is ever launched: the test's server is the engine.
        ctx.contexte.moteur.dossier = dossier.chemin();
    }

    test::DossierTemporaire dossier;
    test::ContexteTest ctx;
    // Built from ctx, so it must stay declared after it; it is then also destroyed first.
    shell::CommandHandler gestionnaire = gestionnaire_commandes(ctx.contexte);
};

TEST_F(Commandes, LesNomsInconnusSontDeclinesSansReponse) {
    // Near misses of real names: other case, a space on either side, a hyphen, a shortened name.
    // Matching must be exact, without trimming or case folding.
    const std::string noms[] = {"medias_API",
                                "Medias_api",
                                "medias_api ",
                                " medias_api",
                                "",
                                "medias_inconnu",
                                "medias-api",
                                "MEDIAS_REVELER",
                                std::string("medias_api\0", 11),
                                "medias_choisi"};
    // Declared outside the block so that the shared answers outlive the context and can be counted
    // once it is gone.
    std::vector<Appel> appels;
    {
        test::ContexteTest propre;
        auto g = gestionnaire_commandes(propre.contexte);
        for (const auto& nom : noms) {
            appels.push_back(invoquer(g, nom, Json::object()));
            EXPECT_FALSE(appels.back().pris) << nom;
        }
    }  // the pool waits for any task started, so a late answer would be seen
    for (const auto& a : appels) EXPECT_EQ(a.reponse->nombre(), 0);
}

// One bad call: args is the JSON text handed to the command, texte the whole rejection value
// expected, compared word for word.
struct CasArguments {
    const char* commande;
    const char* args;
    const char* texte;
};

TEST_F(Commandes, ErreursDArguments) {
    // The table also fixes the order of the checks: {"chemin":5} complains about the missing
    // methode, not about the number, so methode is read first. Keys are case-sensitive, so Chemin
    // counts as missing, whereas a key present with null is a type error. Whole and fractional
    // numbers are both reported as "number".
    const CasArguments cas[] = {
        {"medias_api", "{}",
         "invalid args `methode` for command `medias_api`: command medias_api missing required "
         "key methode"},
        {"medias_api", R"({"chemin":5})",
         "invalid args `methode` for command `medias_api`: command medias_api missing required "
         "key methode"},
        {"medias_api", R"({"methode":1,"chemin":"/api/info"})",
         "invalid args `methode` for command `medias_api`: invalid type: number, expected a "
         "string"},
        {"medias_api", R"({"methode":"GET"})",
         "invalid args `chemin` for command `medias_api`: command medias_api missing required "
         "key chemin"},
        {"medias_api", R"({"methode":"GET","chemin":null})",
         "invalid args `chemin` for command `medias_api`: invalid type: null, expected a string"},
        {"medias_api", R"({"methode":"GET","Chemin":"/api/info"})",
         "invalid args `chemin` for command `medias_api`: command medias_api missing required "
         "key chemin"},
        {"medias_choisir", "{}",
         "invalid args `mode` for command `medias_choisir`: command medias_choisir missing "
         "required key mode"},
        {"medias_choisir", R"({"mode":true})",
         "invalid args `mode` for command `medias_choisir`: invalid type: boolean, expected a "
         "string"},
        {"medias_choisir", R"({"Mode":"fichiers"})",
         "invalid args `mode` for command `medias_choisir`: command medias_choisir missing "
         "required key mode"},
        {"medias_autoriser", "{}",
         "invalid args `tache` for command `medias_autoriser`: command medias_autoriser missing "
         "required key tache"},
        {"medias_autoriser", R"({"tache":["a"]})",
         "invalid args `tache` for command `medias_autoriser`: invalid type: array, expected a "
         "string"},
        {"medias_autoriser", R"({"tache":1.5})",
         "invalid args `tache` for command `medias_autoriser`: invalid type: number, expected a "
         "string"},
        {"medias_reveler", "{}",
         "invalid args `chemin` for command `medias_reveler`: command medias_reveler missing "
         "required key chemin"},
        {"medias_reveler", R"({"chemin":{}})",
         "invalid args `chemin` for command `medias_reveler`: invalid type: object, expected a "
         "string"},
    };
    // Any request that reached the engine would show up here.
    test::ServeurBrut moteur(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    relier(moteur.port());
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.commande) + " " + c.args);
        auto appel = invoquer(gestionnaire, c.commande, Json::parse(c.args));
        ASSERT_TRUE(appel.pris);
        const auto r = appel.reponse->attendre();
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->resolue);
        EXPECT_EQ(r->valeur, Json(c.texte));
        if (std::string(c.commande) == "medias_reveler") {
            // Answered by the handler itself, on the calling thread.
            EXPECT_TRUE(appel.au_retour.has_value());
            EXPECT_EQ(r->fil, std::this_thread::get_id());
        } else {
            // The other commands in the table report even a bad argument from another thread, so a
            // caller cannot count on an answer being there when the handler returns.
            EXPECT_NE(r->fil, std::this_thread::get_id());
        }
        EXPECT_EQ(appel.reponse->nombre(), 1);
    }
    EXPECT_EQ(moteur.connexions(), 0);
}

TEST_F(Commandes, MediasManifesteEchoueToujoursSurUnFilDeTravail) {
    // The arguments have no influence: an empty object and a filled one get the same failure.
    for (const char* args : {"{}", R"({"chemin":"/x","corps":{}})"}) {
        auto appel = invoquer(gestionnaire, "medias_manifeste", Json::parse(args));
        ASSERT_TRUE(appel.pris);
        const auto r = appel.reponse->attendre();
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->resolue);
        EXPECT_EQ(r->valeur,
                  Json("L\u2019import des réglages internes n\u2019est pas disponible dans "
                       "Studio."));
        // The same text again, spelled as UTF-8 bytes, so a source file read in the wrong encoding
        // is caught. The literal is split before "est" because a hex escape takes every hex digit
        // that follows: \x99e would be read as one escape.
        EXPECT_EQ(r->valeur.get<std::string>(),
                  "L\xE2\x80\x99import des r\xC3\xA9glages internes n\xE2\x80\x99"
                  "est pas disponible dans Studio.");
        EXPECT_NE(r->fil, std::this_thread::get_id());
    }
}

TEST_F(Commandes, MediasApiRendLeJsonDuMoteurSurUnFilDeTravail) {
    Moteur moteur;
    relier(moteur.port());
    // The key inconnue is unknown to the command and must be ignored, not refused. The body has z
    // before a to show that keys are not sorted on the way out.
    auto appel =
        invoquer(gestionnaire, "medias_api", Json::parse(R"({"chemin":"/api/jobs","methode":"POST",
                                          "corps":{"z":1,"a":[true]},"inconnue":"ignorée"})"));
    ASSERT_TRUE(appel.pris);
    const auto r = appel.reponse->attendre();
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->resolue) << r->valeur.dump();
    // Both directions keep their order: z before a in the body the engine received, recu before a
    // in its reply.
    EXPECT_EQ(r->valeur.dump(), R"({"recu":"{\"z\":1,\"a\":[true]}","a":1})");
    EXPECT_NE(r->fil, std::this_thread::get_id());
}

TEST_F(Commandes, MediasApiCorpsAbsentOuNulNEstPasUnCorps) {
    Moteur moteur;
    relier(moteur.port());
    // Each pair gives the arguments and the body the engine must see. For a POST, a missing or
    // null corps is sent as {}, but false, 0 and "" are real values and go out as written, the
    // last as two quote characters. A GET sends no body even when corps is given.
    const std::pair<const char*, const char*> cas[] = {
        {R"({"methode":"POST","chemin":"/api/jobs/1/cancel"})", "{}"},
        {R"({"methode":"POST","chemin":"/api/jobs/1/cancel","corps":null})", "{}"},
        {R"({"methode":"POST","chemin":"/api/jobs/1/cancel","corps":false})", "false"},
        {R"({"methode":"POST","chemin":"/api/jobs/1/cancel","corps":0})", "0"},
        {R"({"methode":"POST","chemin":"/api/jobs/1/cancel","corps":""})", R"("")"},
        {R"({"methode":"GET","chemin":"/api/jobs/1","corps":{"a":1}})", ""},
    };
    for (const auto& [args, corps_vu] : cas) {
        auto appel = invoquer(gestionnaire, "medias_api", Json::parse(args));
        const auto r = appel.reponse->attendre();
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->resolue) << args << " " << r->valeur.dump();
        EXPECT_EQ(r->valeur["recu"], corps_vu) << args;
    }
}

TEST_F(Commandes, MediasApiRefuseAvantToutEchange) {
    Moteur moteur;
    relier(moteur.port());
    // The one path the user is taken to have chosen; it decides which paths a POST to /api/sources
    // may name.
    ctx.etat.chemins_choisis.avec([](auto& c) { c.insert("/home/léa/a.jpg"); });
    // One reason for refusal per line: a method other than those accepted, a dot segment, a path
    // that was not chosen, the same path behind an encoded route, and no list of paths. %73 is the
    // letter s, so the route must be compared after decoding. The null corps that passes for a
    // cancel is refused here.
    const char* refusees[] = {
        R"({"methode":"PUT","chemin":"/api/info"})",
        R"({"methode":"GET","chemin":"/api/../x"})",
        R"({"methode":"POST","chemin":"/api/sources","corps":{"paths":["/etc/passwd"]}})",
        R"({"methode":"POST","chemin":"/api/%73ources","corps":{"paths":["/etc/passwd"]}})",
        R"({"methode":"POST","chemin":"/api/sources","corps":null})",
    };
    for (const char* args : refusees) {
        auto appel = invoquer(gestionnaire, "medias_api", Json::parse(args));
        const auto r = appel.reponse->attendre();
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->resolue) << args;
        EXPECT_EQ(r->valeur, "Requête refusée.") << args;
    }
    EXPECT_TRUE(moteur.requetes().empty());

    // The same route with the chosen path goes through, which shows that the refusals came from
    // the content and not from the route itself.
    auto permise = invoquer(gestionnaire, "medias_api",
                            Json::parse(R"({"methode":"POST","chemin":"/api/sources",
                                            "corps":{"paths":["/home/léa/a.jpg"]}})"));
    const auto r = permise.reponse->attendre();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->resolue) << r->valeur.dump();
    // Comparing the whole list, not just looking for an entry, also shows that none of the refused
    // calls arrived late.
    EXPECT_EQ(moteur.requetes(),
              std::vector<std::string>{R"(POST /api/sources {"paths":["/home/léa/a.jpg"]})"});
}

TEST_F(Commandes, MediasApiTransmetLeMessageDuMoteurTelQuel) {
    Moteur moteur;
    relier(moteur.port());
    // Nested pairs whose first item is a string make a JSON object here, not an array of arrays.
    auto appel =
        invoquer(gestionnaire, "medias_api", Json{{"methode", "GET"}, {"chemin", "/api/echec"}});
    const auto r = appel.reponse->attendre();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->resolue);
    // Only the text of the engine's error field is handed on, without the status 500 or a prefix.
    EXPECT_EQ(r->valeur, "Disque plein.");
}

TEST_F(Commandes, DesAppelsSimultanesRepondentChacunUneFois) {
    Moteur moteur;
    relier(moteur.port());
    std::vector<Appel> appels;
    // All the calls are started before the first wait, so they can overlap. Path and body carry
    // the index, so a swapped answer shows: call 7 must get "7" back.
    for (int i = 0; i < 16; ++i)
        appels.push_back(invoquer(gestionnaire, "medias_api",
                                  Json{{"methode", "POST"},
                                       {"chemin", "/api/jobs/" + std::to_string(i) + "/cancel"},
                                       {"corps", i}}));
    for (int i = 0; i < 16; ++i) {
        const auto r = appels[i].reponse->attendre();
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->resolue) << r->valeur.dump();
        EXPECT_EQ(r->valeur["recu"], std::to_string(i));
    }
    // Counted once every call has been answered, so a second answer to an early call that came in
    // the meantime is seen as well.
    for (const auto& a : appels) EXPECT_EQ(a.reponse->nombre(), 1);
}

}  // namespace
}  // namespace quorel::medias
