// What the user sees, with the application's choice of GL against WebKit's
// own default, in the same run: painting and scrolling of the Studio page and
// video playback, each configuration in a window of its own process, the
// processes alternating their order over turns (medians of three).
//
//   sans_gl  the application's choice: where GL is software only, GL hidden
//            from this process while GTK and the web view start
//            (HiddenGl::hide_if_software, put back once the view is made),
//            and the hardware-acceleration policy NEVER: no compositing
//   gl       GL left visible and WebKit's default policy, as a plain WebKitGTK
//            window has it: the web process composites through GL, which here
//            is Mesa's software rasterizer
//
// That choice was measured for start-up time and memory; these figures tell
// whether it costs anything on screen. Every content is file://, the window is
// made as the application's (1280×820, ephemeral context, document-viewer
// cache, dark background), and every wait has a limit.
//
//   render_paint_ratio_nogl_vs_gl         median time from a class on <body>
//                                         that changes the whole layout (font
//                                         size, grid columns) to the second
//                                         animation frame after it, 60 times
//   render_scroll_frame_ratio_nogl_vs_gl  mean interval between animation
//                                         frames while the page (its sections
//                                         cloned until it is ~13 000 px tall)
//                                         scrolls by 40 px each frame, 300 frames
//   render_scroll_drawn_frame_ratio_nogl_vs_gl
//                                         mean interval between the window's
//                                         draws of the web view meanwhile
//   render_scroll_long_frames_nogl / _gl  animation-frame intervals over 25 ms
//                                         in that scroll
//   render_video_dropped_nogl / _gl       dropped over total frames of a muted
//                                         1280×720 H.264 30 fps video shown 640
//                                         wide, 10 s of playback
//                                         (getVideoPlaybackQuality)
//   render_video_drawn_fps_nogl / _gl     the window's draws a second meanwhile
//                                         (at most the video's 30 when all is
//                                         well: nothing else moves)
//   render_video_frame_ratio_nogl_vs_gl   mean animation-frame interval during
//                                         that playback
//   render_peak_rss_ratio_nogl_vs_gl      sum of each process's peak RSS (the
//                                         window's and the web engine's; shared
//                                         pages count in each) at the end
//
// The media framework counts a frame once its sink has handed it on; with
// compositing, frames it counts may never reach the window. Animation frames
// are the web process's and need not match what reaches the window either.
// So the window's own draws (GTK's "draw" of the web view, timed in this
// process against the page's clock through performance.timeOrigin) are
// counted beside them. A paint that fits in a frame shows as one frame
// whichever the path, so the paint figure tells frames missed rather than the
// cost of a paint.
//
// The Studio page is loaded from the source tree; without the application's
// bridge it shows its error banner, which is part of what it paints. The
// video is made with ffmpeg once and kept in /tmp/quorel-bench-medias.
//
// Each child also tells whether GL was hidden, the policy its settings
// report, and, for each of its processes, whether it maps LLVM (Mesa's
// software driver), how many llvmpipe threads it runs (a GL context there)
// and whether it has a compositor thread: the evidence that the two
// configurations differ.
//
// BENCH_TOURS=<n>: turns of the two configurations (3).
// BENCH_DETAIL=1: each web-engine process's thread names as well.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outils/fenetre_application.h"
#include "outils/processus.h"
#include "shell/json.h"
#include "shell/software_gl.h"
#include "support/script_async.h"

namespace fs = std::filesystem;
using quorel::shell::Json;
using namespace std::chrono_literals;

