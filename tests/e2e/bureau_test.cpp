// The application as the desktop sees it: one per session, through the
// session bus; its windows' class, icon and dark frame as the X server holds
// them for the window manager; the choosers' title; closed in the middle of
// a job, it leaves nothing half-written.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/application_essai.h"
#include "support/bus_prive.h"
#include "support/faux_gestionnaire.h"
#include "support/maj_outils.h"
#include "support/outils.h"
#include "support/processus.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using Options = std::map<std::string, std::string>;

// The product's identifier: the session bus name, the windows' class.
constexpr const char* IDENTIFIANT = "app.quorel.desktop";

// The hosted application's stand-in: one page that reports it is shown.
void servir_page(ServeurPages& pages) {
    pages.page("/", std::string("<!doctype html><title>Quorel</title>") + ServeurPages::SCRIPT +
                        "<script>rapport('pret')</script>");
}

// As the product starts: one application per session.
Options comme_le_produit(const ServeurPages& pages, std::uint16_t port_moteur) {
    return {{"--frontal", pages.adresse()},
            {"--port-moteur", std::to_string(port_moteur)},
            {"--dossier-moteur", QUOREL_BIN_DIR},
            {"--instance-unique", "oui"}};
}

bool attendre_que(const std::function<bool()>& condition, std::chrono::milliseconds delai = 20s) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// What a command prints on its standard output.
std::string sortie(const std::string& commande) {
    gchar* texte = nullptr;
    if (!g_spawn_command_line_sync(commande.c_str(), &texte, nullptr, nullptr, nullptr)) return "";
    std::string s = texte ? texte : "";
    g_free(texte);
    return s;
}

std::size_t compter(pid_t racine, const std::string& programme) {
    std::size_t n = 0;
    for (pid_t p : descendants(racine))
        if (vivant(p) && ligne_de_commande(p).find(programme) != std::string::npos) ++n;
    return n;
}

std::string active(ApplicationEssai& app) {
    app.envoyer("active");
    return app.attendre_ligne("active ").value_or("<rien>");
}

std::string xprop(ApplicationEssai& app, const std::string& label, const std::string& proprietes) {
    app.envoyer("xid " + label);
    const std::string xid = app.attendre_ligne("xid ").value_or("0");
    return sortie("xprop -id " + xid + " " + proprietes);
}

// A second start shows the running application's main window and ends at
// once with status 0, without a window, an engine or a web process of its
// own; with only the media window left, it makes the main window again.
TEST(Bureau, UnSecondLancementMontreLApplicationOuverteEtSArrete) {
    BusPrive bus;
    ServeurPages pages;
    servir_page(pages);
    const auto port_moteur = port_libre();
    const Options options = comme_le_produit(pages, port_moteur);
    ApplicationEssai premier(options);
    ASSERT_TRUE(pages.rapport("pret"));
    premier.js("main", "location.href = '/__medias'; return 1;");
    ASSERT_EQ(premier.attendre_fenetre_medias(), "main=Quorel|medias=Quorel — Variantes médias|");
    premier.envoyer("focus medias");
    ASSERT_TRUE(attendre_que([&] { return active(premier) == "medias"; }));
    const auto web = compter(premier.pid(), "WebKitWebProcess");

    {
        ApplicationEssai second(options);
        EXPECT_EQ(second.attendre_fin(10s), 0);
        EXPECT_EQ(second.erreurs(), "");
        // Its driver announces every navigation of a window: it had none.
        EXPECT_FALSE(second.attendre_ligne("navigation ", 0ms));
    }
    EXPECT_TRUE(attendre_que([&] { return active(premier) == "main"; }))
        << "the running application's main window comes forward";
    EXPECT_EQ(premier.fenetres(), "main=Quorel|medias=Quorel — Variantes médias|");
    EXPECT_EQ(compter(premier.pid(), "WebKitWebProcess"), web);
    EXPECT_EQ(compter(premier.pid(), "quorel-media"), 1u);

    premier.envoyer("fermer main");
    ASSERT_TRUE(
        attendre_que([&] { return premier.fenetres() == "medias=Quorel — Variantes médias|"; }));
    {
        ApplicationEssai troisieme(options);
        EXPECT_EQ(troisieme.attendre_fin(10s), 0);
        EXPECT_EQ(troisieme.erreurs(), "");
    }
    EXPECT_TRUE(pages.rapport("pret")) << "the main window is made again, on its page";
    EXPECT_EQ(premier.fenetres(), "main=Quorel|medias=Quorel — Variantes médias|");

    premier.envoyer("fermer main");
    premier.envoyer("fermer medias");
    EXPECT_EQ(premier.attendre_fin(20s), 0);
    EXPECT_EQ(premier.erreurs(), "");
}

