// Navigations judged only once their answer comes (a page script's, with no
// gesture, may be a frame's until then), in a real window: the default
// browser is asked, and the media window opened, once each at most, whatever
// the request stage and the response stage each decided.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fenetre_essai.h"
#include "support/outils.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using Options = FenetreEssai::Options;

// The engine, started through a script that notes each start: how many
// times the media window asked for its engine.
struct MoteurCompte {
    DossierTemporaire dossier;
    MoteurCompte() {
        ecrire_fichier(dossier / "quorel-media",
                       "#!/bin/sh\necho demarre >> '" + (dossier / "demarrages").string() +
                           "'\nexec '" QUOREL_BIN_DIR "/quorel-media' \"$@\"\n");
        std::filesystem::permissions(dossier / "quorel-media", std::filesystem::perms::owner_all);
    }
    int demarrages() {
        const std::string log = lire_fichier(dossier / "demarrages");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
};

struct Cas {
    const char* nom;
    // Serves what the case needs and gives the script's target; `autre` is
    // the same server under another host name.
    std::function<std::string(ServeurPages&, const std::string& autre)> preparer;
    bool vers_le_navigateur;  // the other host's page goes to the browser
    bool fenetre_medias;
};

class NavigationALaReponse : public ::testing::TestWithParam<Cas> {};

TEST_P(NavigationALaReponse, UneFoisChacunAuPlus) {
    const Cas& cas = GetParam();
    MoteurCompte moteur;
    FenetreEssai e(Options{{"--dossier-moteur", moteur.dossier.chemin().string()}});
    const std::string autre = "http://localhost:" + std::to_string(e.pages.port()) + "/";
    e.pages.page("/ailleurs", FenetreEssai::page("<script>rapport('charge ailleurs');</script>"));
    e.pages.page("/apres", FenetreEssai::page("<script>rapport('charge apres');</script>"));
    const std::string cible = cas.preparer(e.pages, autre);
    ASSERT_TRUE(e.demarrer_sur_page_prete());
    auto& app = *e.app;

    app.js("main", "location.href = '" + cible + "'; return 1;");
    // The first outcome awaited, then everything asked after it counted.
    for (int i = 0; cas.vers_le_navigateur && i < 400 && app.navigateur().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    if (cas.fenetre_medias) {
        EXPECT_NE(app.attendre_fenetre_medias().find("medias="), std::string::npos);
    }
    const auto navigateur = e.navigateur_apres_tout();
    if (cas.vers_le_navigateur)
        EXPECT_EQ(navigateur, std::vector<std::string>{autre + "ailleurs"});
    else
        EXPECT_EQ(navigateur, std::vector<std::string>{});
    // Asked again after everything above: the engine was started once, or
    // never.
    EXPECT_EQ(moteur.demarrages(), cas.fenetre_medias ? 1 : 0);
    EXPECT_FALSE(e.pages.rapport("charge ailleurs", 0ms)) << "the other host's page showed";
}

INSTANTIATE_TEST_SUITE_P(
    Cas, NavigationALaReponse,
    ::testing::Values(
        // A script sends the page to another host: known to be the page's
        // only from its answer.
        Cas{"ScriptVersUnAutreHote",
            [](ServeurPages&, const std::string& autre) { return autre + "ailleurs"; }, true,
            false},
        // The home address answers with a redirect to another host.
        Cas{"RedirectionDeLaMaisonVersUnAutreHote",
            [](ServeurPages& p, const std::string& autre) {
                p.redirection("/redirige", autre + "ailleurs");
                return p.adresse() + "redirige";
            },
            true, false},
        // A page of the home address redirects to the media path.
        Cas{"RedirectionVersLesMedias",
            [](ServeurPages& p, const std::string&) {
                p.redirection("/vers-medias", p.adresse() + "__medias");
                return p.adresse() + "vers-medias";
            },
            false, true},
        // The media path itself, were it asked of the server, answers with a
        // redirect to another page of the home address.
        Cas{"LesMediasRepondentParUneRedirection",
            [](ServeurPages& p, const std::string&) {
                p.redirection("/__medias", p.adresse() + "apres");
                return p.adresse() + "__medias";
            },
            false, true}),
    [](const ::testing::TestParamInfo<Cas>& info) { return std::string(info.param.nom); });

}  // namespace
}  // namespace quorel::test