namespace {

constexpr int TOURS = 3;
const fs::path MEDIAS = "/tmp/quorel-bench-medias";
const fs::path VIDEO = MEDIAS / "rendu-720p30.mp4";
const fs::path PAGE_VIDEO = MEDIAS / "rendu.html";
// What a child writes before its answer on its standard output (the web
// engine's libraries may write there too).
constexpr const char* MARQUE = "RESULTAT ";

int entier_env(const char* nom, int defaut, int min, int max) {
    const char* v = std::getenv(nom);
    return v ? std::clamp(std::atoi(v), min, max) : defaut;
}

double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool executer(const std::string& commande) {
    return std::system(commande.c_str()) == 0;
}

// 20 s of 720p at 30 fps with light moving noise (every frame differs, at
// about 3 Mb/s, a web video's rate), made once; written under another name
// first so that an interrupted run leaves no short file behind.
bool preparer_medias() {
    fs::create_directories(MEDIAS);
    if (!fs::exists(VIDEO)) {
        const fs::path partiel = MEDIAS / "rendu-720p30.partiel.mp4";
        if (!executer("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
                      "-t 20 -vf noise=alls=10:allf=t -c:v libx264 -preset veryfast -crf 26 "
                      "-g 60 -pix_fmt yuv420p -movflags +faststart '" +
                      partiel.string() + "'"))
            return false;
        fs::rename(partiel, VIDEO);
    }
    std::ofstream(PAGE_VIDEO) << "<!doctype html><meta charset=utf-8><title>Vidéo</title><style>"
                                 "body{margin:0;background:#151c26}video{display:block;"
                                 "margin:40px auto}</style><body>";
    // In the page cache before the first child, as for the others.
    std::ifstream f(VIDEO, std::ios::binary);
    std::vector<char> tampon(1 << 20);
    while (f.read(tampon.data(), static_cast<std::streamsize>(tampon.size()))) {
    }
    return fs::file_size(VIDEO) > 0;
}

// ----- In each child -----

// Runs the main loop until `fait` answers true or `delai` has passed.
bool attendre(const std::function<bool()>& fait, std::chrono::milliseconds delai) {
    bool passee = false;
    const guint source = g_timeout_add(
        static_cast<guint>(delai.count()),
        +[](gpointer d) {
            *static_cast<bool*>(d) = true;
            return G_SOURCE_REMOVE;
        },
        &passee);
    while (!fait() && !passee) g_main_context_iteration(nullptr, TRUE);
    if (!passee) g_source_remove(source);
    return fait();
}

// The answer of an async page script (a JSON object as text), or {erreur}.
Json script(WebKitWebView* vue, const std::string& corps, GVariant* arguments,
            std::chrono::seconds delai) {
    // Shared with the answer, which may come after the time-out.
    auto reponse = std::make_shared<std::optional<std::string>>();
    quorel::test::lancer_script(vue, corps, arguments, [reponse](auto r) {
        *reponse = r ? r->value_or("null") : Json({{"erreur", r.error()}}).dump();
    });
    if (!attendre([&] { return reponse->has_value(); }, delai))
        return Json({{"erreur", "no answer within " + std::to_string(delai.count()) + " s"}});
    Json j = Json::parse(**reponse, nullptr, false);
    if (!j.is_object())
        return Json({{"erreur", "not an object: " + reponse->value().substr(0, 200)}});
    return j;
}

// Loads `adresse` and waits for the end of the load; an error text otherwise.
std::optional<std::string> charger(WebKitWebView* vue, const std::string& adresse) {
    struct Etat {
        bool fini = false;
        std::optional<std::string> erreur;
    } etat;
    const gulong fin = g_signal_connect(
        vue, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
            if (e == WEBKIT_LOAD_FINISHED) static_cast<Etat*>(d)->fini = true;
        }),
        &etat);
    const gulong echec = g_signal_connect(
        vue, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* e, gpointer d) {
            static_cast<Etat*>(d)->erreur = e->message;
            return FALSE;
        }),
        &etat);
    webkit_web_view_load_uri(vue, adresse.c_str());
    const bool chargee = attendre([&] { return etat.fini; }, 60s);
    g_signal_handler_disconnect(vue, fin);
    g_signal_handler_disconnect(vue, echec);
    if (etat.erreur) return "load of " + adresse + " failed: " + *etat.erreur;
    if (!chargee) return "load of " + adresse + " not finished within 60 s";
    return std::nullopt;
}

// Shared by the page scripts: a wait with a limit (a promise that rejects
// with what was awaited), one animation frame, and the figures of a series.
constexpr const char* AIDES = R"JS(
const dans = (ms, promesse, quoi) => Promise.race([promesse, new Promise((_, ko) =>
  setTimeout(() => ko(new Error(`${quoi}: nothing within ${ms} ms`)), ms))]);
const image = () => new Promise(r => requestAnimationFrame(() => r()));
const deux = () => image().then(image);
const mediane = v => {
  const t = [...v].sort((a, b) => a - b);
  return t.length ? t[Math.floor(t.length / 2)] : 0;
};
const moyenne = v => v.length ? v.reduce((a, b) => a + b, 0) / v.length : 0;
)JS";