// Where no session bus can be reached, every start runs on its own, as
// before there was a bus to ask.
TEST(Bureau, SansBusDeSessionChaqueLancementDemarre) {
    ServeurPages pages;
    servir_page(pages);
    DossierTemporaire d;
    const Options env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "aucun-bus").string()}};
    const Options options = comme_le_produit(pages, port_libre());
    ApplicationEssai a(options, env);
    ASSERT_TRUE(pages.rapport("pret"));
    ApplicationEssai b(options, env);
    ASSERT_TRUE(pages.rapport("pret"));
    EXPECT_EQ(a.fenetres(), "main=Quorel|");
    EXPECT_EQ(b.fenetres(), "main=Quorel|");
    for (ApplicationEssai* app : {&a, &b}) {
        app->envoyer("fermer main");
        EXPECT_EQ(app->attendre_fin(20s), 0);
    }
}

// What the window manager and docks read: the class of the desktop entry
// (StartupWMClass), the application icon in every size it has, the dark
// frame; and a chooser, which has no title of its own, shows the
// application's name.
TEST(Bureau, LeBureauReconnaitLesFenetresEtLeursSelecteurs) {
    BusPrive bus;
    ServeurPages pages;
    servir_page(pages);
    ApplicationEssai app(comme_le_produit(pages, port_libre()));
    ASSERT_TRUE(pages.rapport("pret"));

    const std::string entree =
        lire_fichier(QUOREL_SOURCE_DIR "/packaging/app.quorel.desktop.desktop");
    EXPECT_NE(entree.find(std::string("\nStartupWMClass=") + IDENTIFIANT + "\n"),
              std::string::npos);
    const std::string classe = std::string("\"") + IDENTIFIANT + "\"";
    EXPECT_EQ(xprop(app, "main", "WM_CLASS"),
              "WM_CLASS(STRING) = " + classe + ", " + classe + "\n");
    EXPECT_EQ(xprop(app, "main", "_GTK_THEME_VARIANT"),
              "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"\n");
    const std::string icone = xprop(app, "main", "_NET_WM_ICON");
    for (const char* taille : {"32 x 32", "128 x 128"})
        EXPECT_NE(icone.find(std::string("Icon (") + taille + "):"), std::string::npos) << taille;

    app.js(
        "main",
        "window.__DESKTOP_INTERNALS__.invoke('medias_choisir', {mode: 'destination'}); return 1;");
    std::string selecteur;
    ASSERT_TRUE(attendre_que([&] {
        const std::string fenetres =
            sortie("xdotool search --all --onlyvisible --pid " + std::to_string(app.pid()) +
                   " --classname '^app\\.quorel\\.desktop$'");
        std::istringstream lignes(fenetres);
        for (std::string w; std::getline(lignes, w);)
            if (sortie("xprop -id " + w + " WM_WINDOW_ROLE").find("\"GtkFileChooserDialog\"") !=
                std::string::npos)
                selecteur = w;
        return !selecteur.empty();
    })) << "the chooser shows";
    EXPECT_EQ(sortie("xdotool getwindowname " + selecteur), "Quorel\n");
    EXPECT_NE(sortie("xprop -id " + selecteur + " _NET_WM_ICON").find("Icon (32 x 32):"),
              std::string::npos);
    sortie("xdotool key --window " + selecteur + " Escape");
}

// The page: the clip chosen, one long export started into the folder of its
// address, reported once the engine works on it.
constexpr const char* PAGE_EXPORT = R"(<!doctype html><meta charset=utf-8><body><script>
const q = window.quorelMedias;
(async () => {
  const sources = await q.choisirSources();
  const id = await q.lancer({sources: [sources[0].id],
                             destination: new URLSearchParams(location.search).get("dest"),
                             reglages: {}});
  for (;;) {
    const s = await q.etat(id);
    if (s.state === "running") return rapport("en cours");
    if (["done", "failed", "cancelled"].includes(s.state)) return rapport("fini " + s.state);
    await new Promise(r => setTimeout(r, 100));
  }
})().catch(e => rapport("erreur " + e.message));
</script>)";

