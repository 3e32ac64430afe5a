// The asset server against the web engine's own fastest path, file://, in
// the same run: the same page (loaded from file://, file access allowed),
// the same WebKitGTK settings as the application's window, the same files in
// the page cache, only the URLs differ. Each figure is the median of turns
// that alternate the two paths, each turn in a fresh ephemeral web context
// (nothing cached from the turn before).
//
//   grid_ratio_vs_file       500 JPEGs 1280 px wide shown in a grid, asset over file
//   seek_ratio_vs_file       mean of 20 seeded random seeks in a 1 GiB H.264 file,
//                            currentTime set to the sought frame painted
//   fetch_ratio_vs_file      a 1 GiB file through fetch() and arrayBuffer()
//   asset_memory_growth_mib  peak PSS growth of this process (the server's) while
//                            the page fetches 1 GiB through it
//   seek_playback_stalls     stalls while playing on for 30 s after seeks at the
//                            start, middle and end of H.264, VP9/WebM and HEVC
//                            files, through the asset server (the file:// count
//                            is printed beside it)
//
// A file:// video is read by the media framework's own file source in the web
// process; an https one comes through the network process, one new connection
// per seek, and everything the network process has read ahead must pass
// through the page's process before the sought bytes do: the server paces
// what feeds a video (AssetServer::MediaPace) so that little is ahead.
//
// The media are made with ffmpeg once and kept in /tmp/quorel-bench-medias.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_server.h"
#include "shell/json.h"
#include "support/script_async.h"
#include "support/vue_essai.h"

namespace fs = std::filesystem;
using quorel::shell::Json;

namespace {

constexpr int IMAGES = 500;
constexpr int TOURS = 3;
const fs::path MEDIAS = "/tmp/quorel-bench-medias";

long pss_kib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string ligne;
    while (std::getline(in, ligne))
        if (ligne.rfind("Pss:", 0) == 0) return std::stol(ligne.substr(4));
    return 0;
}

