// The whole user journey, as a user plays it in the development Studio page:
// sources chosen in the real file chooser, a job followed to its end with
// every result shown, one revealed, a long job cancelled, the engine's window
// opened, then everything closed. Real window, engine and ffmpeg throughout.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "medias/moteur.h"
#include "shell/process.h"
#include "support/application_essai.h"
#include "support/bus_prive.h"
#include "support/faux_gestionnaire.h"
#include "support/maj_outils.h"
#include "support/outils.h"
#include "support/processus.h"

namespace quorel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An ffmpeg at work on a file of `dossier`.
bool ffmpeg_dans(pid_t racine, const fs::path& dossier) {
    for (pid_t p : descendants(racine)) {
        const auto commande = ligne_de_commande(p);
        if (vivant(p) && commande.find("ffmpeg") != std::string::npos &&
            commande.find(dossier.string()) != std::string::npos)
            return true;
    }
    return false;
}

// The Studio server with a journey, its steps read from its output.
class Studio {
  public:
    Studio(std::uint16_t port, const fs::path& parcours, fs::path journal)
        : port_(port), journal_(std::move(journal)) {
        auto p = shell::Process::spawn(
            {.program = "/bin/sh",
             .args = {"-c", R"(exec "$0" --port "$1" --root "$2" --parcours "$3" > "$4")",
                      QUOREL_BIN_DIR "/quorel-studio", std::to_string(port),
                      QUOREL_SOURCE_DIR "/dev/studio", parcours.string(), journal_.string()}});
        if (p) processus_.emplace(std::move(*p));
    }
    ~Studio() {
        if (processus_) {
            processus_->kill();
            processus_->wait();
        }
    }
    bool pret() {
        httplib::Client c("127.0.0.1", port_);
        for (int i = 0; i < 100; ++i) {
            if (c.Get("/")) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The step that starts with `prefixe` (its text after it), or the
    // journey's failure as it reported it.
    std::string etape(const std::string& prefixe, std::chrono::seconds delai = 60s) {
        const auto fin = std::chrono::steady_clock::now() + delai;
        while (std::chrono::steady_clock::now() < fin) {
            std::istringstream lignes(lire_fichier(journal_));
            std::string l;
            while (std::getline(lignes, l)) {
                if (l.starts_with("parcours " + prefixe)) return l.substr(9 + prefixe.size());
                if (l.starts_with("parcours fin echec")) return l.substr(9);
            }
            std::this_thread::sleep_for(100ms);
        }
        return "<no step " + prefixe + ">";
    }
    bool poursuivre() {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Post("/parcours/suite", "", "text/plain");
        return r && r->status == 204;
    }

  private:
    std::uint16_t port_;
    fs::path journal_;
    std::optional<shell::Process> processus_;
};

TEST(Parcours, DesSourcesALaFermetureCommeUnUtilisateur) {
    // A bus of its own, with a stand-in file manager, inherited by the application.
    BusPrive bus;
    {
        DossierTemporaire d;
        const auto medias = d / "medias";
        const auto exports = d / "exports";
        fs::create_directories(medias);
        fs::create_directories(exports);
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(executer("ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x960 "
                               "-frames:v 1 '" +
                               (medias / ("photo-" + std::to_string(i) + ".jpg")).string() + "'"),
                      0);
        ASSERT_EQ(executer("ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30 -t 30 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                           (medias / "clip.mp4").string() + "'"),
                  0);
        // The chooser opens on the working folder rather than on recent files.
        fs::create_directories(d / "config/gtk-3.0");
        ecrire_fichier(d / "config/gtk-3.0/settings.ini",
                       "[Settings]\ngtk-recent-files-enabled=false\n");
        ecrire_fichier(d / "parcours.json", "{\"destination\": \"" + exports.string() + "\"}");
        FauxGestionnaire gestionnaire;

        const auto port_studio = port_libre();
        Studio studio(port_studio, d / "parcours.json", d / "studio.log");
        ASSERT_TRUE(studio.pret());
        const auto port_moteur = port_libre();
        ApplicationEssai app(
            {{"--frontal", "http://127.0.0.1:" + std::to_string(port_studio) + "/"},
             {"--port-moteur", std::to_string(port_moteur)},
             {"--dossier-moteur", QUOREL_BIN_DIR}},
            {{"XDG_CONFIG_HOME", (d / "config").string()}});

        EXPECT_TRUE(studio.etape("infos ").find("mp4") != std::string::npos);
        ASSERT_EQ(studio.etape("choix"), "");
        ASSERT_EQ(executer(std::string(QUOREL_SOURCE_DIR "/dev/studio/repondre-selecteur '") +
                           medias.string() + "' " + std::to_string(app.pid())),
                  0);
        EXPECT_EQ(studio.etape("sources "), "3 photos 1 videos 0 ignorees");
        ASSERT_EQ(studio.etape("resultats ", 150s), "3 images 1 videos");
        ASSERT_TRUE(studio.poursuivre());

        const auto revele = studio.etape("revele ");
        const auto appels = gestionnaire.appels();
        ASSERT_EQ(appels.size(), 1u) << revele;
        ASSERT_EQ(appels[0].first.size(), 1u);
        EXPECT_TRUE(appels[0].first[0].starts_with("file://" + exports.string()));
        EXPECT_TRUE(appels[0].first[0].ends_with("/" + revele)) << appels[0].first[0];

        ASSERT_EQ(studio.etape("longue en cours", 90s), "");
        EXPECT_TRUE(ffmpeg_dans(app.pid(), exports)) << "the long job's ffmpeg at work";
        ASSERT_TRUE(studio.poursuivre());
        EXPECT_TRUE(studio.etape("longue finie ", 60s).starts_with("cancelled"));
        bool arrete = false;
        for (int i = 0; i < 50 && !(arrete = !ffmpeg_dans(app.pid(), exports)); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(arrete) << "its ffmpeg stops with the cancel";

        ASSERT_EQ(studio.etape("medias"), "");
        EXPECT_EQ(app.attendre_fenetre_medias(), "main=Quorel|medias=Quorel — Variantes médias|");
        EXPECT_EQ(studio.etape("fin "), "ok");

        // Closing every window ends the application, its engine and every
        // process it started.
        const auto enfants = descendants(app.pid());
        EXPECT_TRUE(std::ranges::any_of(enfants, [](pid_t p) {
            return ligne_de_commande(p).find("quorel-media") != std::string::npos;
        }));
        app.envoyer("fermer main");
        app.envoyer("fermer medias");
        EXPECT_EQ(app.attendre_fin(20s), 0);
        EXPECT_FALSE(medias::moteur_repond(port_moteur));
        std::set<pid_t> restes = enfants;
        for (int i = 0; i < 100 && !restes.empty(); ++i) {
            std::erase_if(restes, [](pid_t p) { return !vivant(p); });
            std::this_thread::sleep_for(100ms);
        }
        for (pid_t p : restes) ADD_FAILURE() << "left behind: " << p << " " << ligne_de_commande(p);
    }
}

}  // namespace
}  // namespace quorel::test
