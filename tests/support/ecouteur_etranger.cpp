/*
 * Runs a listener in a forked child under another uid and learns what happens there from single
 * letters sent over a pipe. The child handles one connection at a time and loops until it is
 * killed. The parent keeps running totals, updated only when a counter is asked for, so the
 * letters wait in the pipe until then.
 */
#include "ecouteur_etranger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace quorel::test {

namespace {

// In the forked child: only async-signal-safe calls. Reports 'p' once
// listening, then per accepted connection 'c' at once, 'o' if a byte arrives
// within half a second, and 'f' when done with it; exits on failure.
[[noreturn]] void ecouter(int tube, std::uint16_t port, const char* adresse, bool v6seulement,
                          uid_t uid) {
    // Groups and gid go before the uid: once setuid has dropped root, the process may no longer
    // change them. The uid's number serves as the gid too.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const bool v6 = std::strchr(adresse, ':') != nullptr;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) ::_exit(3);
    int oui = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
    int lie = -1;
    if (v6) {
        // Set both ways, so the system's default does not decide; with 0, a listener on "::" takes
        // IPv4 connections as well.
        int seul = v6seulement ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &seul, sizeof seul);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, adresse, &a.sin6_addr);
        lie = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, adresse, &a.sin_addr);
        lie = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (lie != 0 || ::listen(fd, 16) != 0) ::_exit(4);
    (void)!::write(tube, "p", 1);
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        (void)!::write(tube, "c", 1);
        pollfd p{c, POLLIN, 0};
        char octet = 0;
        // A peer that closes without sending also wakes poll, but read then gives 0 and no 'o' is
        // sent.
        if (::poll(&p, 1, 500) == 1 && ::read(c, &octet, 1) == 1) (void)!::write(tube, "o", 1);
        (void)!::write(tube, "f", 1);
        ::close(c);
    }
}

}  // namespace

EcouteurEtranger::EcouteurEtranger(std::uint16_t port, const std::string& adresse, bool v6seulement,
                                   uid_t uid) {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(tube[0]);
        ecouter(tube[1], port, adresse.c_str(), v6seulement, uid);
    }
    ::close(tube[1]);
    tube_ = tube[0];
    pollfd p{tube_, POLLIN, 0};
    char c = 0;
    // A child that exits before 'p' closes the pipe: poll wakes, read gives 0 and the wait ends
    // without its full five seconds.
    pret_ = ::poll(&p, 1, 5000) == 1 && ::read(tube_, &c, 1) == 1 && c == 'p';
}

EcouteurEtranger::~EcouteurEtranger() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (tube_ >= 0) ::close(tube_);
}

// With 0 it takes what is already in the pipe; with a positive wait it stops as soon as the
// finished connections match the accepted ones. Letters "cofcf" add 2 accepted, 2 finished and 1
// with bytes.
void EcouteurEtranger::lire_rapports(int attente_ms) {
    char bloc[64];
    for (;;) {
        pollfd p{tube_, POLLIN, 0};
        if (::poll(&p, 1, attente_ms) != 1) break;
        ssize_t n = ::read(tube_, bloc, sizeof bloc);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            connexions_ += bloc[i] == 'c';
            connexions_finies_ += bloc[i] == 'f';
            connexions_avec_octets_ += bloc[i] == 'o';
        }
        if (attente_ms > 0 && connexions_finies_ == connexions_) break;
    }
}

int EcouteurEtranger::connexions() {
    lire_rapports(0);
    return connexions_;
}

int EcouteurEtranger::connexions_avec_octets() {
    lire_rapports(0);
    // 'o' precedes its 'f', so equal totals mean that no byte report is pending. A round that
    // finishes no connection ends the wait.
    while (connexions_finies_ < connexions_) {
        const int avant = connexions_finies_;
        lire_rapports(2000);
        if (connexions_finies_ == avant) break;
    }
    return connexions_avec_octets_;
}

}  // namespace quorel::test
