// Released files in a real WebKitGTK page: the page comes from a plain http
// server on loopback, the files from the asset server over HTTPS, trusted by
// the web context alone, as the application's window will do.
#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "shell/asset_server.h"
#include "shell/json.h"
#include "support/outils.h"
#include "support/script_async.h"
#include "support/vue_essai.h"

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the page reports, as one JSON text. Every wait has its own limit, so a
// missing event shows as a value rather than a hung test.
constexpr const char* SCRIPT = R"JS(
const delai = (p, ms, valeur) => Promise.race([p, new Promise(r => setTimeout(() => r(valeur), ms))]);
const statut = (url, init) => fetch(url, init).then(r => r.status).catch(() => 'refus');
const img = new Image();
const largeur = await delai(new Promise(r => {
  img.onload = () => r(img.naturalWidth); img.onerror = () => r(-1); img.src = image; }), 20000, 'délai');
const v = document.createElement('video');
v.muted = true; v.preload = 'metadata'; document.body.appendChild(v);
const duree = await delai(new Promise(r => {
  v.onloadedmetadata = () => r(v.duration); v.onerror = () => r(-1); v.src = video; }), 30000, 'délai');
const position = await delai(new Promise(r => {
  v.onseeked = () => r(v.currentTime); v.onerror = () => r(-1); v.currentTime = 14; }), 30000, 'délai');
const plage = await fetch(video, {headers: {Range: 'bytes=100-199'}}).then(async r =>
  r.status + ' ' + (await r.arrayBuffer()).byteLength + ' ' + r.headers.get('Content-Range')).catch(e => 'refus');
return JSON.stringify({
  largeur, duree, position, plage,
  dedans: await statut(image),
  dehors: await statut(dehors),
  lien: await statut(lien),
  remonte: await statut(remonte),
  image_dehors: await delai(new Promise(r => {
    const i = new Image(); i.onload = () => r(i.naturalWidth); i.onerror = () => r('refus'); i.src = dehors; }),
    20000, 'délai'),
});
)JS";