// Samples this process's PSS until stopped; keeps the peak. The kernel walks
// every page table of the process to answer (this process maps the web
// engine's large reservations): every 10 ms took most of a core away from the
// server it measures, so a few samples a second, the server's buffers being
// steady while it streams.
class Echantillonneur {
  public:
    Echantillonneur() : base_(pss_kib()), pic_(base_) {
        fil_ = std::thread([this] {
            while (!fin_) {
                pic_ = std::max(pic_.load(), pss_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    double croissance_mib() {
        fin_ = true;
        fil_.join();
        pic_ = std::max(pic_.load(), pss_kib());
        return static_cast<double>(pic_ - base_) / 1024.0;
    }

  private:
    long base_;
    std::atomic<long> pic_;
    std::atomic<bool> fin_{false};
    std::thread fil_;
};

bool executer(const std::string& commande) {
    return std::system(commande.c_str()) == 0;
}

// Real pictures and a real video, made once.
bool preparer_medias() {
    fs::create_directories(MEDIAS / "grille");
    if (!fs::exists(MEDIAS / "grille" / "img_500.jpg") &&
        !executer("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x853:rate=25 "
                  "-vf noise=alls=12:allf=t -frames:v 500 -q:v 4 '" +
                  (MEDIAS / "grille" / "img_%03d.jpg").string() + "'"))
        return false;
    const fs::path video = MEDIAS / "film.mp4";
    if (!fs::exists(video) || fs::file_size(video) < (1ull << 30)) {
        // 20 s of 720p at 60 Mb/s, looped without re-encoding past 1 GiB.
        const fs::path morceau = MEDIAS / "morceau.mp4";
        if (!executer("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 20 "
                      "-vf noise=alls=40:allf=t -c:v libx264 -preset ultrafast -b:v 60M "
                      "-maxrate 60M -bufsize 30M -g 30 -pix_fmt yuv420p '" +
                      morceau.string() + "'"))
            return false;
        const auto fois = (1ull << 30) / fs::file_size(morceau) + 1;
        if (!executer("ffmpeg -loglevel error -y -stream_loop " + std::to_string(fois) + " -i '" +
                      morceau.string() + "' -c copy -movflags +faststart '" + video.string() + "'"))
            return false;
        fs::remove(morceau);
    }
    // The other codecs a page plays: VP9 in WebM and HEVC in MP4, 20 s made
    // once at 25 Mb/s and looped to three minutes without re-encoding.
    const struct {
        const char* nom;
        const char* codage;
    } autres[] = {
        {"film-vp9.webm",
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 25M -g 30"},
        {"film-hevc.mp4",
         "-c:v libx265 -preset ultrafast -b:v 25M -x265-params keyint=30:log-level=error "
         "-tag:v hvc1"},
    };
    for (const auto& a : autres) {
        const fs::path sortie = MEDIAS / a.nom;
        if (fs::exists(sortie)) continue;
        const fs::path morceau = MEDIAS / (std::string("morceau-") + a.nom);
        if (!executer("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 20 "
                      "-vf noise=alls=40:allf=t -pix_fmt yuv420p " +
                      std::string(a.codage) + " '" + morceau.string() + "'") ||
            !executer("ffmpeg -loglevel error -y -stream_loop 8 -i '" + morceau.string() +
                      "' -c copy '" + sortie.string() + "'"))
            return false;
        fs::remove(morceau);
    }
    return fs::file_size(video) >= (1ull << 30);
}

void vers_le_cache(const fs::path& p) {
    std::vector<char> tampon(1 << 20);
    const int fd = open(p.c_str(), O_RDONLY);
    while (read(fd, tampon.data(), tampon.size()) > 0) {
    }
    close(fd);
}

// Loads `page` (a file:// address) in a fresh window made as the
// application's, runs `script` with `urls` (a JSON array text) in it, and
// answers what the script returns, parsed, or {erreur} when the page or the
// script outlives `delai`.
Json lancer(GTlsCertificate* certificat, const std::string& page, const char* script,
            const std::string& urls, std::chrono::seconds delai, int secondes = 0) {
    // A source that ends the waits below at the time limit.
    struct Limite {
        bool passee = false;
        guint source = 0;
        ~Limite() {
            if (!passee) g_source_remove(source);
        }
    } limite;
    limite.source = g_timeout_add_seconds(
        static_cast<guint>(delai.count()),
        +[](gpointer d) {
            static_cast<Limite*>(d)->passee = true;
            return G_SOURCE_REMOVE;
        },
        &limite);
    quorel::test::VueEssai vue(certificat,
                               {.largeur = 1280, .hauteur = 820, .comme_application = true});
    webkit_web_view_load_uri(vue.vue(), page.c_str());
    while (!vue.chargee() && !limite.passee) g_main_context_iteration(nullptr, TRUE);
    if (!vue.chargee()) return Json({{"erreur", "the page did not load in time"}});
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "urls", "s", urls.c_str());
    g_variant_dict_insert(&args, "secondes", "i", secondes);
    // BENCH_PRELOAD=<auto|metadata|none>: the videos' preload attribute.
    const char* preload = std::getenv("BENCH_PRELOAD");
    g_variant_dict_insert(&args, "preload", "s", preload ? preload : "auto");
    // Shared with the script's answer, which may come after a time-out.
    auto resultat = std::make_shared<std::optional<std::string>>();
    quorel::test::lancer_script(vue.vue(), script, g_variant_dict_end(&args), [resultat](auto r) {
        *resultat = r ? r->value_or("null") : Json({{"erreur", r.error()}}).dump();
    });
    while (!*resultat && !limite.passee) g_main_context_iteration(nullptr, TRUE);
    if (!*resultat)
        return Json({{"erreur", "no answer within " + std::to_string(delai.count()) + " s"}});
    return Json::parse(**resultat, nullptr, false);
}

// Every script answers {ms: <duration>} or {erreur: <text>}.
constexpr const char* GRILLE = R"JS(
const liste = JSON.parse(urls);
const grille = document.getElementById('grille');
const t0 = performance.now();
const chargees = liste.map(u => new Promise((ok, ko) => {
  const i = new Image(); i.onload = ok; i.onerror = () => ko(new Error('image ' + u.slice(-12)));
  i.src = u; grille.appendChild(i); }));
try { await Promise.all(chargees); } catch (e) { return JSON.stringify({erreur: String(e)}); }
await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
const ms = performance.now() - t0;
// Every picture decoded whole, all at the size they were made (1280 wide,
// the height ffmpeg rounds to).
const hauteur = grille.children[0]?.naturalHeight;
const fausse = [...grille.children].find(i => i.naturalWidth !== 1280 || i.naturalHeight !== hauteur || hauteur < 840);
if (grille.children.length !== liste.length || fausse)
  return JSON.stringify({erreur: 'pictures not shown whole: ' + (fausse ? fausse.src.slice(-12) : grille.children.length)});
return JSON.stringify({ms});
)JS";

constexpr const char* RECHERCHES = R"JS(
const [url] = JSON.parse(urls);
const v = document.createElement('video');
v.muted = true; v.preload = 'auto'; v.width = 640; document.body.appendChild(v);
const pret = new Promise((ok, ko) => { v.onloadeddata = ok; v.onerror = () => ko(new Error('video')); });
v.src = url;
try { await pret; } catch (e) { return JSON.stringify({erreur: String(e)}); }
if (v.videoWidth !== 1280 || v.videoHeight !== 720 || !(v.duration > 20))
  return JSON.stringify({erreur: `video read as ${v.videoWidth}x${v.videoHeight}, ${v.duration} s`});
// The same 20 positions for both paths.
let graine = 42;
const hasard = () => { graine = (graine * 1103515245 + 12345) % 2147483648; return graine / 2147483648; };
let total = 0;
for (let i = 0; i < 20; ++i) {
  const cible = hasard() * (v.duration - 1);
  const t0 = performance.now();
  const vu = new Promise(ok => v.addEventListener('seeked', ok, {once: true}));
  v.currentTime = cible;
  await vu;
  await new Promise(r => requestAnimationFrame(r));
  total += performance.now() - t0;
  if (Math.abs(v.currentTime - cible) > 0.1)
    return JSON.stringify({erreur: `seek to ${cible} s ended at ${v.currentTime} s`});
}
return JSON.stringify({ms: total / 20});
)JS";

// Plays on after seeks, at the start, the middle and near the end of each
// file, for `secondes` each, and counts stalls: a `waiting` not followed by
// `playing` within a second, or a second in which currentTime did not move
// while the video was meant to play. An `ended` or an error before the time
// is up is a stall too (a source that took a short answer for the end of the
// data ends there).
constexpr const char* ARRETS = R"JS(
const liste = JSON.parse(urls);
const details = [];
let arrets = 0;
// Every wait has a limit: one that passes is a stall, told in the details.
const dans = (ms, promesse) => Promise.race([promesse,
  new Promise((_, ko) => setTimeout(() => ko(new Error('timeout')), ms))]);
for (const url of liste) {
  const nom = decodeURIComponent(url).split('/').pop();
  const v = document.createElement('video');
  v.muted = true; v.preload = preload; v.width = 640; document.body.appendChild(v);
  const pret = new Promise((ok, ko) => { v.onloadeddata = ok; v.onerror = () => ko(new Error('error')); });
  v.src = url;
  try { await dans(20000, pret); } catch (e) { details.push(`${nom}: ${e.message} before the first frame`); arrets += 1; v.remove(); continue; }
  for (const position of [1, v.duration / 2, v.duration - secondes - 2]) {
    let ici = 0, attente = null, fin = false, erreur = false, etape = 'seek';
    const enAttente = () => { attente ??= setTimeout(() => { ici += 1; attente = null; }, 1000); };
    const joue = () => { clearTimeout(attente); attente = null; };
    const finie = () => { fin = true; };
    const enErreur = () => { erreur = true; };
    v.addEventListener('waiting', enAttente); v.addEventListener('playing', joue);
    v.addEventListener('ended', finie); v.addEventListener('error', enErreur);
    try {
      const vu = new Promise(ok => v.addEventListener('seeked', ok, {once: true}));
      v.currentTime = position;
      await dans(20000, vu);
      etape = 'play';
      await dans(20000, v.play());
      etape = 'playing';
      let avant = v.currentTime, immobile = false;
      for (let s = 0; s < secondes && !fin && !erreur; ++s) {
        await new Promise(r => setTimeout(r, 1000));
        const bouge = v.currentTime > avant + 0.2;
        if (!bouge && !immobile) ici += 1;
        immobile = !bouge; avant = v.currentTime;
      }
    } catch (e) { ici += 1; details.push(`${nom}@${Math.round(position)}s: ${e.message} at ${etape}`); }
    if (fin || erreur) ici += 1;
    v.pause(); clearTimeout(attente);
    v.removeEventListener('waiting', enAttente); v.removeEventListener('playing', joue);
    v.removeEventListener('ended', finie); v.removeEventListener('error', enErreur);
    details.push(`${nom}@${Math.round(position)}s: ${ici}${fin ? ' ended' : ''}${erreur ? ' error' : ''} at ${v.currentTime.toFixed(1)}s`);
    arrets += ici;
  }
  v.removeAttribute('src'); v.load(); v.remove();
}
return JSON.stringify({ms: 0, arrets, details: details.join(', ')});
)JS";

constexpr const char* LECTURE = R"JS(
const [url] = JSON.parse(urls);
const t0 = performance.now();
try {
  const r = await fetch(url);
  const tampon = await r.arrayBuffer();
  const ms = performance.now() - t0;
  // The file's k-th 64-bit word is k times the golden ratio constant: every
  // byte has its place, checked at 4096 points spread over the whole file.
  if (tampon.byteLength !== 2 ** 30)
    return JSON.stringify({erreur: `read ${tampon.byteLength} bytes`});
  const mots = new BigUint64Array(tampon);
  for (let i = 0; i < 4096; ++i) {
    const k = Math.floor(i * (mots.length - 1) / 4095);
    if (mots[k] !== BigInt.asUintN(64, BigInt(k) * 0x9E3779B97F4A7C15n))
      return JSON.stringify({erreur: `wrong bytes at ${k * 8}`});
  }
  return JSON.stringify({ms});
} catch (e) { return JSON.stringify({erreur: String(e)}); }
)JS";

double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (!preparer_medias()) {
        std::fprintf(stderr, "cannot make the media with ffmpeg\n");
        return 1;
    }
    std::vector<fs::path> images;
    for (int i = 1; i <= IMAGES; ++i) {
        char nom[32];
        std::snprintf(nom, sizeof nom, "img_%03d.jpg", i);
        images.push_back(MEDIAS / "grille" / nom);
    }
    const fs::path video = MEDIAS / "film.mp4";
    const fs::path grand = MEDIAS / "grand.bin";
    if (!fs::exists(grand) || fs::file_size(grand) != (1ull << 30)) {
        // Varied bytes, so nothing on the way can take a shortcut.
        std::vector<std::uint64_t> bloc((4 << 20) / 8);
        std::ofstream out(grand, std::ios::binary);
        for (std::uint64_t i = 0; i < (1ull << 30) / (4 << 20); ++i) {
            for (std::size_t j = 0; j < bloc.size(); ++j)
                bloc[j] = (i * bloc.size() + j) * 0x9E3779B97F4A7C15ull;
            out.write(reinterpret_cast<const char*>(bloc.data()),
                      static_cast<std::streamsize>(bloc.size() * 8));
        }
    }
    for (const auto& p : images) vers_le_cache(p);
    vers_le_cache(video);
    vers_le_cache(grand);
    const fs::path page = MEDIAS / "page.html";
    std::ofstream(page) << "<!doctype html><meta charset=utf-8><style>#grille img{width:160px;"
                           "height:107px;margin:2px}</style><body><div id=grille></div>";
    const std::string adresse_page = "file://" + page.string();