// A class on <body> that changes the layout of the whole page (text size and
// the grid's columns, hence every box), put and taken off `fois` times, each
// time until the second animation frame after the change (the first runs
// before that frame's layout and paint, the second after them).
constexpr const char* PEINTURE = R"JS(
try {
  const style = document.createElement('style');
  style.textContent = 'body.banc-autre { font-size: 16px } body.banc-autre main {'
    + ' padding: 1.4rem 2.2rem; gap: 1.3rem;'
    + ' grid-template-columns: repeat(auto-fit, minmax(300px, 1fr)) }';
  document.head.appendChild(style);
  await new Promise(r => setTimeout(r, 300));
  const section = document.querySelector('main > section');
  if (!section) return JSON.stringify({erreur: 'no section in the page'});
  const avant = section.getBoundingClientRect();
  document.body.classList.add('banc-autre');
  const apres = section.getBoundingClientRect();
  document.body.classList.remove('banc-autre');
  if (avant.width === apres.width && avant.height === apres.height)
    return JSON.stringify({erreur: 'the class changes no layout'});
  await dans(5000, deux(), 'frames before painting');
  const debut = performance.timeOrigin + performance.now();
  const durees = [];
  for (let i = 0; i < fois; ++i) {
    const t0 = performance.now();
    document.body.classList.toggle('banc-autre');
    await dans(5000, deux(), 'frames after a change');
    durees.push(performance.now() - t0);
  }
  const fin = performance.timeOrigin + performance.now();
  document.body.classList.remove('banc-autre');
  return JSON.stringify({mediane_ms: mediane(durees), moyenne_ms: moyenne(durees),
                         max_ms: Math.max(...durees), fois: durees.length, debut, fin});
} catch (e) { return JSON.stringify({erreur: String(e)}); }
)JS";

// The page made long (its sections cloned, without their ids, until it is
// taller than the scroll needs), then scrolled by `pas` px at each animation
// frame, `images` times; the intervals between frames, from performance.now()
// in each frame.
constexpr const char* DEFILEMENT = R"JS(
try {
  const main = document.querySelector('main');
  const modeles = [...main.children].filter(n => n.tagName === 'SECTION');
  const voulu = images * pas + innerHeight + 400;
  let copies = 0;
  while (document.documentElement.scrollHeight < voulu && copies < 800) {
    for (const s of modeles) {
      const c = s.cloneNode(true);
      for (const n of [c, ...c.querySelectorAll('[id]')]) n.removeAttribute('id');
      main.appendChild(c);
      ++copies;
    }
  }
  const hauteur = document.documentElement.scrollHeight;
  if (hauteur < voulu) return JSON.stringify({erreur: `page only ${hauteur} px tall`});
  scrollTo(0, 0);
  await dans(5000, deux(), 'frames before scrolling');
  const temps = [];
  await dans(120000, new Promise(ok => {
    const suivante = () => {
      temps.push(performance.now());
      if (temps.length > images) return ok();
      scrollBy(0, pas);
      requestAnimationFrame(suivante);
    };
    requestAnimationFrame(suivante);
  }), 'scrolling');
  if (Math.abs(scrollY - images * pas) > 1)
    return JSON.stringify({erreur: `scrolled to ${scrollY} px, not ${images * pas}`});
  const ecarts = temps.slice(1).map((t, i) => t - temps[i]);
  const debut = performance.timeOrigin + temps[0];
  const fin = performance.timeOrigin + temps[temps.length - 1];
  return JSON.stringify({moyenne_ms: moyenne(ecarts), mediane_ms: mediane(ecarts),
                         max_ms: Math.max(...ecarts), longues: ecarts.filter(d => d > 25).length,
                         images: ecarts.length, hauteur, copies, debut, fin});
} catch (e) { return JSON.stringify({erreur: String(e)}); }
)JS";

