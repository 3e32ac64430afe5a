#include "peer_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace quorel::shell {

namespace {

// "0100007F:1F90": the address as the kernel stores it (so in network byte
// order, printed as a native integer) and the port in host order.
bool lire_extremite(std::string_view texte, Endpoint& e) {
    const auto deux_points = texte.find(':');
    if (deux_points != 8 || texte.size() != 13) return false;
    std::uint32_t adresse = 0;
    std::uint16_t port = 0;
    const char* fin_adresse = texte.data() + 8;
    if (std::from_chars(texte.data(), fin_adresse, adresse, 16).ptr != fin_adresse) return false;
    const char* fin_port = texte.data() + texte.size();
    if (std::from_chars(fin_adresse + 1, fin_port, port, 16).ptr != fin_port) return false;
    e = {adresse, port};
    return true;
}

std::string_view mot_suivant(std::string_view& ligne) {
    while (!ligne.empty() && ligne.front() == ' ') ligne.remove_prefix(1);
    const auto fin = ligne.find(' ');
    std::string_view mot = ligne.substr(0, fin);
    ligne.remove_prefix(fin == std::string_view::npos ? ligne.size() : fin);
    return mot;
}

bool meme(Endpoint a, Endpoint b) {
    return a.address == b.address && a.port == b.port;
}

}  // namespace

std::optional<uid_t> owner_in_proc_net_tcp(std::string_view table, Endpoint local,
                                           Endpoint remote) {
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    for (std::size_t debut = table.find('\n'); debut != std::string_view::npos;) {
        const auto fin = table.find('\n', debut + 1);
        std::string_view ligne = table.substr(debut + 1, fin - debut - 1);
        debut = fin;
        mot_suivant(ligne);  // slot
        Endpoint l, r;
        if (!lire_extremite(mot_suivant(ligne), l) || !lire_extremite(mot_suivant(ligne), r))
            continue;
        if (!meme(l, local) || !meme(r, remote)) continue;
        // A connection in TIME_WAIT is listed without its owner (uid 0).
        if (mot_suivant(ligne) == "06") continue;
        for (int i = 0; i < 3; ++i) mot_suivant(ligne);  // queues, timer, retransmits
        const std::string_view uid = mot_suivant(ligne);
        uid_t valeur = 0;
        if (uid.empty() || std::from_chars(uid.data(), uid.data() + uid.size(), valeur).ptr !=
                               uid.data() + uid.size())
            return std::nullopt;
        return valeur;
    }
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_owner(int fd) {
    sockaddr_in nous{}, pair{};
    socklen_t n = sizeof nous, m = sizeof pair;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&nous), &n) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&pair), &m) != 0 ||
        nous.sin_family != AF_INET || pair.sin_family != AF_INET)
        return std::nullopt;
    // The kernel's table, read whole: a few hundred bytes per socket, and
    // bounded by what this machine has open.
    const int table = open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (table < 0) return std::nullopt;
    std::string texte;
    char tampon[16384];
    for (ssize_t lu; (lu = read(table, tampon, sizeof tampon)) > 0;)
        texte.append(tampon, static_cast<std::size_t>(lu));
    close(table);
    // The peer's own socket: its local end is our remote end.
    return owner_in_proc_net_tcp(texte, {pair.sin_addr.s_addr, ntohs(pair.sin_port)},
                                 {nous.sin_addr.s_addr, ntohs(nous.sin_port)});
}

}  // namespace quorel::shell
