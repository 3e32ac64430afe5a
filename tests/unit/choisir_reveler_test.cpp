// medias_choisir and medias_reveler with scripted dialogs and a recording
// opener: the dialogs and the file manager themselves have tests of their own.
#include <gtest/gtest.h>

#include "medias/commandes.h"
#include "support/services_factices.h"

namespace quorel::medias {
namespace {

// A scope without state: it accepts every grant and then allows nothing. It is there because a
// Contexte needs one; the expectations below rest on etat, the dialogs and the opener.
class PorteeVide : public shell::AssetScope {
  public:
    std::expected<void, shell::ScopeRefusal> allow_directory(const std::filesystem::path&,
                                                             bool) override {
        // An empty initialiser is the success value of an expected<void, ...>, not an error.
        return {};
    }
    bool allows(const std::filesystem::path&) const override { return false; }
};

class Commandes : public ::testing::Test {
  protected:
    std::set<std::string> choisis() {
        return etat.chemins_choisis.avec([](const auto& s) { return s; });
    }

    Etat etat;
    test::DialoguesFactices dialogues;
    test::OuvreurFactice ouvreur;
    PorteeVide portee;
    shell::Tasks taches;
    // Declared after everything it is built from, since members are initialised in declaration
    // order.
    Contexte contexte{etat, {}, dialogues, ouvreur, portee, taches};
};

TEST_F(Commandes, ModeInconnuEchoueSansDialogue) {
    // The mode is compared exactly: another case, a plural, a trailing space or an empty string is
    // an unknown choice, not a near match.
    for (const char* mode : {"Fichiers", "DOSSIER", "Destination", "", "dossiers", "fichiers "}) {
        auto r = medias_choisir(contexte, mode);
        ASSERT_FALSE(r.has_value()) << mode;
        EXPECT_EQ(r.error(), "Choix inconnu.");
    }
    EXPECT_TRUE(dialogues.appels().empty());
    EXPECT_TRUE(choisis().empty());
}

TEST_F(Commandes, FichiersAvecLeFiltreDuProduitDansLOrdreDuDialogue) {
    // The reply is deliberately unsorted. The returned list must keep this order, while the
    // recorded paths are a std::set and compare sorted.
    dialogues.repondre(
        std::vector<std::string>{"/photos/b.JPG", "/photos/a.mp4", "/photos/c.webp"});
    auto r = medias_choisir(contexte, "fichiers");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"/photos/b.JPG", "/photos/a.mp4", "/photos/c.webp"}));
    ASSERT_EQ(dialogues.appels().size(), 1u);
    const auto filtres = dialogues.appels()[0].filtres;
    ASSERT_EQ(filtres.size(), 1u);
    EXPECT_EQ(filtres[0].name, "Photos et vidéos");
    // The filter lists lowercase extensions only, yet "/photos/b.JPG" is returned above: what the
    // dialog hands back is not filtered again by extension.
    EXPECT_EQ(filtres[0].extensions,
              (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "mp4", "mov", "m4v", "heic",
                                        "heif", "avif", "jxl", "3gp", "mts", "m2ts"}));
    EXPECT_EQ(choisis(),
              (std::set<std::string>{"/photos/a.mp4", "/photos/b.JPG", "/photos/c.webp"}));
}

TEST_F(Commandes, ChaqueModeOuvreSonDialogueEtEnregistreSesChemins) {
    // Replies are queued and used in order, so the first serves "dossier" and the second
    // "destination".
    dialogues.repondre(std::vector<std::string>{"/d/un", "/d/deux"});
    dialogues.repondre(std::vector<std::string>{"/sorties"});
    auto dossiers = medias_choisir(contexte, "dossier");
    auto destination = medias_choisir(contexte, "destination");
    ASSERT_TRUE(dossiers && destination);
    EXPECT_EQ(*dossiers, (std::vector<std::string>{"/d/un", "/d/deux"}));
    EXPECT_EQ(*destination, (std::vector<std::string>{"/sorties"}));
    // "dossier" opens the dialog for several folders despite its singular name, and "destination"
    // the one for a single folder.
    EXPECT_EQ(dialogues.genres(), (std::vector<std::string>{"pick_folders", "pick_folder"}));
    EXPECT_EQ(choisis(), (std::set<std::string>{"/d/deux", "/d/un", "/sorties"}));
}

TEST_F(Commandes, DialogueFermeRepondVideEtNEnregistreRien) {
    for (const char* mode : {"fichiers", "dossier", "destination"}) {
        // A nullopt stands for a dialog closed without a choice. The command answers with success
        // and an empty list, so the caller does not show an error.
        dialogues.repondre(std::nullopt);
        auto r = medias_choisir(contexte, mode);
        ASSERT_TRUE(r.has_value()) << mode;
        EXPECT_TRUE(r->empty()) << mode;
    }
    EXPECT_TRUE(choisis().empty());
}

