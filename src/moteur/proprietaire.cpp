#include "proprietaire.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quorel::moteur {

// The kernel's socket diagnostics are asked for exactly one socket, by its four
// addresses: an answer costs the same however many sockets the machine has, and
// nothing is parsed from text. /proc/net/tcp would give the same uid, but only by
// reading and scanning every TCP socket of the namespace on every request.
std::optional<uid_t> proprietaire_du_pair(const std::string& distante, int port_distant,
                                          const std::string& locale, int port_local) {
    inet_diag_req_v2 demande{};
    demande.sdiag_family = AF_INET;
    demande.sdiag_protocol = IPPROTO_TCP;
    demande.idiag_states = ~0U;
    // Seen from the peer: its own address is the source, ours the destination.
    if (port_distant <= 0 || port_distant > 65535 || port_local <= 0 || port_local > 65535 ||
        inet_pton(AF_INET, distante.c_str(), &demande.id.idiag_src[0]) != 1 ||
        inet_pton(AF_INET, locale.c_str(), &demande.id.idiag_dst[0]) != 1)
        return std::nullopt;
    demande.id.idiag_sport = htons(static_cast<uint16_t>(port_distant));
    demande.id.idiag_dport = htons(static_cast<uint16_t>(port_local));
    demande.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    demande.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    struct {
        nlmsghdr entete;
        inet_diag_req_v2 corps;
    } message{};
    message.entete.nlmsg_len = sizeof message;
    message.entete.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.entete.nlmsg_flags = NLM_F_REQUEST;
    message.entete.nlmsg_seq = 1;
    message.corps = demande;

    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    // The kernel answers at once; the bound only guards against the unforeseen.
    timeval delai{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
    sockaddr_nl noyau{};
    noyau.nl_family = AF_NETLINK;
    std::optional<uid_t> proprietaire;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&noyau),
               sizeof noyau) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) std::array<char, 8192> tampon;
        ssize_t n;
        do {
            n = recv(fd, tampon.data(), tampon.size(), 0);
        } while (n < 0 && errno == EINTR);
        int reste = n > 0 ? static_cast<int>(n) : 0;
        for (auto* m = reinterpret_cast<nlmsghdr*>(tampon.data()); NLMSG_OK(m, reste);
             m = NLMSG_NEXT(m, reste)) {
            if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                m->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            const auto* reponse = static_cast<const inet_diag_msg*>(NLMSG_DATA(m));
            // The answer must be the socket that was asked for, not a neighbour.
            if (reponse->id.idiag_sport == demande.id.idiag_sport &&
                reponse->id.idiag_dport == demande.id.idiag_dport &&
                reponse->id.idiag_src[0] == demande.id.idiag_src[0] &&
                reponse->id.idiag_dst[0] == demande.id.idiag_dst[0])
                proprietaire = reponse->idiag_uid;
            break;
        }
    }
    close(fd);
    return proprietaire;
}

}  // namespace quorel::moteur