// A muted video 640 wide, played for `secondes` s; the media framework's
// counts of frames (dropped and total) over that time, how far the video
// went, and the animation-frame intervals meanwhile.
constexpr const char* VIDEO_JS = R"JS(
try {
  const v = document.createElement('video');
  v.muted = true; v.preload = 'auto'; v.width = 640;
  document.body.appendChild(v);
  const pret = new Promise((ok, ko) => {
    v.onloadeddata = ok;
    v.onerror = () => ko(new Error(`video error ${v.error ? v.error.code : '?'}`));
  });
  v.src = url;
  await dans(20000, pret, 'first video frame');
  if (v.videoWidth !== 1280 || v.videoHeight !== 720)
    return JSON.stringify({erreur: `video read as ${v.videoWidth}x${v.videoHeight}`});
  await dans(20000, v.play(), 'play()');
  await dans(5000, deux(), 'frames after play()');
  const q0 = v.getVideoPlaybackQuality(), c0 = v.currentTime, t0 = performance.now();
  const temps = [];
  await dans(secondes * 1000 + 20000, new Promise(ok => {
    const suivante = () => {
      const t = performance.now();
      temps.push(t);
      if (t - t0 >= secondes * 1000) return ok();
      requestAnimationFrame(suivante);
    };
    requestAnimationFrame(suivante);
  }), 'frames during playback');
  const q1 = v.getVideoPlaybackQuality();
  const debut = performance.timeOrigin + t0, fin = performance.timeOrigin + performance.now();
  const duree_s = (performance.now() - t0) / 1000, avance_s = v.currentTime - c0;
  v.pause();
  const perdues = q1.droppedVideoFrames - q0.droppedVideoFrames;
  const total = q1.totalVideoFrames - q0.totalVideoFrames;
  if (avance_s < 1)
    return JSON.stringify({erreur: `the video went ${avance_s.toFixed(2)} s`
                                   + ` in ${duree_s.toFixed(1)} s`});
  if (!(total > 0)) return JSON.stringify({erreur: `no frame counted (${total})`});
  const ecarts = temps.slice(1).map((t, i) => t - temps[i]);
  return JSON.stringify({perdues, total, fraction: perdues / total, avance_s, duree_s,
                         moyenne_ms: moyenne(ecarts), longues: ecarts.filter(d => d > 25).length,
                         images: ecarts.length, debut, fin});
} catch (e) { return JSON.stringify({erreur: String(e)}); }
)JS";

// What a process shows of its GL: Mesa's software driver and LLVM mapped,
// llvmpipe's rasterizer threads (made with a GL context), and its peak RSS.
Json processus(pid_t pid, bool detail) {
    const fs::path p = "/proc/" + std::to_string(pid);
    std::string nom;
    std::getline(std::ifstream(p / "comm"), nom);
    long pic_kib = 0;
    {
        std::ifstream status(p / "status");
        for (std::string ligne; std::getline(status, ligne);)
            if (ligne.starts_with("VmHWM:")) pic_kib = std::atol(ligne.c_str() + 6);
    }
    bool llvm = false, mesa = false;
    {
        std::ifstream maps(p / "maps");
        for (std::string ligne; std::getline(maps, ligne);) {
            if (ligne.find("libLLVM") != std::string::npos) llvm = true;
            if (ligne.find("swrast_dri") != std::string::npos ||
                ligne.find("libgallium") != std::string::npos)
                mesa = true;
        }
    }
    int llvmpipe = 0;
    bool compositeur = false;
    std::set<std::string> fils;
    std::error_code erreur;
    for (fs::directory_iterator it(p / "task", erreur), fin; !erreur && it != fin;
         it.increment(erreur)) {
        std::string f;
        std::getline(std::ifstream(it->path() / "comm"), f);
        if (f.starts_with("llvmpipe")) ++llvmpipe;
        // The threaded compositor's thread ("ThreadedCompositor", its name
        // cut to 15 characters): there only when the page is composited.
        if (f.find("Compositor") != std::string::npos) compositeur = true;
        fils.insert(f);
    }
    Json j = {{"pid", pid},
              {"nom", nom},
              {"pic_rss_mib", pic_kib / 1024.0},
              {"llvm", llvm},
              {"mesa", mesa},
              {"fils_llvmpipe", llvmpipe},
              {"compositeur", compositeur}};
    if (detail) {
        std::string noms;
        for (const auto& f : fils) noms += (noms.empty() ? "" : ", ") + f;
        j["fils"] = noms;
    }
    return j;
}

