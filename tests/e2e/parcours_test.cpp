// The whole user journey, as a user plays it in the development Studio page:
// sources chosen in the real file chooser, a job followed to its end with
// every result shown, one revealed, a long job cancelled, the engine's window
// opened, then everything closed. Real window, engine and ffmpeg throughout.
// Played in an empty home folder: the application keeps nothing of it, and
// says nothing on its standard error.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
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

// Every file under `racine`, relative to it.
std::set<std::string> fichiers_sous(const fs::path& racine) {
    std::set<std::string> fichiers;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(racine, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) fichiers.insert(fs::relative(it->path(), racine).string());
    return fichiers;
}

// What the desktop's own libraries keep in a home folder whoever uses them:
// fontconfig's font cache, Mesa's shader cache, GStreamer's list of plugins
// (the web engine's media player). None of it is the application's.
bool cache_du_bureau(const std::string& fichier) {
    for (const char* dossier : {".cache/fontconfig/", ".cache/mesa_shader_cache/",
                                ".cache/mesa_shader_cache_db/", ".cache/gstreamer-1.0/"})
        if (fichier.starts_with(dossier)) return true;
    return false;
}

TEST(Parcours, DesSourcesALaFermetureCommeUnUtilisateur) {
    // An empty home folder, for the application and for the desktop services
    // that the bus below starts on its behalf (the settings service).
    DossierTemporaire maison;
    const std::map<std::string, fs::path> dossiers_xdg{{"HOME", maison.chemin()},
                                                       {"XDG_CONFIG_HOME", maison / ".config"},
                                                       {"XDG_DATA_HOME", maison / ".local/share"},
                                                       {"XDG_CACHE_HOME", maison / ".cache"},
                                                       {"XDG_STATE_HOME", maison / ".local/state"}};
    std::map<std::string, std::string> env;
    for (const auto& [nom, chemin] : dossiers_xdg) {
        setenv(nom.c_str(), chemin.c_str(), 1);
        env.emplace(nom, chemin.string());
    }
    // The session's own runtime folder, outside the home folder as on a
    // desktop (the settings library keeps its change flag there).
    DossierTemporaire session;
    setenv("XDG_RUNTIME_DIR", session.chemin().c_str(), 1);
    // A temporary folder of the application's own: what it makes there for
    // the run (the spelling library's word lists) goes with the run.
    DossierTemporaire temporaire;
    env.emplace("TMPDIR", temporaire.chemin().string());
    // A sound output, as a desktop has: this machine has no sound card, and
    // the sound library would say so on standard error for each video shown.
    // The desktop's recent files, from another application: left as they are.
    const std::string recents =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n"
        "<bookmark href=\"file:///tmp/lettre.odt\" added=\"2026-01-01T00:00:00Z\" "
        "modified=\"2026-01-01T00:00:00Z\" visited=\"2026-01-01T00:00:00Z\"/>\n</xbel>\n";
    fs::create_directories(maison / ".local/share");
    ecrire_fichier(maison / ".local/share/recently-used.xbel", recents);
    ecrire_fichier(maison / ".asoundrc",
                   "pcm.!default { type null }\nctl.!default { type hw card 0 }\n");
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
            env);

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
        EXPECT_EQ(app.erreurs(), "");
    }
    // Nothing of the journey is kept: no recent files, no chooser settings,
    // no spelling word lists, no web data; only the desktop's caches.
    for (const auto& fichier : fichiers_sous(temporaire.chemin()))
        ADD_FAILURE() << "left in the temporary folder: " << fichier;
    EXPECT_TRUE(fs::is_empty(temporaire.chemin())) << "a folder left in the temporary folder";
    EXPECT_EQ(lire_fichier(maison / ".local/share/recently-used.xbel"), recents);
    for (const auto& fichier : fichiers_sous(maison.chemin())) {
        if (fichier == ".asoundrc" || fichier == ".local/share/recently-used.xbel") continue;
        EXPECT_TRUE(cache_du_bureau(fichier)) << "kept in the home folder: " << fichier << "\n"
                                              << lire_fichier(maison / fichier).substr(0, 2000);
    }
}

}  // namespace
}  // namespace quorel::test
