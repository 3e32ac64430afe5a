#pragma once
// Who is at the other end of a loopback TCP connection. On 127.0.0.1 every
// local user can connect to every port; the kernel knows which user owns the
// socket at the other end, and that is the only name a local peer has.
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace quorel::shell {

// The user owning the other end of the connected socket `fd`, when the kernel
// still lists it.
std::optional<uid_t> loopback_peer_owner(int fd);

// The same, for a connection known by its addresses as text ("127.0.0.1",
// "::1"): the peer's end, then ours. Nothing for addresses that are not IP
// addresses or a socket the kernel does not list.
std::optional<uid_t> loopback_peer_owner(std::string_view peer_address, int peer_port,
                                         std::string_view our_address, int our_port);

}  // namespace quorel::shell
