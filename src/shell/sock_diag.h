#pragma once
// Questions about TCP sockets put to the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG). The answers are binary and exact: no text of
// /proc/net/tcp to read and scan, and an exact question costs the same however
// many sockets the machine holds. Pure: no GLib, no GTK, so that the media
// engine links it as well.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

namespace quorel::shell {

// One end of a TCP connection.
struct TcpEnd {
    int family = 0;                          // AF_INET or AF_INET6
    std::array<std::uint32_t, 4> address{};  // as inet_diag holds it: network byte order
    std::uint16_t port = 0;                  // host byte order

    bool operator==(const TcpEnd&) const = default;
};

// "127.0.0.1" or "::1" and a port; nothing for any other text or a port out of
// range.
std::optional<TcpEnd> tcp_end(std::string_view address, int port);

// The end as the kernel files the connection: an IPv4 address written as an
// IPv6 one (::ffff:a.b.c.d, what a dual-stack socket sees of an IPv4 peer)
// is the IPv4 address; any other end is unchanged.
TcpEnd as_filed(const TcpEnd& end);

// The uid owning the socket whose own end is `self` and whose peer is `peer`,
// or nothing when the kernel lists no such socket. Fails with an errno value
// when the kernel cannot be asked at all (no socket diagnostics, or refused).
std::expected<std::optional<uid_t>, int> tcp_socket_owner(const TcpEnd& self, const TcpEnd& peer);

// One answer of a dump: its netlink header (for the attributes that follow)
// and the socket's description. Returning false ends the dump early.
using DiagVisitor = std::function<bool(const nlmsghdr&, const inet_diag_msg&)>;

// One datagram of the kernel's answer, as read from the socket (aligned for
// nlmsghdr): each socket description in it goes to `visit`; `messages` counts
// the messages read so far. `done` once the kernel says so, the visitor ends
// it, or a single answer (not `dump`) is read; the kernel's error, or EPROTO
// for an error message too short to hold one. Pure, over bytes only.
enum class DiagRead { more, done };
std::expected<DiagRead, int> read_diag_datagram(const void* datagram, std::size_t size, bool dump,
                                                int& messages, const DiagVisitor& visit);

// Lists the TCP sockets of `family` whose state is in `states` (a bit per
// TCP state). Fails with an errno value when the diagnostics cannot be read.
std::expected<void, int> dump_tcp_sockets(int family, std::uint32_t states,
                                          const DiagVisitor& visit);

}  // namespace quorel::shell