TEST_F(Commandes, LesUrlDeFichiersDeviennentDesCheminsEtLesAutresSontEcartees) {
    // Six entries go in and three come out. Percent escapes are decoded, so %C3%A9 becomes é and
    // %20 a space. A file URL passes with no host or with localhost, other schemes are dropped,
    // and a plain path is left alone.
    dialogues.repondre(std::vector<std::string>{
        "file:///photos/%C3%A9t%C3%A9%202024.jpg", "file://serveur/partage/x.jpg",
        "file://localhost/photos/hote-local.jpg", "https://exemple.fr/y.jpg", "sftp://hote/z.jpg",
        "/photos/direct.png"});
    auto r = medias_choisir(contexte, "fichiers");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::vector<std::string>{"/photos/été 2024.jpg", "/photos/hote-local.jpg",
                                            "/photos/direct.png"}));
    EXPECT_EQ(choisis().size(), 3u);
    // Dropping the host and keeping the path would have recorded a local file that nobody chose.
    EXPECT_EQ(choisis().count("/partage/x.jpg"), 0u);
}

TEST_F(Commandes, LesOctetsSansCaractereDeviennentLeCaractereDeRemplacement) {
    // A lone 0xE9 byte is not valid UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the
    // recorded path must match the returned one, replacement included.
    dialogues.repondre(std::vector<std::string>{"/photos/caf\xe9.jpg"});
    auto r = medias_choisir(contexte, "fichiers");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::vector<std::string>{"/photos/caf\xef\xbf\xbd.jpg"}));
    EXPECT_EQ(choisis().count("/photos/caf\xef\xbf\xbd.jpg"), 1u);
}

TEST_F(Commandes, LeMemeFichierChoisiDeuxFoisEstEnregistreUneFois) {
    dialogues.repondre(std::vector<std::string>{"/p/a.jpg"});
    dialogues.repondre(std::vector<std::string>{"/p/a.jpg"});
    EXPECT_EQ(*medias_choisir(contexte, "fichiers"), std::vector<std::string>{"/p/a.jpg"});
    EXPECT_EQ(*medias_choisir(contexte, "fichiers"), std::vector<std::string>{"/p/a.jpg"});
    EXPECT_EQ(choisis().size(), 1u);
}

TEST_F(Commandes, ReveleSeulementDansUnDossierAutoriseEtSansDeuxPoints) {
    // The folder is inserted directly, which stands in for an earlier release and needs no engine.
    etat.dossiers_autorises.avec([](auto& s) { s.insert("/exports/job"); });
    struct Cas {
        const char* chemin;
        bool permis;
    };
    // Two dots are refused wherever they occur, even inside a name such as "photo..jpg". The check
    // is needed because "/exports/job/../other/a.jpg" starts with the components of the released
    // folder and would pass a prefix test.
    const Cas cas[] = {
        {"/exports/job/a.jpg", true},           {"/exports/job", true},
        {"/exports//job/./sous/b.mp4", true},   {"/exports/other/a.jpg", false},
        {"/exports/job2/a.jpg", false},         {"/Exports/job/a.jpg", false},
        {"/exports/job/../other/a.jpg", false}, {"/exports/job/photo..jpg", false},
        {"exports/job/a.jpg", false},
    };
    for (const auto& c : cas) {
        // Without this, an element revealed for an earlier row would still be listed and spoil the
        // check of a refused one.
        ouvreur.oublier();
        auto r = medias_reveler(contexte, c.chemin);
        EXPECT_EQ(r.has_value(), c.permis) << c.chemin;
        if (c.permis) {
            // The opener gets the path as it was written: the doubled slash and the "." of the
            // third row are still there.
            EXPECT_EQ(ouvreur.elements_reveles(), std::vector<std::string>{c.chemin});
        } else {
            EXPECT_EQ(r.error(), "Dossier non autorisé.") << c.chemin;
            EXPECT_TRUE(ouvreur.elements_reveles().empty()) << c.chemin;
        }
    }
}

TEST_F(Commandes, LEchecDuGestionnaireDeFichiersEstRenduTelQuel) {
    etat.dossiers_autorises.avec([](auto& s) { s.insert("/exports/job"); });
    ouvreur.echouer_avec("path doesn't exist");
    auto r = medias_reveler(contexte, "/exports/job/efface.jpg");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "path doesn't exist");
}

TEST_F(Commandes, LeVerrouEstRelacheAvantDAppelerLeGestionnaireDeFichiers) {
    etat.dossiers_autorises.avec([](auto& s) { s.insert("/exports/job"); });
    // Another release arriving while the file manager is being called must
    // not wait for it.
    bool insere = false;
    // This runs inside medias_reveler. If the lock were still held, the second thread would block
    // on it and join() would never return, so a regression shows as a hang and not as a failed
    // expectation.
    ouvreur.pendant_reveler([&] {
        std::thread autre([&] {
            etat.dossiers_autorises.avec(
                [&](auto& s) { insere = s.insert("/exports/autre").second; });
        });
        autre.join();
    });
    EXPECT_TRUE(medias_reveler(contexte, "/exports/job/a.jpg").has_value());
    EXPECT_TRUE(insere);
}

TEST_F(Commandes, SansDossierAutoriseToutEstRefuse) {
    // The root is the broadest path that could be asked for. With no released folder nothing
    // covers it, so an empty set means refusal and not free access.
    auto r = medias_reveler(contexte, "/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Dossier non autorisé.");
}

}  // namespace
}  // namespace quorel::medias