// Every file under `dossier` whose name is hidden (a partial one is).
std::vector<std::string> caches_sous(const std::filesystem::path& dossier) {
    std::vector<std::string> trouves;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dossier, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(".")) trouves.push_back(it->path());
    return trouves;
}

// Closed while an export runs, the whole application ends as its user asked
// (status 0); its engine was asked to stop (SIGTERM), removed its partial
// files and ended on its own with status 1 before the grace ran out (as
// strace, attached to it, saw); nothing half-written is left in the export
// folder.
TEST(Bureau, FermeePendantUnExportElleNeLaisseRienDAMoitieEcrit) {
    BusPrive bus;
    DossierTemporaire d;
    const auto clip = d / "clip.mp4";
    const auto exports = d / "exports";
    std::filesystem::create_directories(exports);
    ASSERT_EQ(executer("ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30 -t 60 "
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                       clip.string() + "'"),
              0);
    FauxGestionnaire gestionnaire;
    ServeurPages pages;
    pages.page("/", std::string(ServeurPages::SCRIPT) + PAGE_EXPORT);
    // LeakSanitizer cannot run in a traced process: in a sanitizer build, the
    // engine traced below (and the application it inherits this from) ends
    // without its leak check; the engine's own tests and the other whole
    // application runs keep theirs.
    Options env;
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    ApplicationEssai app({{"--frontal", pages.adresse() + "?dest=" + exports.string()},
                          {"--port-moteur", std::to_string(port_libre())},
                          {"--dossier-moteur", QUOREL_BIN_DIR},
                          {"--choix", clip.string()}},
                         env);
    ASSERT_EQ(pages.rapport("en cours", 60s), "");
    ASSERT_TRUE(attendre_que([&] { return !caches_sous(exports).empty(); }, 60s))
        << "the engine writes under a partial name";

    pid_t moteur = 0;
    for (pid_t p : descendants(app.pid()))
        if (vivant(p) && ligne_de_commande(p).find("quorel-media") != std::string::npos) moteur = p;
    ASSERT_GT(moteur, 0);
    // What the engine is sent and how it ends, seen from outside.
    const auto journal = d / "strace.log";
    const pid_t trace = ::fork();
    if (trace == 0) {
        // Its main thread takes its stop signals with sigtimedwait: the
        // signal shows as that call's answer.
        ::execlp("strace", "strace", "-q", "-z", "-e", "trace=rt_sigtimedwait", "-o",
                 journal.c_str(), "-p", std::to_string(moteur).c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(attendre_que([&] {
        return lire_fichier("/proc/" + std::to_string(moteur) + "/status")
                   .find("TracerPid:\t" + std::to_string(trace) + "\n") != std::string::npos;
    })) << "strace follows the engine";

    app.envoyer("fermer main");
    EXPECT_EQ(app.attendre_fin(20s), 0);
    int statut = 0;
    ASSERT_EQ(::waitpid(trace, &statut, 0), trace);
    const std::string vu = lire_fichier(journal);
    EXPECT_NE(vu.find(") = 15 (SIGTERM)\n"), std::string::npos)
        << "the application asks its engine to stop\n"
        << vu;
    EXPECT_NE(vu.find("+++ exited with 1 +++"), std::string::npos)
        << "the engine ends on its own, with status 1, within the grace\n"
        << vu;
    EXPECT_EQ(caches_sous(exports), std::vector<std::string>{});
    EXPECT_TRUE(processus_mentionnant(exports.string()).empty()) << "its ffmpeg went with it";
    EXPECT_EQ(app.erreurs(), "");
}

}  // namespace
}  // namespace quorel::test
