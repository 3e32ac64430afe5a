// Idle connections held open by another program do not stall the images of
// a real page: 64 connections that never speak are opened to the asset
// server, then a window loads an image through it, and the time it takes is
// compared with the same load from an identical server nobody else holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "shell/asset_server.h"
#include "shell/json.h"
#include "shell/sock_diag.h"
#include "support/connexions_inactives.h"
#include "support/outils.h"
#include "support/root.h"
#include "support/script_async.h"
#include "support/vue_essai.h"

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int INACTIVES = 64;

constexpr const char* SCRIPT = R"JS(
const t0 = performance.now();
const largeur = await Promise.race([
  new Promise(r => { const i = new Image(); i.onload = () => r(i.naturalWidth);
                     i.onerror = () => r(-1); i.src = image; }),
  new Promise(r => setTimeout(() => r('délai'), 60000))]);
return JSON.stringify({largeur, ms: performance.now() - t0});
)JS";

bool iterer_jusqua(const std::function<bool()>& fini) {
    const auto limite = std::chrono::steady_clock::now() + 120s;
    while (!fini()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Loads the picture through `serveur` in a fresh window of its own (its own
// web context, so no connection is reused) and answers the page's timing.
Json charger_image(AssetServer& serveur, const fs::path& image) {
    test::VueEssai page(serveur.certificate(), 640, 480);
    webkit_web_view_load_html(page.vue(), "<body>grille</body>", "http://127.0.0.1/");
    if (!iterer_jusqua([&] { return page.chargee(); })) return nullptr;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "image", "s", serveur.url_for(image.string()).c_str());
    std::optional<std::string> resultat;
    test::lancer_script(page.vue(), SCRIPT, g_variant_dict_end(&args),
                        [&](auto r) { resultat = r ? r->value_or("null") : "null"; });
    if (!iterer_jusqua([&] { return resultat.has_value(); })) return nullptr;
    return Json::parse(*resultat, nullptr, false);
}

class ConnexionsInactivesAutour : public ::testing::TestWithParam<bool> {};

TEST_P(ConnexionsInactivesAutour, NeRetardentPasLImageDUnePage) {
    const bool autre_utilisateur = GetParam();
    if (autre_utilisateur) QUOREL_EXIGE_ROOT("another user needs root to become");
    test::DossierTemporaire dossier;
    fs::create_directories(dossier / "job");
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1280, 720);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    for (const char* nom : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(
            gdk_pixbuf_save(pixbuf, (dossier / "job" / nom).c_str(), "jpeg", nullptr, nullptr));
    g_object_unref(pixbuf);

    auto reference = AssetServer::start();
    auto tenu = AssetServer::start();
    ASSERT_TRUE(reference.has_value() && tenu.has_value());
    for (auto* s : {&**reference, &**tenu})
        ASSERT_TRUE(s->allow_directory(dossier / "job", true).has_value());

    const Json libre = charger_image(**reference, dossier / "job" / "a.jpg");
    ASSERT_TRUE(libre.is_object()) << libre.dump();
    ASSERT_EQ(libre["largeur"], 1280) << libre.dump();

    test::ConnexionsInactives inactives((*tenu)->port(), INACTIVES, autre_utilisateur);
    ASSERT_TRUE(inactives.ouvertes());
    // All of them accepted, in the server's hands: none left in the
    // listener's queue, as the kernel counts it.
    int en_attente = -1;
    for (int i = 0; i < 500 && en_attente != 0; ++i) {
        if (i) std::this_thread::sleep_for(20ms);
        en_attente = -1;
        (void)shell::dump_tcp_sockets(AF_INET, 1U << TCP_LISTEN,
                                      [&](const nlmsghdr&, const inet_diag_msg& m) {
                                          if (ntohs(m.id.idiag_sport) != (*tenu)->port())
                                              return true;
                                          en_attente = static_cast<int>(m.idiag_rqueue);
                                          return false;
                                      });
    }
    ASSERT_EQ(en_attente, 0) << "connections never accepted";
    const Json gene = charger_image(**tenu, dossier / "job" / "b.jpg");
    ASSERT_TRUE(gene.is_object()) << gene.dump();
    ASSERT_EQ(gene["largeur"], 1280) << gene.dump();

    const double retard = gene["ms"].get<double>() - libre["ms"].get<double>();
    RecordProperty("retard_ms", std::to_string(retard));
    std::printf("image: %.1f ms alone, %.1f ms beside %d idle connections\n",
                libre["ms"].get<double>(), gene["ms"].get<double>(), INACTIVES);
    // The goal is under 100 ms; the margin absorbs a machine loaded by other
    // work. A stall lasts for whole time-outs: seconds.
    EXPECT_LT(retard, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(, ConnexionsInactivesAutour, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "DUnAutreUtilisateur" : "DeCetUtilisateur";
                         });

}  // namespace
}  // namespace quorel::shell
