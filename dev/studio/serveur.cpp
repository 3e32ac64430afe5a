// quorel-studio: serves the development Studio page of the hosted
// application on 127.0.0.1, so that the development build's main window
// (which opens http://localhost:8081/) has a page to show.
//
//   quorel-studio --port 8081 --root dev/studio [--parcours <parcours.json>]
//
// Only files of the page's own kinds are served, never anything outside the
// root, and nothing is cached: an edited page shows on the next reload.
//
// With --parcours, the page plays a user's journey by itself (parcours.js):
// it reads the given file at /parcours.json, reports each step with
// POST /parcours/etape (written on standard output as "parcours <step>"),
// and at some steps (its results shown, a long job at work) waits at
// GET /parcours/suite until whoever drives it (a test, `./run demo`) has
// looked and sends POST /parcours/suite.
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Options {
    int port = 8081;
    fs::path racine;
    std::optional<fs::path> parcours;
};

constexpr std::string_view USAGE =
    "usage : quorel-studio --port <port> --root <dossier> [--parcours <fichier.json>]\n";

std::optional<Options> lire_options(int argc, char** argv) {
    Options o;
    bool racine = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view valeur = argv[++i];
        if (arg == "--port") {
            auto [fin, err] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), o.port);
            if (err != std::errc{} || fin != valeur.data() + valeur.size() || o.port < 1 ||
                o.port > 65535)
                return std::nullopt;
        } else if (arg == "--root") {
            o.racine = valeur;
            racine = true;
        } else if (arg == "--parcours") {
            o.parcours = valeur;
        } else {
            return std::nullopt;
        }
    }
    if (!racine) return std::nullopt;
    return o;
}

// The kinds of file a page is made of. Anything else in the folder (this
// server's own source, its build file) is not part of the page.
std::optional<std::string_view> type_de(const fs::path& chemin) {
    const std::string ext = chemin.extension().string();
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".webp") return "image/webp";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    return std::nullopt;
}

std::optional<std::string> lire(const fs::path& fichier) {
    std::ifstream in(fichier, std::ios::binary);
    std::ostringstream contenu;
    contenu << in.rdbuf();
    if (!in) return std::nullopt;
    return contenu.str();
}

// The file that a request path names inside the root, or nothing when it
// names none. Symbolic links are resolved before the containment test.
std::optional<fs::path> fichier_demande(const fs::path& racine, std::string chemin) {
    if (chemin.empty() || chemin.front() != '/' || chemin.find('\0') != std::string::npos ||
        chemin.find('\\') != std::string::npos)
        return std::nullopt;
    if (chemin.back() == '/') chemin += "index.html";
    const fs::path relatif = fs::path(chemin).relative_path();
    for (const auto& composant : relatif)
        if (composant == "..") return std::nullopt;
    std::error_code ec;
    const fs::path reel = fs::canonical(racine / relatif, ec);
    if (ec || !fs::is_regular_file(reel, ec)) return std::nullopt;
    const auto [r, p] = std::mismatch(racine.begin(), racine.end(), reel.begin(), reel.end());
    if (r != racine.end()) return std::nullopt;
    return reel;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = lire_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }
    std::error_code ec;
    const fs::path racine = fs::canonical(options->racine, ec);
    if (ec || !fs::is_directory(racine)) {
        std::cerr << "quorel-studio : dossier introuvable : " << options->racine.string() << "\n";
        return 1;
    }

    // Ctrl-C and SIGTERM are taken by a thread of their own, which stops the
    // server cleanly; the server's threads never see them.
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

    httplib::Server serveur;
    // The library's default also sets SO_REUSEPORT, which would let a second
    // server share the port silently; a port in use must be an error here.
    serveur.set_socket_options([](socket_t fd) {
        int un = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    });
    const auto servir = [&racine](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        const auto fichier = fichier_demande(racine, req.path);
        const auto type = fichier ? type_de(*fichier) : std::nullopt;
        if (!type) {
            res.status = 404;
            res.set_content("Introuvable.\n", "text/plain; charset=utf-8");
            return;
        }
        const auto contenu = lire(*fichier);
        if (!contenu) {
            res.status = 500;
            res.set_content("Lecture impossible.\n", "text/plain; charset=utf-8");
            return;
        }
        res.set_content(*contenu, std::string(*type));
    };
    std::string parcours;
    if (options->parcours) {
        const auto contenu = lire(*options->parcours);
        if (!contenu) {
            std::cerr << "quorel-studio : parcours illisible : " << options->parcours->string()
                      << "\n";
            return 1;
        }
        parcours = *contenu;
    }
    std::mutex verrou;
    bool suite = false;
    serveur.Get("/parcours.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (parcours.empty()) {
            res.status = 404;
            res.set_content("Aucun parcours.\n", "text/plain; charset=utf-8");
            return;
        }
        res.set_content(parcours, "application/json");
    });
    serveur.Post("/parcours/etape", [&](const httplib::Request& req, httplib::Response& res) {
        std::string ligne = req.body.substr(0, 2000);
        std::replace(ligne.begin(), ligne.end(), '\n', ' ');
        {
            std::lock_guard l(verrou);
            std::cout << "parcours " << ligne << std::endl;
        }
        res.status = 204;
    });
    serveur.Get("/parcours/suite", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        std::lock_guard l(verrou);
        // Each go-ahead is taken once: the page waits at several steps.
        res.set_content(suite ? "oui" : "non", "text/plain; charset=utf-8");
        suite = false;
    });
    serveur.Post("/parcours/suite", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard l(verrou);
        suite = true;
        res.status = 204;
    });
    serveur.Get(".*", servir);

    if (!serveur.bind_to_port("127.0.0.1", options->port)) {
        std::cerr << "quorel-studio : le port " << options->port
                  << " de 127.0.0.1 est déjà pris ou refusé\n";
        return 1;
    }
    std::cout << "Studio de développement : http://localhost:" << options->port << "/ (dossier "
              << racine.string() << ")" << std::endl;

    std::thread arret([&serveur, signaux] {
        int recu = 0;
        sigwait(&signaux, &recu);
        serveur.stop();
    });
    const bool ok = serveur.listen_after_bind();
    // listen_after_bind only returns once stop() ran, or on a failure: in
    // the latter case wake the signal thread so that it can be joined.
    if (!ok) pthread_kill(arret.native_handle(), SIGTERM);
    arret.join();
    return ok ? 0 : 1;
}
