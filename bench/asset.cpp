// Throughput and memory of the asset server on a 1 GiB file.
//
// The client is a real page in a WebKitGTK view that fetches the file through
// its asset URL and reads the whole body stream, as the hosted application
// would; the reference is reading the same file from the page cache in this
// process, in the same run. A libcurl client over HTTPS is measured too, to
// show the server's own share apart from the web view's.
//
//   asset_throughput_ratio      page fetch over page-cache read (higher is better)
//   asset_memory_growth_mib     peak PSS growth of this process (the server's) while serving
//   asset_curl_throughput_ratio libcurl over HTTPS over page-cache read
#include <curl/curl.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_server.h"
#include "shell/json.h"
#include "support/script_async.h"
#include "support/vue_essai.h"

namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t TAILLE = 1ull << 30;

long pss_kib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string ligne;
    while (std::getline(in, ligne))
        if (ligne.rfind("Pss:", 0) == 0) return std::stol(ligne.substr(4));
    return 0;
}

// Samples this process's PSS until stopped; keeps the peak.
class Echantillonneur {
  public:
    Echantillonneur() : base_(pss_kib()), pic_(base_) {
        fil_ = std::thread([this] {
            while (!fin_) {
                pic_ = std::max(pic_.load(), pss_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

double lecture_brute(const fs::path& p) {
    std::vector<char> tampon(1 << 20);
    int fd = open(p.c_str(), O_RDONLY);
    auto t0 = Horloge::now();
    std::uint64_t total = 0;
    ssize_t n;
    while ((n = read(fd, tampon.data(), tampon.size())) > 0) total += static_cast<std::uint64_t>(n);
    auto t = std::chrono::duration<double>(Horloge::now() - t0).count();
    close(fd);
    return static_cast<double>(total) / t;
}

double lecture_curl(const quorel::shell::AssetServer& s, const std::string& url) {
    CURL* c = curl_easy_init();
    curl_blob blob{const_cast<char*>(s.certificate_pem().data()), s.certificate_pem().size(),
                   CURL_BLOB_COPY};
    std::uint64_t total = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void* p) {
            *static_cast<std::uint64_t*>(p) += n;
            return n;
        });
    auto t0 = Horloge::now();
    CURLcode code = curl_easy_perform(c);
    auto t = std::chrono::duration<double>(Horloge::now() - t0).count();
    curl_easy_cleanup(c);
    if (code != CURLE_OK || total != TAILLE) return 0;
    return static_cast<double>(total) / t;
}

constexpr const char* SCRIPT = R"JS(
const t0 = performance.now();
const r = await fetch(url);
const lecteur = r.body.getReader();
let total = 0;
for (;;) { const {done, value} = await lecteur.read(); if (done) break; total += value.byteLength; }
return JSON.stringify({status: r.status, total, ms: performance.now() - t0});
)JS";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    char modele[] = "/tmp/quorel-bench-XXXXXX";
    const fs::path dossier = mkdtemp(modele);
    const fs::path fichier = dossier / "grand.mp4";
    {
        // Varied bytes, so nothing on the way can take a shortcut.
        std::vector<std::uint64_t> bloc((4 << 20) / 8);
        std::ofstream out(fichier, std::ios::binary);
        for (std::uint64_t i = 0; i < TAILLE / (4 << 20); ++i) {
            for (std::size_t j = 0; j < bloc.size(); ++j)
                bloc[j] = (i * bloc.size() + j) * 0x9E3779B97F4A7C15ull;
            out.write(reinterpret_cast<const char*>(bloc.data()),
                      static_cast<std::streamsize>(bloc.size() * 8));
        }
    }
    lecture_brute(fichier);  // into the page cache
    const double brut = lecture_brute(fichier);

    auto demarre = quorel::shell::AssetServer::start();
    if (!demarre) {
        std::fprintf(stderr, "%s\n", demarre.error().c_str());
        return 1;
    }
    auto& serveur = **demarre;
    serveur.allow_directory(dossier, true);
    const std::string url = serveur.url_for(fichier.string());

    quorel::test::VueEssai page_banc(serveur.certificate());
    WebKitWebView* vue = page_banc.vue();
    // An https page of the same origin as the files would be the simplest;
    // about:blank with a base is enough for fetch with CORS.
    webkit_web_view_load_html(vue, "<body>banc</body>", "http://127.0.0.1/");
    while (!page_banc.chargee()) g_main_context_iteration(nullptr, TRUE);

    struct Resultat {
        bool fini = false;
        std::string json;
    } resultat;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "url", "s", url.c_str());
    Echantillonneur memoire;
    quorel::test::lancer_script(vue, SCRIPT, g_variant_dict_end(&args), [&](auto r) {
        resultat.json = r ? r->value_or("null") : "{\"erreur\":1}";
        resultat.fini = true;
    });
    while (!resultat.fini) g_main_context_iteration(nullptr, TRUE);
    const double croissance = memoire.croissance_mib();

    auto j = quorel::shell::Json::parse(resultat.json, nullptr, false);
    double page = 0;
    if (j.is_object() && j.value("status", 0) == 200 && j.value("total", 0ull) == TAILLE)
        page = static_cast<double>(TAILLE) / (j["ms"].get<double>() / 1000.0);
    const double curl = lecture_curl(serveur, url);

    std::printf("asset_throughput_ratio %.3f\n", page / brut);
    std::printf("asset_memory_growth_mib %.1f\n", croissance);
    std::printf("asset_curl_throughput_ratio %.3f\n", curl / brut);
    std::fprintf(stderr, "raw %.0f MB/s, page %.0f MB/s, curl %.0f MB/s\n", brut / 1e6, page / 1e6,
                 curl / 1e6);

    fs::remove_all(dossier);
    return page > 0 ? 0 : 1;
}
