#pragma once
// Who is at the other end of a loopback TCP connection. On 127.0.0.1 every
// local user can connect to every port; the kernel knows which user owns the
// socket at the other end, and that is the only name a local peer has.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorel::shell {

struct Endpoint {
    std::uint32_t address = 0;  // IPv4, in network byte order as sockaddr_in holds it
    std::uint16_t port = 0;     // host byte order
};

// The owner of the socket whose local end is `local` and remote end is
// `remote`, in the text of /proc/net/tcp. Nothing when no such socket is
// listed or the text is malformed.
std::optional<uid_t> owner_in_proc_net_tcp(std::string_view table, Endpoint local, Endpoint remote);

// The user owning the other end of the connected loopback socket `fd`, when
// the kernel still lists it.
std::optional<uid_t> loopback_peer_owner(int fd);

}  // namespace quorel::shell
