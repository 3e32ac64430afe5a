// The update task end to end: HTTPS server, minisign signature, stand-in
// install helper, and a dialog service that records the prompt and answers it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <ranges>

#include "main/mise_a_jour/tache.h"
#include "support/maj_outils.h"

using quorel::test::ClesMinisign;
using quorel::test::DossierTemporaire;
using quorel::test::ServeurMaj;

namespace {

// Plays the user in the update tests: it records each question asked and answers it at once with
// the reply chosen at construction. The fixture publishes a signed package and its manifest on a
// local HTTPS server, then lancer runs the real task against them with this service and returns
// the questions. The tests judge the outcome by those questions, the restart counter, the server's
// request log and what the install helper left in its folder.
class DialoguesEnregistres : public quorel::shell::Dialogs {
  public:
    struct Question {
        std::string titre, texte, ok, annuler;
    };
    explicit DialoguesEnregistres(bool reponse) : reponse_(reponse) {}
    std::optional<std::vector<std::string>> pick_files(
        const std::vector<quorel::shell::FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> pick_folder() override { return std::nullopt; }
    std::optional<std::vector<std::string>> pick_folders() override { return std::nullopt; }
    // The task has no reason to show a plain message, even when the update fails, so a call is a
    // test failure in itself.
    void message(const std::string&, const std::string&) override { ADD_FAILURE(); }
    // The lock covers the recording alone and is released before the callback runs, so code
    // reached from the callback can call questions() without deadlocking on the mutex.
    void ask(const std::string& titre, const std::string& texte, const std::string& ok,
             const std::string& annuler, std::function<void(bool)> reponse) override {
        {
            std::lock_guard l(verrou_);
            questions_.push_back({titre, texte, ok, annuler});
        }
        reponse(reponse_);
    }
    std::vector<Question> questions() const {
        std::lock_guard l(verrou_);
        return questions_;
    }

  private:
    bool reponse_;
    mutable std::mutex verrou_;
    std::vector<Question> questions_;
};

class MajTache : public ::testing::Test {
  protected:
    ClesMinisign cles;
    ServeurMaj serveur;
    DossierTemporaire tmp, outils;
    std::string paquet = quorel::test::paquet_debian_essai();

    // The version goes unchanged into both the manifest and the signed comment, so "v0.2.5"
    // appears with its v in both places.
    void publier(const std::string& version) {
        serveur.repondre("/paquet.deb", {200, paquet, "application/octet-stream"});
        serveur.repondre(
            "/maj/latest.json",
            {200, R"({"version":")" + version + R"(","platforms":{"linux-x86_64-deb":{"url":")" +
                      serveur.adresse("/paquet.deb") + R"(","signature":")" +
                      cles.signer(paquet, "timestamp:1\tversion:" + version) + R"("}}})"});
    }

    // Runs the task to its end (the task pool waits for it when it goes).
    std::vector<DialoguesEnregistres::Question> lancer(bool reponse, int& redemarrages) {
        quorel::Configuration c;
        c.product_name = "Quorel";
        // The installed version: publishing 0.2.5 offers an update, publishing 0.2.4 does not.
        c.version = "0.2.4";
        c.updater_settings = serveur.reglages({"/maj/latest.json"}, cles.publique_base64());
        quorel::maj::OptionsMaj o;
        o.autorites = serveur.certificat();
        o.dossier_temporaire = tmp.chemin();
        o.installation.assistant = {quorel::test::faux_assistant(outils).string()};
        o.installation.root = true;
        DialoguesEnregistres dialogues(reponse);
        {
            // The pool lives in an inner block so that its end comes before that of the dialog
            // service, the options and the restart counter the task refers to, and before the
            // questions are read.
            quorel::shell::Tasks taches;
            quorel::lancer_mise_a_jour(
                c, taches, dialogues, [&] { ++redemarrages; }, o);
        }
        return dialogues.questions();
    }
};

}  // namespace

TEST_F(MajTache, MiseAJourInstalleePuisRedemarrer) {
    publier("v0.2.5");
    int redemarrages = 0;
    auto questions = lancer(true, redemarrages);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].titre, "Mise à jour de Quorel");
    EXPECT_EQ(questions[0].texte,
              "La version 0.2.5 de Quorel est installée. Redémarrer maintenant ?");
    EXPECT_EQ(questions[0].ok, "Redémarrer");
    EXPECT_EQ(questions[0].annuler, "Plus tard");
    EXPECT_EQ(redemarrages, 1);
    EXPECT_EQ(quorel::test::lire_fichier(outils / "copie"), paquet);
}

TEST_F(MajTache, PlusTardNeFaitRien) {
    publier("0.2.5");
    int redemarrages = 0;
    auto questions = lancer(false, redemarrages);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(redemarrages, 0);
}

TEST_F(MajTache, RienDeVisibleSansMiseAJourOuEnCasDEchec) {
    // Each case stops at its own stage; what the server was asked says which.
    struct Cas {
        const char* nom;
        std::function<void()> publier;
        std::vector<std::string> demandes;
    } const cas[] = {
        // The server has nothing for this path: 404.
        {"aucun manifeste", [] {}, {"/maj/latest.json"}},
        {"même version", [&] { publier("0.2.4"); }, {"/maj/latest.json"}},
        {"paquet modifié",
         [&] {
             publier("0.2.5");
             // Replaces the package after it was signed: the manifest still carries the signature
             // of the original bytes, so the download happens and the check then fails.
             serveur.repondre("/paquet.deb", {200, paquet + "modifié", "application/octet-stream"});
         },
         {"/maj/latest.json", "/paquet.deb"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        c.publier();
        // The cases share one server, whose log keeps growing; each case compares just the
        // requests that come after this count.
        const std::size_t avant = serveur.requetes().size();
        int redemarrages = 0;
        EXPECT_TRUE(lancer(true, redemarrages).empty()) << "a prompt was shown";
        EXPECT_EQ(redemarrages, 0);
        std::vector<std::string> demandes;
        for (const auto& r : serveur.requetes() | std::views::drop(avant))
            demandes.push_back(r.chemin);
        EXPECT_EQ(demandes, c.demandes);
        EXPECT_FALSE(std::filesystem::exists(outils / "journal")) << "the install helper was run";
        EXPECT_TRUE(std::filesystem::is_empty(tmp.chemin()));
    }
}