    auto demarre = quorel::shell::AssetServer::start();
    if (!demarre) {
        std::fprintf(stderr, "%s\n", quorel::shell::describe(demarre.error()));
        return 1;
    }
    auto& serveur = **demarre;
    serveur.allow_directory(MEDIAS, true);
    // BENCH_ALLURE=<MiB/s>: another pace for what feeds a video (0: none).
    if (const char* a = std::getenv("BENCH_ALLURE"))
        serveur.pace_media(
            {.bytes_per_second = std::strtoull(a, nullptr, 10) << 20, .burst = 1 << 20});
    // BENCH_DETAIL=1: every answer of the server, to see what a path asks for.
    const auto origine = std::chrono::steady_clock::now();
    if (std::getenv("BENCH_DETAIL"))
        serveur.observe([origine](const quorel::shell::AssetServer::Access& a) {
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - origine)
                                  .count();
            std::fprintf(stderr, "    %8.0f ms %s %d %llu-%llu\n", ms, a.method.c_str(), a.status,
                         a.range ? static_cast<unsigned long long>(a.range->first) : 0ull,
                         a.range ? static_cast<unsigned long long>(a.range->second) : 0ull);
        });
    // BENCH_AUTRE_SERVEUR=<http://host:port/>: the "asset" side read from
    // another server instead, by file name, to tell ours from the web engine's
    // own ways with any HTTP source.
    const char* autre_serveur = std::getenv("BENCH_AUTRE_SERVEUR");
    auto urls = [&](const std::vector<fs::path>& chemins, bool par_assets) {
        Json liste = Json::array();
        for (const auto& p : chemins) {
            gchar* fichier = g_filename_to_uri(p.c_str(), nullptr, nullptr);
            liste.push_back(!par_assets     ? std::string(fichier)
                            : autre_serveur ? autre_serveur + p.filename().string()
                                            : serveur.url_for(p.string()));
            g_free(fichier);
        }
        return liste.dump();
    };

    // Each load has a time limit far above what either path takes here, so
    // that a path that stalls fails the bench instead of holding it.
    struct Mesure {
        const char* nom;
        const char* script;
        std::vector<fs::path> chemins;
        std::chrono::seconds delai;
        std::vector<double> assets, fichiers;
    } mesures[] = {
        {"grid", GRILLE, images, std::chrono::seconds(120), {}, {}},
        {"seek", RECHERCHES, {video}, std::chrono::seconds(300), {}, {}},
        {"fetch", LECTURE, {grand}, std::chrono::seconds(300), {}, {}},
    };
    double croissance = 0;
    bool ok = true;
    // BENCH_SEULEMENT=<grid|seek|fetch>: that figure alone.
    const char* seulement = std::getenv("BENCH_SEULEMENT");
    // BENCH_TOURS=<n>: another number of turns than the default.
    const char* tours_demandes = std::getenv("BENCH_TOURS");
    const int tours = tours_demandes ? std::max(1, std::atoi(tours_demandes)) : TOURS;
    for (int tour = 0; tour < tours; ++tour) {
        for (auto& m : mesures) {
            if (seulement && std::string(seulement) != m.nom) continue;
            for (bool par_assets : {tour % 2 == 0, tour % 2 != 0}) {
                std::optional<Echantillonneur> memoire;
                if (par_assets && m.script == LECTURE) memoire.emplace();
                Json r = lancer(serveur.certificate(), adresse_page, m.script,
                                urls(m.chemins, par_assets), m.delai);
                if (memoire) croissance = std::max(croissance, memoire->croissance_mib());
                if (!r.is_object() || !r.contains("ms")) {
                    std::fprintf(stderr, "%s %s: %s\n", m.nom, par_assets ? "asset" : "file",
                                 r.dump().c_str());
                    ok = false;
                    continue;
                }
                (par_assets ? m.assets : m.fichiers).push_back(r["ms"].get<double>());
                std::fprintf(stderr, "  %s %s: %.0f ms\n", m.nom, par_assets ? "asset" : "file",
                             r["ms"].get<double>());
            }
        }
    }
    // Playback on after seeks, for each codec: once per path, the file://
    // figure showing what the web engine does on its own.
    // BENCH_LECTURE_S=<s>: seconds of playback after each seek (30).
    const char* lecture_s = std::getenv("BENCH_LECTURE_S");
    const int secondes = lecture_s ? std::max(3, std::atoi(lecture_s)) : 30;
    std::optional<int> arrets;
    if (!seulement || std::string(seulement) == "stalls") {
        std::vector<fs::path> films = {video, MEDIAS / "film-vp9.webm", MEDIAS / "film-hevc.mp4"};
        // BENCH_FILMS=<name> ...: those files alone.
        if (const char* f = std::getenv("BENCH_FILMS")) {
            std::istringstream noms(f);
            const std::set<std::string> voulus{std::istream_iterator<std::string>(noms), {}};
            std::erase_if(
                films, [&](const fs::path& p) { return !voulus.contains(p.filename().string()); });
        }
        for (const fs::path& f : films) vers_le_cache(f);
        for (bool par_assets : {false, true}) {
            Json r = lancer(serveur.certificate(), adresse_page, ARRETS, urls(films, par_assets),
                            std::chrono::seconds(120 + secondes * 12 + 9 * 45), secondes);
            if (!r.is_object() || !r.contains("arrets")) {
                std::fprintf(stderr, "stalls %s: %s\n", par_assets ? "asset" : "file",
                             r.dump().c_str());
                ok = false;
                continue;
            }
            std::fprintf(stderr, "  stalls %s: %d (%s)\n", par_assets ? "asset" : "file",
                         r["arrets"].get<int>(), r["details"].get<std::string>().c_str());
            if (par_assets) arrets = r["arrets"].get<int>();
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench_asset: a load failed, no figure\n");
        return 1;
    }
    for (auto& m : mesures) {
        if (m.assets.empty()) continue;
        std::fprintf(stderr, "%s: asset %.0f ms, file %.0f ms (medians of %d)\n", m.nom,
                     mediane(m.assets), mediane(m.fichiers), tours);
        std::printf("%s_ratio_vs_file %.3f\n", m.nom, mediane(m.assets) / mediane(m.fichiers));
        if (m.script == LECTURE) std::printf("asset_memory_growth_mib %.1f\n", croissance);
    }
    if (arrets) std::printf("seek_playback_stalls %d\n", *arrets);
    return 0;
}
