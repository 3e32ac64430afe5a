// medias_autoriser against a scripted engine on loopback that honours the
// engine contract (token page, X-Quorel-Token, /api/jobs/<id>), with the real
// asset server as the scope.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "medias/commandes.h"
#include "medias/relais.h"
#include "shell/asset_server.h"
#include "support/outils.h"
#include "support/services_factices.h"

namespace quorel::medias {

namespace {

using test::DossierTemporaire;

// The engine: answers GET /api/jobs/<id> with the scripted text for that id.
class MoteurScripte {
  public:
    // Routes are registered first, then the port is bound on this thread, so port is already known
    // when SetUp copies it into the settings. Only then does the listening thread start.
    MoteurScripte() {
        serveur_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<script>const token='jeton-de-test';</script>", "text/html");
        });
        serveur_.Get(
            R"(/api/jobs/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
                // Counted before the token and id checks, so a refused request shows up too. A
                // test that expects zero requests therefore rules out failed attempts as well.
                ++requetes;
                chemins.push_back(req.path);
                // The token is published only in the script of the page at "/", so a client that
                // has not read that page first gets 403 here.
                if (req.get_header_value("X-Quorel-Token") != "jeton-de-test") {
                    res.status = 403;
                    return;
                }
                // The test thread adds replies through repondre while the server thread looks them
                // up here. The map is touched only under this lock.
                std::lock_guard l(m_);
                auto it = reponses.find(req.matches[1]);
                if (it == reponses.end()) {
                    res.status = 404;
                    res.set_content(R"({"error":"Tâche introuvable."})", "application/json");
                    return;
                }
                res.set_content(it->second, "application/json");
            });
        port = static_cast<std::uint16_t>(serveur_.bind_to_any_port("127.0.0.1"));
        fil_ = std::thread([this] { serveur_.listen_after_bind(); });
        // A stop() before the loop runs would be lost.
        while (!serveur_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~MoteurScripte() {
        // stop() has to come before join(): listen_after_bind returns only once the server stops,
        // so joining first would wait forever. Leaving the thread unjoined would end the process
        // when fil_ is destroyed.
        serveur_.stop();
        fil_.join();
    }
    void repondre(const std::string& tache, const std::string& json) {
        std::lock_guard l(m_);
        reponses[tache] = json;
    }

    std::uint16_t port = 0;
    std::atomic<int> requetes{0};
    std::vector<std::string> chemins;

  private:
    std::mutex m_;
    std::map<std::string, std::string> reponses;
    httplib::Server serveur_;
    std::thread fil_;
};

class Autoriser : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = shell::AssetServer::start();
        // A fatal failure here leaves SetUp before the dereference below, and gtest then skips the
        // test body, so no test sees a null portee or an empty contexte.
        ASSERT_TRUE(s.has_value());
        portee = std::move(*s);
        // Built here and not in the member list because it needs *portee, which exists only after
        // the asset server has started. That is why contexte is an optional.
        contexte.emplace(Contexte{etat, ReglagesMoteur{.port = moteur.port}, dialogues, ouvreur,
                                  *portee, taches});
        // The folder must really exist: std::filesystem::canonical throws on a missing path.
        std::filesystem::create_directories(dossier / "job");
    }
    std::set<std::string> autorises() {
        // The lambda's deduced return type drops the reference, so this is a copy, and the
        // assertions compare a snapshot taken inside avec.
        return etat.dossiers_autorises.avec([](const auto& s) { return s; });
    }

    DossierTemporaire dossier;
    MoteurScripte moteur;
    Etat etat;
    test::DialoguesFactices dialogues;
    test::OuvreurFactice ouvreur;
    std::unique_ptr<shell::AssetServer> portee;
    shell::Tasks taches;
    // Declared last, so it is destroyed first, before the state, services and scope it was built
    // from.
    std::optional<Contexte> contexte;
};

TEST_F(Autoriser, UneTacheHorsHexadecimalEtTiretNeContactePasLeMoteur) {
    // Each id breaks the rule its own way: traversal, a slash, a dot, one letter past F, a
    // non-ASCII letter, a leading space, a query string, and a percent-encoded dot.
    for (const char* tache : {"../x", "a/b", "a.b", "ABCG", "é", " 1", "1?x=2", "%2e"}) {
        auto r = medias_autoriser(*contexte, tache);
        ASSERT_FALSE(r.has_value()) << tache;
        EXPECT_EQ(r.error(), "Tâche inconnue.") << tache;
    }
    EXPECT_EQ(moteur.requetes.load(), 0);
}

