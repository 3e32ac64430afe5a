#include "serveur.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "shell/peer_owner.h"

namespace quorel::moteur {

namespace {

using horloge = std::chrono::steady_clock;

thread_local bool fermer_connexion = false;

// Sent as is, before anything of the request is read: a stranger learns
// nothing but that this engine is not theirs.
constexpr std::string_view CORPS_ETRANGER =
    R"({"error":"Accès refusé : ce moteur appartient à un autre utilisateur."})";

void refuser_etranger(int fd) {
    std::string reponse =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; "
        "charset=utf-8\r\nConnection: close\r\nContent-Length: " +
        std::to_string(CORPS_ETRANGER.size()) + "\r\n\r\n";
    reponse += CORPS_ETRANGER;
    // A few hundred bytes fit in any socket buffer; a peer that takes none
    // gets nothing rather than a thread.
    (void)::send(fd, reponse.data(), reponse.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void adresse(int fd, bool pair, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t longueur = sizeof a;
    auto* sa = reinterpret_cast<sockaddr*>(&a);
    if ((pair ? getpeername(fd, sa, &longueur) : getsockname(fd, sa, &longueur)) != 0) return;
    std::array<char, NI_MAXHOST> hote{};
    std::array<char, NI_MAXSERV> service{};
    if (getnameinfo(sa, longueur, hote.data(), hote.size(), service.data(), service.size(),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = hote.data();
    port = std::atoi(service.data());
}

// The socket as cpp-httplib reads and writes it, with the bounds of one
// request at a time. Reading past a bound gives an end of stream: the parser
// then answers what it has (414 for a request line cut short, 400 otherwise)
// and the connection ends.
class Flux final : public httplib::Stream {
  public:
    Flux(int fd, const BornesConnexion& bornes, const std::atomic<socket_t>& ecoute)
        : fd_(fd), bornes_(bornes), ecoute_(ecoute) {}

    // Waits for the first byte of the next request; false when none comes in
    // time, the peer has left or the server stops.
    bool attendre_requete() {
        if (debut_ == fin_ && !attendre(POLLIN, horloge::now() + bornes_.attente)) return false;
        tete_ = LectureTete(bornes_.tete);
        corps_ = 0;
        refuse_ = false;
        echeance_ = horloge::now() + bornes_.requete;
        return true;
    }
    bool refuse() const { return refuse_; }

    bool is_readable() const override { return debut_ < fin_ || attendre(POLLIN, echeance_); }
    bool is_writable() const override {
        return attendre(POLLOUT, horloge::now() + bornes_.ecriture);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (refuse_) return 0;
        if (debut_ == fin_) {
            if (!attendre(POLLIN, echeance_)) return refuser();
            ssize_t n = ::recv(fd_, tampon_.data(), tampon_.size(), MSG_DONTWAIT);
            if (n <= 0) return n;
            debut_ = 0;
            fin_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, fin_ - debut_);
        if (!tete_.finie()) {
            n = tete_.accepter(std::string_view(tampon_.data() + debut_, n));
            if (n == 0) return refuser();
        } else {
            n = std::min(n, bornes_.corps - corps_);
            if (n == 0) return refuser();
            corps_ += n;
        }
        std::memcpy(ptr, tampon_.data() + debut_, n);
        debut_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        adresse(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        adresse(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    ssize_t refuser() {
        refuse_ = true;
        return 0;
    }

    // In short slices, so that a stopping server is not kept waiting.
    bool attendre(short evenement, horloge::time_point limite) const {
        for (;;) {
            if (ecoute_ == INVALID_SOCKET) return false;
            auto reste =
                std::chrono::duration_cast<std::chrono::milliseconds>(limite - horloge::now());
            if (reste.count() <= 0) return false;
            pollfd p{fd_, evenement, 0};
            int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(reste.count(), 100)));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    }

    int fd_;
    const BornesConnexion& bornes_;
    const std::atomic<socket_t>& ecoute_;
    std::array<char, 4096> tampon_{};
    std::size_t debut_ = 0, fin_ = 0;
    LectureTete tete_;
    std::size_t corps_ = 0;
    bool refuse_ = false;
    horloge::time_point echeance_{};
};

}  // namespace

void fermer_apres_reponse() {
    fermer_connexion = true;
}

bool ServeurMoteur::process_and_close_socket(socket_t sock) {
    // The kernel knows who holds the other end; a peer it no longer lists
    // (gone already) is a stranger too.
    auto proprietaire = shell::loopback_peer_owner(sock);
    bool servi = false;
    if (!proprietaire || *proprietaire != geteuid()) {
        refuser_etranger(sock);
    } else {
        Flux flux(sock, bornes_, svr_sock_);
        for (std::size_t n = 0; n < bornes_.requetes_par_connexion && flux.attendre_requete();
             ++n) {
            fermer_connexion = false;
            bool fermee = false;
            servi = process_request(flux, n + 1 == bornes_.requetes_par_connexion, fermee, nullptr);
            if (!servi || fermee || fermer_connexion || flux.refuse()) break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return servi;
}

}  // namespace quorel::moteur