// Runs the default GLib main loop on the calling thread until `fini` holds, and returns false once
// the limit has passed. `fini` is asked first, so a condition already met costs no iteration.
bool iterer_jusqua(const std::function<bool()>& fini, std::chrono::seconds limite_s = 120s) {
    const auto limite = std::chrono::steady_clock::now() + limite_s;
    while (!fini()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        // TRUE blocks until a source is ready, so `fini` is asked again after events have been
        // handled instead of in a busy loop.
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

TEST(PageAssets, ImageVideoEtRefusDansUneVraiePage) {
    test::DossierTemporaire dossier;
    fs::create_directories(dossier / "sorties" / "job");
    fs::create_directories(dossier / "ailleurs");
    const auto job = dossier / "sorties" / "job";

    // A picture and an H.264 video with its index at the end (no faststart),
    // so that the player has to ask for ranges to read it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    // The colour is read as RGBA; this picture has no alpha channel, so the last byte has no
    // effect.
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (job / "Photo 1.JPG").c_str(), "jpeg", nullptr, nullptr));
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dossier / "ailleurs" / "secret.png").c_str(), "png",
                                nullptr, nullptr));
    g_object_unref(pixbuf);
    // The noise keeps the encoder near its 3 Mbit/s: 20 s of it come to about 7.5 MB. A key frame
    // every 25 frames, one per second, gives the later seek to 14 s a close place to land.
    const std::string ffmpeg =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 20 "
        "-vf noise=alls=30:allf=t+u -c:v libx264 -b:v 3M -maxrate 3M -bufsize 1M "
        "-pix_fmt yuv420p -g 25 '" +
        (job / "clip.mp4").string() + "'";
    ASSERT_EQ(std::system(ffmpeg.c_str()), 0);
    ASSERT_GT(fs::file_size(job / "clip.mp4"), 1u << 20);
    // The link's own path lies inside the allowed directory while its target lies outside, so a
    // check of the path text alone would let it through.
    fs::create_symlink(dossier / "ailleurs" / "secret.png", job / "lien.png");

    auto demarre = AssetServer::start();
    ASSERT_TRUE(demarre.has_value()) << demarre.error();
    auto& serveur = **demarre;
    // `ailleurs`, a sibling of `sorties`, is never allowed: the refusals below rest on that.
    ASSERT_TRUE(serveur.allow_directory(job, true).has_value());
    // Guards `acces`, which the observer fills while requests are served and the test reads at the
    // end.
    std::mutex m;
    std::vector<AssetServer::Access> acces;
    serveur.observe([&](const AssetServer::Access& a) {
        std::lock_guard l(m);
        acces.push_back(a);
    });

    // The page itself, over plain http on loopback.
    httplib::Server pages;
    pages.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><meta charset=utf-8><body>page de test</body>",
                        "text/html");
    });
    // Binding comes before the thread starts, so the port is known here; listening then blocks its
    // thread until `stop()`.
    const int port_pages = pages.bind_to_any_port("127.0.0.1");
    std::thread fil([&] { pages.listen_after_bind(); });
    while (!pages.is_running()) std::this_thread::sleep_for(1ms);

    test::VueEssai page(serveur.certificate(), 640, 480);
    WebKitWebView* vue = page.vue();
    webkit_web_view_load_uri(vue, ("http://127.0.0.1:" + std::to_string(port_pages) + "/").c_str());
    // The script appends to `document.body`, so the page has to be there before it runs.
    ASSERT_TRUE(iterer_jusqua([&] { return page.chargee(); }));

    const std::string base = serveur.base_url();
    // The keys are the names the script uses as free variables (`image`, `video`, `dehors`,
    // `lien`, `remonte`); renaming one means changing both sides. Ending the dictionary hands its
    // contents over as one variant.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "image", "s",
                          serveur.url_for((job / "Photo 1.JPG").string()).c_str());
    g_variant_dict_insert(&args, "video", "s",
                          serveur.url_for((job / "clip.mp4").string()).c_str());
    g_variant_dict_insert(&args, "dehors", "s",
                          serveur.url_for((dossier / "ailleurs" / "secret.png").string()).c_str());
    g_variant_dict_insert(&args, "lien", "s", serveur.url_for((job / "lien.png").string()).c_str());
    // From `sorties/job`, two steps up and then `ailleurs/secret.png` name the real file outside.
    // The slashes stay encoded because the page would resolve plain `/../` itself, and the server
    // would never see the climb.
    g_variant_dict_insert(
        &args, "remonte", "s",
        (serveur.url_for(job.string()) + "%2F..%2F..%2Failleurs%2Fsecret.png").c_str());

    struct Resultat {
        bool fini = false;
        std::string json;
        std::string erreur;
    } resultat;
    // The callback writes to `resultat` by reference while the loop below runs, and sets `fini`
    // last, once the text or the error is in place.
    test::lancer_script(vue, SCRIPT, g_variant_dict_end(&args), [&](auto r) {
        if (r)
            resultat.json = r->value_or("null");
        else
            resultat.erreur = r.error();
        resultat.fini = true;
    });
    // The script's own waits add up to at most 20 + 30 + 30 + 20 = 100 s; the rest is left for its
    // plain fetches.
    ASSERT_TRUE(iterer_jusqua([&] { return resultat.fini; }, 150s));
    ASSERT_TRUE(resultat.erreur.empty()) << resultat.erreur;

    auto r = Json::parse(resultat.json);
    EXPECT_EQ(r["largeur"], 64) << resultat.json;
    // A wait that ran out gives a string here, on which `get<double>()` would throw; a media error
    // gives -1, which the comparison below rejects.
    ASSERT_TRUE(r["duree"].is_number()) << resultat.json;
    EXPECT_NEAR(r["duree"].get<double>(), 20.0, 0.5) << resultat.json;
    ASSERT_TRUE(r["position"].is_number()) << resultat.json;
    EXPECT_NEAR(r["position"].get<double>(), 14.0, 0.5) << resultat.json;
    // Both ends of a byte range count, so 100-199 is 100 bytes; the number after the slash is the
    // whole file's size.
    EXPECT_EQ(r["plage"],
              "206 100 bytes 100-199/" + std::to_string(fs::file_size(job / "clip.mp4")))
        << resultat.json;
    // The control for the three refusals: a fetch that fails outright gives 'refus', so a 403
    // shows that the server was reached and answered.
    EXPECT_EQ(r["dedans"], 200) << resultat.json;
    EXPECT_EQ(r["dehors"], 403) << resultat.json;
    EXPECT_EQ(r["lien"], 403) << resultat.json;
    EXPECT_EQ(r["remonte"], 403) << resultat.json;
    EXPECT_EQ(r["image_dehors"], "refus") << resultat.json;

    // The player asked for parts of the video, not only the whole file.
    {
        std::lock_guard l(m);
        const auto video = fs::file_size(job / "clip.mp4");
        bool plage_lointaine = false;
        // A range starting at 100 is the script's own fetch and one starting at 0 may be the whole
        // file; neither shows that the player jumped within the video.
        for (const auto& a : acces)
            if (a.status == 206 && a.range && a.range->first > 0 && a.range->second < video &&
                a.range->first != 100)
                plage_lointaine = true;
        EXPECT_TRUE(plage_lointaine);
    }

    // Stopping makes the listening call return; joining first would wait forever.
    pages.stop();
    fil.join();
}

}  // namespace
}  // namespace quorel::shell
