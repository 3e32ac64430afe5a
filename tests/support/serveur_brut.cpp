/*
 * Runs one thread that accepts connections and handles them one at a time, either sending the
 * fixed reply or keeping the socket open. The mutex guards what that thread shares with the test,
 * apart from the atomic counter and stop flag.
 */
#include "serveur_brut.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorel::test {

ServeurBrut::ServeurBrut(std::optional<std::string> reponse) : reponse_(std::move(reponse)) {
    if (!ecoute_.pret()) throw std::runtime_error("ServeurBrut");
    fd_ = ecoute_.fd();
    port_ = ecoute_.port();
    fil_ = std::thread([this] {
        while (!fin_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the thread notice fin_ soon even when nobody connects.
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
                    // A client that sent nothing within a second still adds an empty string, so
                    // entries stay in step with the connections answered.
                    recus_.emplace_back(tampon, n > 0 ? static_cast<std::size_t>(n) : 0);
                }
                (void)::send(c, reponse_->data(), reponse_->size(), MSG_NOSIGNAL);
                ::shutdown(c, SHUT_WR);
                ::close(c);
            } else {
                std::lock_guard lock(m_);
                // Held until the destructor, as closing it would show the client an end of stream.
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
    // Once the thread is joined, nothing else adds to tenues_, so it can be read without the lock.
    if (fil_.joinable()) fil_.join();
    for (int c : tenues_) ::close(c);
}

}  // namespace quorel::test
