#include "listener.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cstring>

#include "expected.h"
#include "sock_diag.h"

namespace quorel::shell {

// The kernel's socket diagnostics rather than /proc/net/tcp: the kernel
// filters on the listening state itself, and the answer carries the
// IPV6_V6ONLY flag, without which a dual-stack listener cannot be told from
// one that never sees 127.0.0.1.

namespace {

constexpr std::uint32_t TCP_LISTEN_STATE = 10;  // TCP_LISTEN in the kernel's numbering

// Whether a listener bound to this local address takes connections to
// 127.0.0.1.
bool reaches_loopback(const inet_diag_msg& msg, bool v6only) {
    if (msg.idiag_family == AF_INET) {
        const std::uint32_t address = ntohl(msg.id.idiag_src[0]);
        return address == INADDR_LOOPBACK || address == INADDR_ANY;
    }
    in6_addr address;
    std::memcpy(&address, msg.id.idiag_src, sizeof address);
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) return !v6only;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        std::uint32_t v4;
        std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
        return ntohl(v4) == INADDR_LOOPBACK || ntohl(v4) == INADDR_ANY;
    }
    return false;
}

bool v6only_of(const nlmsghdr& header, const inet_diag_msg& msg) {
    int left = static_cast<int>(header.nlmsg_len) - NLMSG_LENGTH(sizeof msg);
    for (auto* attribute = reinterpret_cast<const rtattr*>(&msg + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY &&
            RTA_PAYLOAD(attribute) >= sizeof(std::uint8_t))
            return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
    }
    return false;
}

// The listening TCP sockets of one address family.
std::expected<LoopbackListener, int> listeners(int family, std::uint16_t port, uid_t uid) {
    auto found = LoopbackListener::none;
    auto listed = dump_tcp_sockets(
        family, 1U << TCP_LISTEN_STATE, [&](const nlmsghdr& header, const inet_diag_msg& msg) {
            if (ntohs(msg.id.idiag_sport) != port ||
                !reaches_loopback(msg, family == AF_INET6 && v6only_of(header, msg)))
                return true;
            if (msg.idiag_uid != uid) {
                found = LoopbackListener::foreign;
                return false;
            }
            found = LoopbackListener::ours;
            return true;
        });
    QUOREL_TRY(listed);
    return found;
}

}  // namespace

std::expected<LoopbackListener, int> loopback_listener(std::uint16_t port, uid_t uid) {
    auto v4 = listeners(AF_INET, port, uid);
    if (!v4 || *v4 == LoopbackListener::foreign) return v4;
    auto v6 = listeners(AF_INET6, port, uid);
    // A host without IPv6 has no IPv6 listener either.
    if (!v6 && v6.error() == EAFNOSUPPORT) return v4;
    if (!v6 || *v6 != LoopbackListener::none) return v6;
    return v4;
}

}  // namespace quorel::shell
