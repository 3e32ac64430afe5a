/*
 * Opens TCP sockets on the IPv4 loopback address, one side listening and the other connecting,
 * both from the same address helper. The listener stores its descriptor and port only once bind,
 * listen and getsockname have all succeeded. A failure before that closes the socket and leaves
 * the members at their defaults.
 */
#include "support/boucle_locale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorel::test {

namespace {

sockaddr_in boucle(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

EcouteLocale::EcouteLocale(std::uint16_t port, int file_attente) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a = boucle(port);
    socklen_t taille = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, file_attente) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &taille) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    // getsockname has overwritten `a`, so with port 0 this is the port the kernel picked.
    port_ = ntohs(a.sin_port);
}

EcouteLocale::~EcouteLocale() {
    if (fd_ >= 0) ::close(fd_);
}

int connecter_local(std::uint16_t port) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return -1;
    const sockaddr_in a = boucle(port);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        return -1;
    }
    return c;
}

}  // namespace quorel::test
