// Where GL can only be software, the application's own process never loads
// it (Mesa's driver maps LLVM, about 20 MiB), while its web process gets the
// real environment, starts, and the page paints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/software_gl.h"
#include "support/application_essai.h"
#include "support/outils.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string lire(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The processes whose parent is `parent`.
std::set<pid_t> enfants(pid_t parent) {
    std::set<pid_t> trouves;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        const std::string stat = lire(e.path() / "stat");
        const auto fin = stat.rfind(')');
        if (fin == std::string::npos) continue;
        std::istringstream reste(stat.substr(fin + 2));
        char etat;
        pid_t ppid = 0;
        reste >> etat >> ppid;
        if (ppid == parent) trouves.insert(pid);
    }
    return trouves;
}

bool charge(pid_t pid, const std::string& bibliotheque) {
    return lire("/proc/" + std::to_string(pid) + "/maps").find(bibliotheque) != std::string::npos;
}

// Software GL asked for by the user, whatever the machine has; and, on a
// machine without a GPU's render node, software GL as it comes (the web
// engine takes the variable as a hint of its own, so each way is seen).
TEST(RenduLogiciel, LeProcessusDeLApplicationNeChargePasLeGlEtLaPagePeint) {
    std::vector<std::map<std::string, std::string>> environnements = {
        {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GDK_GL", ""}}};
    if (shell::gl_is_software_only("/dev/dri", nullptr)) environnements.push_back({{"GDK_GL", ""}});
    for (const auto& environnement_donne : environnements) {
        SCOPED_TRACE(environnement_donne.contains("LIBGL_ALWAYS_SOFTWARE")
                         ? "LIBGL_ALWAYS_SOFTWARE=1"
                         : "no render node");
        ServeurPages pages;
        pages.page("/", std::string("<!doctype html><style>html,body{margin:0;height:100%;"
                                    "background:rgb(200,30,60)}</style>") +
                            ServeurPages::SCRIPT + R"(<script>
        addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() =>
          rapport("pret"))));
        </script>)");
        ApplicationEssai app(
            {{"--frontal", pages.adresse()}, {"--port-moteur", std::to_string(port_libre())}},
            environnement_donne);
        ASSERT_TRUE(pages.rapport("pret", 30s));

        for (const char* gl : {"libEGL_mesa", "libGLX_mesa", "libLLVM", "_dri.so"})
            EXPECT_FALSE(charge(app.pid(), gl)) << gl;

        pid_t web = -1;
        for (pid_t p : enfants(app.pid()))
            if (lire("/proc/" + std::to_string(p) + "/comm").starts_with("WebKitWebProces"))
                web = p;
        ASSERT_GT(web, 0) << "no web process";
        EXPECT_TRUE(charge(web, "libEGL_mesa")) << "the web process needs its EGL display";
        const std::string environnement = lire("/proc/" + std::to_string(web) + "/environ");
        EXPECT_EQ(environnement.find("__EGL_VENDOR_LIBRARY_DIRS="), std::string::npos);
        EXPECT_EQ(environnement.find("GDK_GL="), std::string::npos);
        // A value of the user's reaches the web process untouched.
        if (environnement_donne.contains("LIBGL_ALWAYS_SOFTWARE")) {
            EXPECT_NE(environnement.find(std::string("LIBGL_ALWAYS_SOFTWARE=1") + '\0'),
                      std::string::npos);
        }
        // And it draws the page itself: no compositor thread, no GL context (a
        // context of Mesa's software driver runs llvmpipe threads).
        for (const auto& fil : fs::directory_iterator("/proc/" + std::to_string(web) + "/task")) {
            const std::string nom = lire(fil.path() / "comm");
            EXPECT_EQ(nom.find("Compositor"), std::string::npos) << nom;
            EXPECT_FALSE(nom.starts_with("llvmpipe")) << nom;
        }

        // What the window shows is the page's colour (read back under X11; a
        // Wayland client cannot, and only the checks above stand there).
        std::optional<std::string> pixel;
        for (int essai = 0; essai < 50; ++essai) {
            app.oublier("pixel");
            app.envoyer("pixel main 200 200");
            pixel = app.attendre_ligne("pixel ");
            if (pixel == "200 30 60" || pixel == "illisible") break;
            std::this_thread::sleep_for(100ms);
        }
        if (pixel != "illisible" || !std::getenv("WAYLAND_DISPLAY")) {
            EXPECT_EQ(pixel, "200 30 60");
        }
    }
}

// The French dictionary is loaded when the user first enters a field, not at
// start-up, and from then on the page's fields are checked.
TEST(RenduLogiciel, LeDictionnaireSeChargeALaPremiereSaisie) {
    ServeurPages pages;
    pages.page("/", std::string("<!doctype html><input id=champ spellcheck=true>") +
                        ServeurPages::SCRIPT + "<script>rapport('pret')</script>");
    ApplicationEssai app(
        {{"--frontal", pages.adresse()}, {"--port-moteur", std::to_string(port_libre())}});
    ASSERT_TRUE(pages.rapport("pret", 30s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(charge(app.pid(), "hunspell")) << "spelling started before any field";
    app.js("main", "document.getElementById('champ').focus(); return 1;");
    bool charge_ensuite = false;
    for (int essai = 0; essai < 100 && !charge_ensuite; ++essai) {
        charge_ensuite = charge(app.pid(), "hunspell");
        if (!charge_ensuite) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(charge_ensuite) << "no dictionary once the user entered a field";
}

}  // namespace
}  // namespace quorel::test
