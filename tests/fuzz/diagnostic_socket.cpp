// The kernel's socket-diagnostics answer as the owner check reads it: one
// datagram of netlink messages. Only whole messages inside the datagram are
// ever looked at, and only socket descriptions reach the visitor.
#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fuzz.h"
#include "shell/sock_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: a dump or a single answer; the datagram after it, in a
    // buffer of its exact size, aligned as the socket's.
    const bool dump = data[0] & 1;
    std::vector<nlmsghdr> tampon((size - 1) / sizeof(nlmsghdr) + 1);
    const std::size_t taille = size - 1;
    std::memcpy(tampon.data(), data + 1, taille);
    const auto* debut = reinterpret_cast<const char*>(tampon.data());

    int messages = 0, vus = 0;
    const auto lu = quorel::shell::read_diag_datagram(
        debut, taille, dump, messages, [&](const nlmsghdr& entete, const inet_diag_msg& message) {
            const auto* e = reinterpret_cast<const char*>(&entete);
            const auto* m = reinterpret_cast<const char*>(&message);
            TENIR(e >= debut && e + entete.nlmsg_len <= debut + taille);
            TENIR(m >= e && m + sizeof message <= e + entete.nlmsg_len);
            TENIR(entete.nlmsg_type == SOCK_DIAG_BY_FAMILY);
            ++vus;
            return true;
        });
    // Each message takes at least its header's aligned size.
    TENIR(messages >= 0 && static_cast<std::size_t>(messages) <= taille / NLMSG_HDRLEN);
    TENIR(vus <= messages + 1);
    if (!dump) TENIR(vus <= 1);
    if (!lu) TENIR(lu.error() > 0 || lu.error() == EPROTO);
    return 0;
}
