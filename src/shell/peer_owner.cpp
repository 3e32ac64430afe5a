/*
 * Finds which user owns the other end of a TCP connection. Both ends, read from a descriptor or
 * given as text, become TcpEnd values, and tcp_socket_owner is asked with the peer's end first.
 * Swapping the two would ask about our own socket instead.
 */
#include "peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "sock_diag.h"

namespace quorel::shell {

namespace {

std::optional<TcpEnd> end_of(const sockaddr_storage& address) {
    TcpEnd end;
    end.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        // The address stays in network byte order, but the port is converted to host order: bytes
        // 1F 90 become 8080.
        end.address[0] = v4.sin_addr.s_addr;
        end.port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.address.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
        end.port = ntohs(v6.sin6_port);
    } else {
        return std::nullopt;
    }
    return end;
}

}  // namespace

PeerOwnerAnswer ask_loopback_peer_owner(int fd) {
    sockaddr_storage ours{}, theirs{};
    socklen_t n = sizeof ours, m = sizeof theirs;
    // getpeername fails on a socket that is not connected, so such a descriptor gives no owner.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &n) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &m) != 0)
        return std::nullopt;
    const auto self = end_of(ours);
    const auto peer = end_of(theirs);
    if (!self || !peer) return std::nullopt;
    // The peer's own socket: its local end is our remote end.
    return tcp_socket_owner(*peer, *self);
}

std::optional<uid_t> loopback_peer_owner(int fd) {
    // A lookup without an answer and an answer without an owner both become nullopt here;
    // ask_loopback_peer_owner returns the answer unflattened.
    return ask_loopback_peer_owner(fd).value_or(std::nullopt);
}

std::optional<uid_t> loopback_peer_owner(std::string_view peer_address, int peer_port,
                                         std::string_view our_address, int our_port) {
    const auto peer = tcp_end(peer_address, peer_port);
    const auto self = tcp_end(our_address, our_port);
    if (!peer || !self) return std::nullopt;
    return tcp_socket_owner(*peer, *self).value_or(std::nullopt);
}

}  // namespace quorel::shell
