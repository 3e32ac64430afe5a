// Start-up time and idle memory of the application, beside Debian's Chromium
// in app mode and beside a bare WebKitGTK window with the same settings (the
// floor: the same engine with nothing of ours), on the same local page,
// measured in the same run, in turns, medians of seven.
//   startup_ratio_vs_chromium     time from process start to the page's load event
//   memory_ratio_vs_chromium      PSS of the whole process tree once idle
//   startup_ratio_vs_bare_webkit  the same two against the bare window
//   memory_ratio_vs_bare_webkit
// The application is the shipped program linked again with only its
// addresses changed (page on the bench's port, no update endpoint): the
// shipped one itself goes to the hosted application.
//
// A program that is missing or never loads the page fails the bench: no
// figure is printed from a launch that did not happen.
//
// BENCH_PLANCHER="VAR=value ...": the bare window once more per turn with that
// environment, to see what the floor itself can give up (for example
// FENETRE_NUE_LIMITE_MIB=<n>, the engine's memory-pressure limit, the
// JavaScript engine's JSC_<option>=<value>, or FENETRE_NUE_CHARGER_AVANT=1,
// the load started before the window is shown).
// BENCH_DETAIL=1: each process's memory and the programs' own messages.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outils/processus.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Turns: start-up times swing by a tenth from one launch to the next here.
constexpr int TOURS = 7;

// The page both programs load: a little text and a script, as a small web
// application's shell would be; it reports its load event.
constexpr const char* PAGE = R"(<!doctype html><html lang=fr><meta charset=utf-8>
<title>Quorel</title><style>body{font:16px sans-serif;background:#151c26;color:#eee}</style>
<h1>Quorel</h1><p>Vos exports, sur votre bureau.</p>
<script>addEventListener("load", () => fetch("/charge", {method: "POST"}));</script>)";

struct Serveur {
    httplib::Server http;
    std::thread fil;
    int port = 0;
    std::mutex m;
    std::condition_variable cv;
    int charges = 0;
    explicit Serveur(int port_voulu) {
        http.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(PAGE, "text/html; charset=utf-8");
        });
        http.Post("/charge", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard l(m);
            ++charges;
            cv.notify_all();
            r.status = 204;
        });
        // The connections of a run just before leave the port in TIME_WAIT.
        http.set_socket_options([](int sock) {
            int oui = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
        });
        if (!http.bind_to_port("127.0.0.1", port_voulu)) {
            std::fprintf(stderr, "bench_demarrage: port %d is taken\n", port_voulu);
            std::exit(1);
        }
        port = port_voulu;
        fil = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~Serveur() {
        http.stop();
        fil.join();
    }
    bool attendre_charge(int deja, std::chrono::seconds delai) {
        std::unique_lock l(m);
        return cv.wait_for(l, delai, [&] { return charges > deja; });
    }
};

pid_t lancer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int nul = ::open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        if (!std::getenv("BENCH_DETAIL")) dup2(nul, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

double pss_mib(pid_t racine) {
    double ko = 0;
    for (pid_t pid : quorel::bench::arbre(racine)) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string ligne;
        double celui = 0;
        while (std::getline(f, ligne))
            if (ligne.starts_with("Pss:")) celui = std::atof(ligne.c_str() + 4);
        ko += celui;
        std::ifstream nom("/proc/" + std::to_string(pid) + "/comm");
        std::string n;
        std::getline(nom, n);
        if (std::getenv("BENCH_DETAIL"))
            std::fprintf(stderr, "  %-20s %6.1f MiB\n", n.c_str(), celui / 1024);
    }
    return ko / 1024.0;
}

struct Mesure {
    double demarrage_ms = 0;
    double memoire_mib = 0;
};

