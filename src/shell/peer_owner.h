#pragma once
// Who is at the other end of a loopback TCP connection. On 127.0.0.1 every
// local user can connect to every port; the kernel knows which user owns the
// socket at the other end, and that is the only name a local peer has.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string_view>

namespace quorel::shell {

// What the kernel says of the other end of a connection: the user owning it,
// nothing when it lists no such socket (the peer has gone), or the errno
// value when it cannot be asked at all (its socket diagnostics missing, or
// refused to this process by a sandbox). Only the last is not an answer: a
// caller that refuses the peer should say that it could not tell, not that
// the peer is someone else.
using PeerOwnerAnswer = std::expected<std::optional<uid_t>, int>;

// The owner of the other end of the connected socket `fd`. IPv4 peers of a
// dual-stack socket (::ffff:a.b.c.d) are asked for as the IPv4 connection
// they are.
PeerOwnerAnswer ask_loopback_peer_owner(int fd);

// The user owning the other end of the connected socket `fd`, when the kernel
// still lists it and can be asked.
std::optional<uid_t> loopback_peer_owner(int fd);

// The same, for a connection known by its addresses as text ("127.0.0.1",
// "::1"): the peer's end, then ours. Nothing for addresses that are not IP
// addresses or a socket the kernel does not list.
std::optional<uid_t> loopback_peer_owner(std::string_view peer_address, int peer_port,
                                         std::string_view our_address, int our_port);

}  // namespace quorel::shell