// The window's draws within the measure's span (wall-clock milliseconds, as
// the page tells it from performance.timeOrigin): how many, how many a
// second, the mean interval and the intervals over 25 ms.
void ajouter_dessins(Json& mesure, const std::vector<gint64>& dessins) {
    const double debut = mesure["debut"].get<double>() * 1000,
                 fin = mesure["fin"].get<double>() * 1000;
    std::vector<double> dans;
    for (gint64 t : dessins)
        if (static_cast<double>(t) >= debut && static_cast<double>(t) <= fin)
            dans.push_back(static_cast<double>(t));
    int longs = 0;
    for (size_t i = 1; i < dans.size(); ++i)
        if (dans[i] - dans[i - 1] > 25000) ++longs;
    mesure["dessins"] = dans.size();
    mesure["dessins_par_s"] =
        fin > debut ? static_cast<double>(dans.size()) * 1e6 / (fin - debut) : 0.0;
    mesure["dessin_moyen_ms"] = dans.size() > 1 ? (dans.back() - dans.front()) / 1000.0 /
                                                      static_cast<double>(dans.size() - 1)
                                                : 0.0;
    mesure["dessins_longs"] = longs;
}

const char* nom_politique(WebKitHardwareAccelerationPolicy p) {
    switch (p) {
        case WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND:
            return "on-demand";
        case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
            return "always";
        case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
            return "never";
    }
    return "?";
}

// One configuration, measured in this process; its answer on stdout after
// MARQUE, one line of JSON. The exit status tells whether every measure was
// taken.
int enfant(const std::string& configuration, const fs::path& video) {
    const bool sans_gl = configuration == "sans_gl";
    if (!sans_gl && configuration != "gl") return 2;
    // Before GTK starts, as the application does (application.cpp).
    quorel::shell::HiddenGl gl;
    if (sans_gl) gl = quorel::shell::HiddenGl::hide_if_software();
    const bool cache = gl.hiding();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bench_rendu %s: no display\n", configuration.c_str());
        return 2;
    }
    WebKitWebContext* contexte = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(contexte, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* vue =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, nullptr));
    // The web process starts with the first load, in the real environment.
    gl.restore();
    WebKitSettings* reglages = webkit_web_view_get_settings(vue);
    if (sans_gl)
        webkit_settings_set_hardware_acceleration_policy(reglages,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The video page reads its file beside it (the application's pages are
    // not file://; this changes what a page may read, not how it is drawn).
    webkit_settings_set_allow_file_access_from_file_urls(reglages, TRUE);
    const char* politique =
        nom_politique(webkit_settings_get_hardware_acceleration_policy(reglages));
    GtkWidget* fenetre = quorel::bench::fenetre_comme_application(vue);

    // When the window drew the web view: each is a frame the user sees,
    // whichever way the web process made it. Before the view's own handler,
    // which may end the signal.
    std::vector<gint64> dessins;
    g_signal_connect(vue, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) {
                         static_cast<std::vector<gint64>*>(d)->push_back(g_get_real_time());
                         return FALSE;
                     }),
                     &dessins);

    Json r = {{"configuration", configuration},
              {"gl_cache", cache},
              {"gl_logiciel", quorel::shell::gl_is_software_only()},
              {"politique", politique}};
    bool ok = true;
    auto mesurer = [&](const char* nom, const std::string& corps, GVariant* args,
                       std::chrono::seconds delai) {
        Json m = script(vue, std::string(AIDES) + corps, args, delai);
        if (m.contains("erreur")) ok = false;
        if (m.contains("debut") && m.contains("fin")) {
            ajouter_dessins(m, dessins);
            // Every measure changes what the page shows many times.
            if (m["dessins"].get<int>() < 2) {
                m["erreur"] = "the window drew " + m["dessins"].dump() + " times";
                ok = false;
            }
        }
        r[nom] = std::move(m);
    };
    gchar* studio = g_filename_to_uri(QUOREL_SOURCE_DIR "/dev/studio/index.html", nullptr, nullptr);
    if (auto e = charger(vue, studio)) {
        r["peinture"] = Json({{"erreur", *e}});
        ok = false;
    } else {
        GVariantDict a;
        g_variant_dict_init(&a, nullptr);
        // BENCH_PEINTURES=<n>: changes of layout painted (60).
        g_variant_dict_insert(&a, "fois", "i", entier_env("BENCH_PEINTURES", 60, 5, 1000));
        mesurer("peinture", PEINTURE, g_variant_dict_end(&a), 120s);
        g_variant_dict_init(&a, nullptr);
        // BENCH_IMAGES_DEFILEMENT=<n>: frames of scrolling (300).
        g_variant_dict_insert(&a, "images", "i",
                              entier_env("BENCH_IMAGES_DEFILEMENT", 300, 30, 2000));
        g_variant_dict_insert(&a, "pas", "i", 40);
        mesurer("defilement", DEFILEMENT, g_variant_dict_end(&a), 180s);
    }
    g_free(studio);
    gchar* page = g_filename_to_uri(PAGE_VIDEO.c_str(), nullptr, nullptr);
    gchar* film = g_filename_to_uri(video.c_str(), nullptr, nullptr);
    if (auto e = charger(vue, page)) {
        r["video"] = Json({{"erreur", *e}});
        ok = false;
    } else {
        // BENCH_SECONDES_VIDEO=<s>: seconds of playback measured (10; the
        // video lasts 20).
        const int secondes = entier_env("BENCH_SECONDES_VIDEO", 10, 3, 15);
        GVariantDict a;
        g_variant_dict_init(&a, nullptr);
        g_variant_dict_insert(&a, "url", "s", film);
        g_variant_dict_insert(&a, "secondes", "i", secondes);
        mesurer("video", VIDEO_JS, g_variant_dict_end(&a), std::chrono::seconds(secondes + 90));
    }
    g_free(page);
    g_free(film);

    // BENCH_DETAIL=1: the thread names of the web engine's processes too.
    const bool detail = std::getenv("BENCH_DETAIL") != nullptr;
    Json liste = Json::array();
    double pic = 0;
    for (pid_t pid : quorel::bench::arbre(getpid())) {
        Json p = processus(pid, detail && pid != getpid());
        pic += p["pic_rss_mib"].get<double>();
        liste.push_back(std::move(p));
    }
    r["processus"] = std::move(liste);
    r["pic_rss_mib"] = pic;
    gtk_widget_destroy(fenetre);
    g_object_unref(contexte);
    std::printf("%s%s\n", MARQUE, r.dump().c_str());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// ----- In the parent -----

