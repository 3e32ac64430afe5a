/*
 * Finds the media tools, runs one as a child process while handing on its output line by line, and
 * makes random identifiers. executer blocks the calling thread, on which ligne and suivre also
 * run: it forks, gives the pid to suivre, reads the pipe until it ends, calls suivre(0) and only
 * then reaps. A failed launch comes back as an error, whereas a tool that ran and failed comes
 * back as a Fin, which the caller must inspect.
 */
#include "outil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorel::moteur {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> chemin_outil(const char* variable, const char* nom) {
    // Taken as given, with no look at the disk: a wrong path shows up later, as exit status 127 in
    // executer. An empty variable counts as unset.
    if (const char* v = std::getenv(variable); v && *v) return fs::path(v);
    const char* chemins = std::getenv("PATH");
    std::string_view reste = chemins ? chemins : "/usr/local/bin:/usr/bin:/bin";
    while (!reste.empty()) {
        auto fin = reste.find(':');
        std::string_view dossier = reste.substr(0, fin);
        reste = fin == std::string_view::npos ? std::string_view{} : reste.substr(fin + 1);
        // An empty entry, as in "/usr/bin::/bin", would by Unix custom mean the current directory;
        // it is passed over.
        if (dossier.empty()) continue;
        fs::path candidat = fs::path(dossier) / nom;
        if (access(candidat.c_str(), X_OK) == 0) return candidat;
    }
    return std::unexpected(std::string("Outil introuvable : ") + nom + ".");
}

std::expected<Fin, std::string> executer(const fs::path& programme,
                                         const std::vector<std::string>& arguments,
                                         const std::function<void(std::string_view)>& ligne,
                                         const std::function<bool(pid_t)>& suivre) {
    // Everything the child needs is built before fork: between fork and exec a
    // multi-threaded process may only make async-signal-safe calls.
    std::vector<std::string> textes;
    textes.push_back(programme.string());
    textes.insert(textes.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into textes, which must not change from here to execv.
    for (auto& t : textes) argv.push_back(t.data());
    argv.push_back(nullptr);

    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0)
        return std::unexpected(std::string("Impossible de lancer l’outil (") +
                               std::strerror(errno) + ").");
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t moi = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since close may overwrite errno.
        int e = errno;
        close(tube[0]);
        close(tube[1]);
        if (nul >= 0) close(nul);
        return std::unexpected(std::string("Impossible de lancer l’outil (") + std::strerror(e) +
                               ").");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != moi) _exit(127);  // the engine died before prctl took hold
        // The signal mask and ignored signals both survive exec. main blocks SIGTERM and ignores
        // SIGPIPE, so without these resets the tool would start that way too.
        sigset_t aucun;
        sigemptyset(&aucun);
        sigprocmask(SIG_SETMASK, &aucun, nullptr);
        struct sigaction defaut {};
        defaut.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &defaut, nullptr);
        if (nul >= 0) dup2(nul, 0);
        dup2(tube[1], 1);
        dup2(tube[1], 2);
        // The listening socket and every other descriptor stay with the engine.
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With this end left open in the engine, read would never report the end of the output.
    close(tube[1]);
    if (nul >= 0) close(nul);
    // A child killed here still goes through the read loop and waitpid below, so it leaves no
    // zombie.
    if (!suivre(pid)) kill(pid, SIGKILL);

    std::string tampon;
    std::array<char, 4096> bloc;
    for (;;) {
        ssize_t n = read(tube[0], bloc.data(), bloc.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        tampon.append(bloc.data(), static_cast<std::size_t>(n));
        std::size_t debut = 0;
        for (std::size_t i = 0; i < tampon.size(); ++i) {
            if (tampon[i] == '\n' || tampon[i] == '\r') {
                // Both \r and \n end a line, and empty lines are dropped: "ab\r\ncd" gives "ab"
                // once, and "cd" waits in tampon for the next read. The view is valid only during
                // the call, as tampon is erased afterwards.
                if (i > debut) ligne(std::string_view(tampon).substr(debut, i - debut));
                debut = i + 1;
            }
        }
        tampon.erase(0, debut);
    }
    if (!tampon.empty()) ligne(tampon);
    close(tube[0]);

    // Forgotten before it is reaped, so a cancel can never hit a recycled pid.
    suivre(0);
    int statut = 0;
    while (waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
    }
    Fin fin;
    if (WIFSIGNALED(statut)) {
        fin.tue = true;
    } else if (WIFEXITED(statut)) {
        fin.code = WEXITSTATUS(statut);
        // The child's own _exit(127) after a failed execv arrives here.
        if (fin.code == 127)
            return std::unexpected("Impossible de lancer " + programme.filename().string() + ".");
    }
    return fin;
}

std::string hex_aleatoire(std::size_t octets) {
    std::vector<unsigned char> brut(octets);
    std::size_t lus = 0;
    while (lus < octets) {
        ssize_t n = getrandom(brut.data() + lus, octets - lus, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness: a guessable token is worse than no engine
        }
        lus += static_cast<std::size_t>(n);
    }
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string texte;
    for (unsigned char c : brut) {
        texte += chiffres[c >> 4];
        texte += chiffres[c & 15];
    }
    return texte;
}

std::string uuid_aleatoire() {
    std::string h = hex_aleatoire(16);
    h[12] = '4';
    // The digit's low two bits pick the variant, keeping them random: 6 & 3 = 2 gives a, and f
    // (15) & 3 = 3 gives b.
    h[16] = "89ab"[std::strtoul(h.substr(16, 1).c_str(), nullptr, 16) & 3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

}  // namespace quorel::moteur
