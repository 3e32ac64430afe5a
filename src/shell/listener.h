#pragma once
// Who listens on a loopback TCP port, asked of the kernel without connecting:
// a listener of another local user must not get so much as a connection.
#include <sys/types.h>

#include <cstdint>
#include <expected>

namespace quorel::shell {

enum class LoopbackListener {
    none,     // nothing would accept a connection to 127.0.0.1:<port>
    ours,     // every such listener belongs to this process's user
    foreign,  // at least one belongs to another user
};

// Looks at every TCP listener that would accept a connection to
// 127.0.0.1:<port> (bound to 127.0.0.1, 0.0.0.0, or dual-stack ::) and
// compares its owner with `uid`. Fails with an errno value when the kernel's
// socket diagnostics cannot be read.
std::expected<LoopbackListener, int> loopback_listener(std::uint16_t port, uid_t uid);

}  // namespace quorel::shell
