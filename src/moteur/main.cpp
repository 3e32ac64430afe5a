// quorel-media, the media engine.
//
//   quorel-media ui [--no-open] [--port N]
//
// Serves its page and API on 127.0.0.1:N (8765 by default) until it receives
// SIGTERM or SIGINT, or until the process named in QUOREL_PARENT_PID is gone.
// Stopped that way, it cancels its jobs, removes the partial files they were
// writing, and ends with status 1, as a terminated engine does.
// Tools: QUOREL_FFMPEG and QUOREL_FFPROBE, else ffmpeg and ffprobe on PATH.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "api.h"
#include "outil.h"
#include "serveur.h"

namespace {

using namespace quorel::moteur;

std::optional<long> entier(std::string_view texte, long min, long max) {
    long n = 0;
    auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    if (ec != std::errc{} || fin != texte.data() + texte.size() || n < min || n > max)
        return std::nullopt;
    return n;
}

// A zombie counts as gone: its parent may simply not have reaped it yet.
bool vivant(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ligne;
    if (stat && std::getline(stat, ligne)) {
        auto parenthese = ligne.rfind(')');
        if (parenthese != std::string::npos && parenthese + 2 < ligne.size()) {
            char etat = ligne[parenthese + 2];
            return etat != 'Z' && etat != 'X';
        }
        return true;
    }
    return kill(pid, 0) == 0 || errno == EPERM;
}

int usage() {
    std::fputs("usage : quorel-media ui [--no-open] [--port N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 8765;
    if (argc < 2 || std::string_view(argv[1]) != "ui") return usage();
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--no-open") continue;  // this engine never opens a browser anyway
        if (a == "--port" && i + 1 < argc) {
            auto n = entier(argv[++i], 1, 65535);
            if (!n) return usage();
            port = static_cast<int>(*n);
            continue;
        }
        return usage();
    }
    std::optional<pid_t> parent;
    if (const char* v = std::getenv("QUOREL_PARENT_PID"); v && *v)
        if (auto n = entier(v, 1, 1L << 30)) parent = static_cast<pid_t>(*n);

    // Descriptors 0 to 2 must be taken before any pipe is made: a tool's pipe
    // landing on 0, 1 or 2 would be clobbered when the child sets its own up.
    for (int fd = open("/dev/null", O_RDWR); fd >= 0 && fd <= 2; fd = open("/dev/null", O_RDWR)) {
    }
    // Signals are taken by the main thread alone, with sigtimedwait below;
    // every thread created from here on inherits the mask.
    sigset_t arrets;
    sigemptyset(&arrets);
    sigaddset(&arrets, SIGTERM);
    sigaddset(&arrets, SIGINT);
    sigaddset(&arrets, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &arrets, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Catalogue catalogue;
    Taches taches(
        Outils{chemin_outil("QUOREL_FFMPEG", "ffmpeg"), chemin_outil("QUOREL_FFPROBE", "ffprobe")});
    Contexte contexte{hex_aleatoire(16), destination_proposee(), catalogue, taches};
    ServeurMoteur serveur;
    // The library's default adds SO_REUSEPORT, which would let a second engine
    // share the port and split the connections between two tokens.
    int socket_ecoute = -1;
    serveur.set_socket_options([&socket_ecoute](int fd) {
        int oui = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
        socket_ecoute = fd;
    });
    // Answers go out at once: without this, a reused connection waits on the
    // delayed ACK for every reply.
    serveur.set_tcp_nodelay(true);
    installer_api(serveur, contexte);
    if (!serveur.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "quorel-media : le port %d est indisponible sur 127.0.0.1.\n", port);
        taches.arreter();
        return 1;
    }
    // The library listens with a backlog of 5; a page following several jobs
    // at once would see connections dropped and retried.
    if (socket_ecoute >= 0) ::listen(socket_ecoute, 128);
    std::atomic<bool> ecoute_finie{false};
    std::thread ecoute([&] {
        serveur.listen_after_bind();
        ecoute_finie = true;
    });

    const timespec demi_seconde{0, 500'000'000};
    for (;;) {
        if (sigtimedwait(&arrets, nullptr, &demi_seconde) > 0) break;
        if (parent && !vivant(*parent)) break;
        if (ecoute_finie) break;
    }

    // The tools first, so nothing outlives the engine; then the server. stop()
    // does nothing before the listener runs, hence the loop.
    taches.arreter();
    while (!ecoute_finie) {
        serveur.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ecoute.join();
    return 1;
}
