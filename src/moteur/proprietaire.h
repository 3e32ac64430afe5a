#pragma once
// Who is at the other end of a loopback TCP connection: the engine serves its
// token page and its API to its own user alone, so that another user of the
// same computer cannot register files or write variants in our name.
#include <sys/types.h>

#include <optional>
#include <string>

namespace quorel::moteur {

// The uid that owns the peer's socket of the IPv4 TCP connection between
// `distante`:`port_distant` and `locale`:`port_local`, as the kernel reports
// it; nothing when the kernel knows no such socket (the peer went away, or the
// addresses are not IPv4).
std::optional<uid_t> proprietaire_du_pair(const std::string& distante, int port_distant,
                                          const std::string& locale, int port_local);

}  // namespace quorel::moteur