std::optional<Mesure> mesurer(Serveur& s, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}) {
    int deja;
    {
        std::lock_guard l(s.m);
        deja = s.charges;
    }
    const auto debut = Clock::now();
    pid_t pid = lancer(args, env);
    std::optional<Mesure> m;
    if (s.attendre_charge(deja, 60s)) {
        m.emplace();
        m->demarrage_ms = std::chrono::duration<double, std::milli>(Clock::now() - debut).count();
        std::this_thread::sleep_for(4s);  // idle
        m->memoire_mib = pss_mib(pid);
    } else {
        std::fprintf(stderr, "bench_demarrage: no load event from %s within 60 s\n",
                     args[0].c_str());
    }
    kill(-pid, SIGKILL);
    for (pid_t p : quorel::bench::arbre(pid)) kill(p, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(500ms);
    return m;
}

double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const std::string quorel = std::string(QUOREL_BIN_DIR) + "/../bench/outils/quorel-mesure";
    const std::string nue = std::string(QUOREL_BIN_DIR) + "/../bench/outils/fenetre-nue";
    const std::string chromium = "/usr/bin/chromium";
    for (const auto& programme : {quorel, nue, chromium})
        if (access(programme.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_demarrage: %s missing\n", programme.c_str());
            return 1;
        }
    Serveur serveur(QUOREL_BENCH_PORT_PAGE);
    const std::string adresse = "http://127.0.0.1:" + std::to_string(serveur.port) + "/";
    auto profil =
        std::filesystem::temp_directory_path() / ("bench-chromium-" + std::to_string(getpid()));
    struct Menage {
        std::filesystem::path d;
        ~Menage() { std::filesystem::remove_all(d); }
    } menage{profil};

    std::vector<std::string> options_plancher;
    if (const char* o = std::getenv("BENCH_PLANCHER")) {
        std::istringstream mots(o);
        for (std::string mot; mots >> mot;) options_plancher.push_back(mot);
    }
    std::vector<double> nous_t, nous_m, eux_t, eux_m, nue_t, nue_m, opt_t, opt_m;
    for (int tour = 0; tour < TOURS; ++tour) {
        // Each in turn first: the one launched first pays for what the system
        // caches for the other.
        std::optional<Mesure> a, n;
        if (tour % 2 == 0) {
            a = mesurer(serveur, {quorel});
            n = mesurer(serveur, {nue, adresse});
        } else {
            n = mesurer(serveur, {nue, adresse});
            a = mesurer(serveur, {quorel});
        }
        std::filesystem::remove_all(profil);
        auto b = mesurer(
            serveur, {chromium, "--app=" + adresse, "--no-sandbox", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update",
                      "--disable-sync", "--disable-quic", "--user-data-dir=" + profil.string()});
        if (!a || !n || !b) return 1;
        nous_t.push_back(a->demarrage_ms);
        nous_m.push_back(a->memoire_mib);
        nue_t.push_back(n->demarrage_ms);
        nue_m.push_back(n->memoire_mib);
        eux_t.push_back(b->demarrage_ms);
        eux_m.push_back(b->memoire_mib);
        std::fprintf(stderr,
                     "  turn %d: quorel %.0f ms %.1f MiB, bare %.0f ms %.1f MiB, chromium %.0f ms "
                     "%.1f MiB\n",
                     tour + 1, a->demarrage_ms, a->memoire_mib, n->demarrage_ms, n->memoire_mib,
                     b->demarrage_ms, b->memoire_mib);
        if (!options_plancher.empty()) {
            auto o = mesurer(serveur, {nue, adresse}, options_plancher);
            if (!o) return 1;
            opt_t.push_back(o->demarrage_ms);
            opt_m.push_back(o->memoire_mib);
            std::fprintf(stderr, "  turn %d: bare with options %.0f ms %.1f MiB\n", tour + 1,
                         o->demarrage_ms, o->memoire_mib);
        }
    }
    std::fprintf(stderr,
                 "quorel: %.0f ms, %.1f MiB; bare webkit: %.0f ms, %.1f MiB; chromium: %.0f ms, "
                 "%.0f MiB (medians of %d)\n",
                 mediane(nous_t), mediane(nous_m), mediane(nue_t), mediane(nue_m), mediane(eux_t),
                 mediane(eux_m), TOURS);
    std::printf("startup_ratio_vs_chromium %.3f\n", mediane(nous_t) / mediane(eux_t));
    std::printf("memory_ratio_vs_chromium %.3f\n", mediane(nous_m) / mediane(eux_m));
    std::printf("startup_ratio_vs_bare_webkit %.3f\n", mediane(nous_t) / mediane(nue_t));
    std::printf("memory_ratio_vs_bare_webkit %.3f\n", mediane(nous_m) / mediane(nue_m));
    if (!opt_t.empty()) {
        std::printf("floor_options_startup_ratio %.3f\n", mediane(opt_t) / mediane(nue_t));
        std::printf("floor_options_memory_ratio %.3f\n", mediane(opt_m) / mediane(nue_m));
    }
    return 0;
}