// Runs one child for `configuration` and answers its JSON, or nothing when it
// failed to answer within `delai` (then its whole process group is killed).
std::optional<Json> lancer_enfant(const std::string& configuration, std::chrono::seconds delai) {
    const fs::path soi = fs::read_symlink("/proc/self/exe");
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // A group of its own, with the web engine's processes it starts.
        setpgid(0, 0);
        dup2(tube[1], 1);
        execl(soi.c_str(), soi.c_str(), "--enfant", configuration.c_str(), VIDEO.c_str(), nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    close(tube[1]);
    std::string sortie;
    const auto limite = std::chrono::steady_clock::now() + delai;
    bool a_temps = true;
    for (;;) {
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            limite - std::chrono::steady_clock::now());
        if (reste <= 0ms) {
            a_temps = false;
            break;
        }
        pollfd p{tube[0], POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(reste.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            a_temps = false;
            break;
        }
        if (n < 0) break;
        char tampon[4096];
        const ssize_t lu = read(tube[0], tampon, sizeof tampon);
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0) break;
        // An answer is a few kilobytes; anything far beyond is not one.
        if (sortie.size() < (1 << 20)) sortie.append(tampon, static_cast<size_t>(lu));
    }
    close(tube[0]);
    if (!a_temps) {
        std::fprintf(stderr, "bench_rendu: %s gave no answer within %lld s\n",
                     configuration.c_str(), static_cast<long long>(delai.count()));
        kill(-pid, SIGKILL);
    }
    int statut = 0;
    waitpid(pid, &statut, 0);
    // Its web engine's processes end with it; whatever is left of its group
    // after a few seconds is ended, before the next child measures.
    for (int i = 0; i < 50 && kill(-pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    kill(-pid, SIGKILL);
    std::this_thread::sleep_for(1s);
    if (!a_temps) return std::nullopt;
    std::istringstream lignes(sortie);
    for (std::string ligne; std::getline(lignes, ligne);)
        if (ligne.starts_with(MARQUE)) {
            Json j = Json::parse(ligne.substr(std::string(MARQUE).size()), nullptr, false);
            if (!j.is_object()) break;
            if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) j["statut"] = statut;
            return j;
        }
    std::fprintf(stderr, "bench_rendu: %s answered nothing (status %d)\n", configuration.c_str(),
                 statut);
    return std::nullopt;
}

double nombre(const Json& j, const char* mesure, const char* champ) {
    return j.contains(mesure) && j[mesure].contains(champ) ? j[mesure][champ].get<double>() : 0;
}

// The detail lines of one child, and the evidence of its GL.
void decrire(int tour, const Json& j) {
    auto dessins = [&](const char* m) {
        char texte[160];
        std::snprintf(
            texte, sizeof texte, "window drew %d times (%.1f/s, mean %.1f ms, %d over 25 ms)",
            static_cast<int>(nombre(j, m, "dessins")), nombre(j, m, "dessins_par_s"),
            nombre(j, m, "dessin_moyen_ms"), static_cast<int>(nombre(j, m, "dessins_longs")));
        return std::string(texte);
    };
    std::fprintf(stderr, "  turn %d %s (GL hidden: %s, GL software only: %s, policy: %s)\n",
                 tour + 1, j["configuration"].get<std::string>().c_str(),
                 j.value("gl_cache", false) ? "yes" : "no",
                 j.value("gl_logiciel", false) ? "yes" : "no",
                 j.value("politique", std::string("?")).c_str());
    std::fprintf(stderr, "    paint: %.1f ms per change (mean %.1f, max %.0f, %d changes); %s\n",
                 nombre(j, "peinture", "mediane_ms"), nombre(j, "peinture", "moyenne_ms"),
                 nombre(j, "peinture", "max_ms"), static_cast<int>(nombre(j, "peinture", "fois")),
                 dessins("peinture").c_str());
    std::fprintf(
        stderr,
        "    scroll: frames mean %.1f ms, median %.1f, %d over 25 ms (max %.0f, %d frames, "
        "page %.0f px); %s\n",
        nombre(j, "defilement", "moyenne_ms"), nombre(j, "defilement", "mediane_ms"),
        static_cast<int>(nombre(j, "defilement", "longues")), nombre(j, "defilement", "max_ms"),
        static_cast<int>(nombre(j, "defilement", "images")), nombre(j, "defilement", "hauteur"),
        dessins("defilement").c_str());
    std::fprintf(stderr,
                 "    video: %d/%d frames dropped (%.3f), went %.1f s in %.1f s, animation frames "
                 "mean %.1f ms, %d over 25 ms; %s\n",
                 static_cast<int>(nombre(j, "video", "perdues")),
                 static_cast<int>(nombre(j, "video", "total")), nombre(j, "video", "fraction"),
                 nombre(j, "video", "avance_s"), nombre(j, "video", "duree_s"),
                 nombre(j, "video", "moyenne_ms"), static_cast<int>(nombre(j, "video", "longues")),
                 dessins("video").c_str());
    std::fprintf(stderr, "    processes (peak RSS %.0f MiB in all):\n",
                 j.value("pic_rss_mib", 0.0));
    for (const auto& p : j.value("processus", Json::array())) {
        std::fprintf(stderr,
                     "      %-16s LLVM %s, Mesa driver %s, %d llvmpipe threads, compositor thread "
                     "%s, peak RSS %.0f MiB\n",
                     p.value("nom", std::string()).c_str(), p.value("llvm", false) ? "yes" : "no",
                     p.value("mesa", false) ? "yes" : "no", p.value("fils_llvmpipe", 0),
                     p.value("compositeur", false) ? "yes" : "no", p.value("pic_rss_mib", 0.0));
        if (p.contains("fils"))
            std::fprintf(stderr, "        threads: %s\n", p["fils"].get<std::string>().c_str());
    }
    for (const char* m : {"peinture", "defilement", "video"})
        if (j.contains(m) && j[m].contains("erreur"))
            std::fprintf(stderr, "    %s failed: %s\n", m,
                         j[m]["erreur"].get<std::string>().c_str());
}

bool complet(const Json& j) {
    if (j.contains("statut")) return false;
    for (const char* m : {"peinture", "defilement", "video"})
        if (!j.contains(m) || j[m].contains("erreur")) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--enfant") return enfant(argv[2], argv[3]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    if (!preparer_medias()) {
        std::fprintf(stderr, "bench_rendu: cannot make the video with ffmpeg\n");
        return 1;
    }
    // BENCH_TOURS=<n>: turns of the two configurations (3).
    const int tours = entier_env("BENCH_TOURS", TOURS, 1, 50);
    std::map<std::string, std::vector<Json>> resultats;
    bool ok = true;
    for (int tour = 0; tour < tours; ++tour) {
        // Each first in turn: the first one pays for what the system then
        // keeps for the second.
        const std::vector<std::string> ordre = tour % 2 == 0
                                                   ? std::vector<std::string>{"sans_gl", "gl"}
                                                   : std::vector<std::string>{"gl", "sans_gl"};
        for (const auto& configuration : ordre) {
            auto j = lancer_enfant(configuration, 600s);
            if (!j) {
                ok = false;
                continue;
            }
            decrire(tour, *j);
            if (!complet(*j)) {
                ok = false;
                continue;
            }
            resultats[configuration].push_back(std::move(*j));
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench_rendu: a measure failed, no figure\n");
        return 1;
    }
    auto med = [&](const std::string& configuration, const char* mesure, const char* champ) {
        std::vector<double> v;
        for (const auto& j : resultats[configuration])
            v.push_back(mesure ? nombre(j, mesure, champ) : j[champ].get<double>());
        return mediane(v);
    };
    struct Figure {
        const char* nom;
        const char* mesure;
        const char* champ;
        const char* unite;
    } figures[] = {
        {"paint", "peinture", "mediane_ms", "ms"},
        {"scroll_frame", "defilement", "moyenne_ms", "ms"},
        {"scroll_long_frames", "defilement", "longues", ""},
        {"video_dropped", "video", "fraction", ""},
        {"scroll_drawn_interval", "defilement", "dessin_moyen_ms", "ms"},
        {"video_frame", "video", "moyenne_ms", "ms"},
        {"video_drawn_per_s", "video", "dessins_par_s", ""},
        {"peak_rss", nullptr, "pic_rss_mib", "MiB"},
    };
    for (const auto& f : figures)
        std::fprintf(stderr, "%s: sans_gl %.3f %s, gl %.3f %s (medians of %d)\n", f.nom,
                     med("sans_gl", f.mesure, f.champ), f.unite, med("gl", f.mesure, f.champ),
                     f.unite, tours);
    std::printf("render_paint_ratio_nogl_vs_gl %.3f\n",
                med("sans_gl", "peinture", "mediane_ms") / med("gl", "peinture", "mediane_ms"));
    std::printf("render_scroll_frame_ratio_nogl_vs_gl %.3f\n",
                med("sans_gl", "defilement", "moyenne_ms") / med("gl", "defilement", "moyenne_ms"));
    std::printf("render_scroll_drawn_frame_ratio_nogl_vs_gl %.3f\n",
                med("sans_gl", "defilement", "dessin_moyen_ms") /
                    med("gl", "defilement", "dessin_moyen_ms"));
    std::printf("render_scroll_long_frames_nogl %.0f\n", med("sans_gl", "defilement", "longues"));
    std::printf("render_scroll_long_frames_gl %.0f\n", med("gl", "defilement", "longues"));
    std::printf("render_video_dropped_nogl %.4f\n", med("sans_gl", "video", "fraction"));
    std::printf("render_video_dropped_gl %.4f\n", med("gl", "video", "fraction"));
    std::printf("render_video_drawn_fps_nogl %.1f\n", med("sans_gl", "video", "dessins_par_s"));
    std::printf("render_video_drawn_fps_gl %.1f\n", med("gl", "video", "dessins_par_s"));
    std::printf("render_video_frame_ratio_nogl_vs_gl %.3f\n",
                med("sans_gl", "video", "moyenne_ms") / med("gl", "video", "moyenne_ms"));
    std::printf("render_peak_rss_ratio_nogl_vs_gl %.3f\n",
                med("sans_gl", nullptr, "pic_rss_mib") / med("gl", nullptr, "pic_rss_mib"));
    return 0;
}