TEST_F(Autoriser, ReleveLeDossierDeSortieTelQueLeMoteurLeDonne) {
    const std::string tache = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    // The trailing slash is deliberate: a result that had been normalised would no longer equal
    // this string.
    const std::string sortie = (dossier / "job").string() + "/";
    moteur.repondre(tache, shell::Json{{"studio_contract_version", 2},
                                       {"output_directory", sortie},
                                       {"results", shell::Json::array()}}
                               .dump());
    auto r = medias_autoriser(*contexte, tache);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, sortie);
    // Comparing the whole list shows that one call makes exactly one job request. The token page
    // does not appear because only the jobs route records paths.
    EXPECT_EQ(moteur.chemins, std::vector<std::string>{"/api/jobs/" + tache});
    EXPECT_EQ(autorises(), std::set<std::string>{sortie});
    // Only the job folder is made canonical, which resolves any link in the temporary path.
    // "sous/a.jpg" does not exist, so the grant covers subfolders by path and not by what is on
    // disk.
    EXPECT_TRUE(portee->allows(std::filesystem::canonical(dossier / "job") / "sous" / "a.jpg"));

    // Again, and through another spelling of the same folder: recorded once.
    moteur.repondre("ab", shell::Json{{"output_directory", (dossier / "job").string()}}.dump());
    ASSERT_TRUE(medias_autoriser(*contexte, tache).has_value());
    ASSERT_TRUE(medias_autoriser(*contexte, "ab").has_value());
    EXPECT_EQ(autorises().size(), 1u);
}

TEST_F(Autoriser, SansDossierDeSortieEnTexteLesResultatsNeSontPasPrets) {
    // All five bodies are valid JSON sent with status 200: no key, a null, a number, an array that
    // merely contains the key's name, and a bare string. None may be taken for a folder or raise
    // an exception.
    moteur.repondre("1", R"({"status":"running"})");
    moteur.repondre("2", R"({"output_directory":null})");
    moteur.repondre("3", R"({"output_directory":42})");
    moteur.repondre("4", R"(["output_directory"])");
    moteur.repondre("5", R"("texte")");
    for (const char* tache : {"1", "2", "3", "4", "5"}) {
        auto r = medias_autoriser(*contexte, tache);
        ASSERT_FALSE(r.has_value()) << tache;
        EXPECT_EQ(r.error(), "Résultats pas encore disponibles.") << tache;
    }
    EXPECT_TRUE(autorises().empty());
    // The same job once finished succeeds.
    moteur.repondre("1", shell::Json{{"output_directory", (dossier / "job").string()}}.dump());
    EXPECT_TRUE(medias_autoriser(*contexte, "1").has_value());
}

TEST_F(Autoriser, UnEchecDuRelaisEstRenduTelQuel) {
    // The id is well formed, so it passes the local check and reaches the engine, where it has no
    // scripted reply. The expected text is the one in the 404 body.
    auto r = medias_autoriser(*contexte, "dead-beef");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Tâche introuvable.");
    EXPECT_TRUE(autorises().empty());
}

TEST_F(Autoriser, UnDossierVideOuRelatifEstRefuseParLaPorteeEtNonEnregistre) {
    moteur.repondre("a", R"({"output_directory":""})");
    moteur.repondre("b", R"({"output_directory":"sorties/job"})");
    for (const char* tache : {"a", "b"}) {
        auto r = medias_autoriser(*contexte, tache);
        ASSERT_FALSE(r.has_value()) << tache;
        EXPECT_EQ(r.error(), "Dossier de sortie refusé : le chemin doit être absolu.");
    }
    // Nothing was recorded, so a refusal by the scope must prevent the folder from entering
    // dossiers_autorises.
    EXPECT_TRUE(autorises().empty());
    // An empty or relative folder resolved against the working directory would have opened that
    // directory. This checks that it stayed closed.
    EXPECT_FALSE(portee->allows(std::filesystem::current_path() / "x.jpg"));
}

}  // namespace
}  // namespace quorel::medias
