#include "serveur_brut.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorel::test {

ServeurBrut::ServeurBrut(std::optional<std::string> reponse) : reponse_(std::move(reponse)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 64) != 0)
        throw std::runtime_error("ServeurBrut");
    socklen_t taille = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &taille);
    port_ = ntohs(a.sin_port);
    fil_ = std::thread([this] {
        while (!fin_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connexions_;
            if (reponse_) {
                // Read what the client sent first, so that closing does not
                // reset the connection before the reply is read.
                char tampon[4096];
                pollfd q{c, POLLIN, 0};
                ssize_t n = 0;
                if (::poll(&q, 1, 1000) == 1) n = ::recv(c, tampon, sizeof tampon, 0);
                {
                    std::lock_guard lock(m_);
                    recus_.emplace_back(tampon, n > 0 ? static_cast<std::size_t>(n) : 0);
                }
                (void)::send(c, reponse_->data(), reponse_->size(), MSG_NOSIGNAL);
                ::shutdown(c, SHUT_WR);
                ::close(c);
            } else {
                std::lock_guard lock(m_);
                tenues_.push_back(c);
            }
        }
    });
}

std::vector<std::string> ServeurBrut::recus() const {
    std::lock_guard lock(m_);
    return recus_;
}

ServeurBrut::~ServeurBrut() {
    fin_ = true;
    if (fil_.joinable()) fil_.join();
    for (int c : tenues_) ::close(c);
    ::close(fd_);
}

}  // namespace quorel::test
