/*
 * Forks a bash child that opens idle TCP connections, then turns into a sleep that keeps them
 * open. The constructor blocks on a pipe until the child prints its word or ends, and the
 * destructor kills the child and reaps it. A separate helper runs one shell command under the same
 * changed identity.
 */
#include "support/connexions_inactives.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorel::test {

namespace {

std::vector<std::string> sous_autre_utilisateur(std::vector<std::string> commande) {
    std::vector<std::string> tout{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups"};
    tout.insert(tout.end(), commande.begin(), commande.end());
    return tout;
}

}  // namespace

ConnexionsInactives::ConnexionsInactives(std::uint16_t port, int nombre, bool autre_utilisateur) {
    // Bash opens TCP connections by itself; `exec sleep` keeps them open.
    const std::string script = "for i in $(seq " + std::to_string(nombre) +
                               "); do exec {c}<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                               " || exit 1; done; echo pret; exec sleep 120";
    std::vector<std::string> args{"/bin/bash", "-c", script};
    if (autre_utilisateur) args = sous_autre_utilisateur(std::move(args));
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own lets the destructor's kill(-pid_) reach whatever the script
        // has started too.
        setpgid(0, 0);
        dup2(tube[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that exits early gives end of file, so the read
    // below returns 0 instead of blocking.
    close(tube[1]);
    char ligne[16] = {};
    ssize_t lu = pid_ > 0 ? read(tube[0], ligne, sizeof ligne - 1) : -1;
    close(tube[0]);
    ouvertes_ = lu > 0 && std::string(ligne).starts_with("pret");
}

ConnexionsInactives::~ConnexionsInactives() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int en_autre_utilisateur(const char* commande) {
    if (geteuid() != 0) return -1;
    // `commande` lands between single quotes, so it must not contain one.
    const std::string ligne =
        "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '" +
        std::string(commande) + "'";
    const int statut = std::system(ligne.c_str());
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

}  // namespace quorel::test
