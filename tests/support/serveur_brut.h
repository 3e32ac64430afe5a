#pragma once
// A bare TCP listener on 127.0.0.1 for peers that do not speak HTTP
// properly: one that never answers, one that writes a fixed reply, or one
// that only counts who connected.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/boucle_locale.h"

namespace quorel::test {

class ServeurBrut {
  public:
    // `reponse` absent: connections are accepted, held open and never
    // answered. Present: it is written as is, then the connection is closed.
    explicit ServeurBrut(std::optional<std::string> reponse = std::nullopt);
    ~ServeurBrut();
    ServeurBrut(const ServeurBrut&) = delete;
    ServeurBrut& operator=(const ServeurBrut&) = delete;

    std::uint16_t port() const { return port_; }
    int connexions() const { return connexions_.load(); }
    // With a fixed reply: the first bytes each client sent, in order.
    std::vector<std::string> recus() const;

  private:
    std::optional<std::string> reponse_;
    EcouteLocale ecoute_{0, 64};
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> fin_{false};
    std::atomic<int> connexions_{0};
    mutable std::mutex m_;
    std::vector<std::string> recus_;
    std::vector<int> tenues_;
    std::thread fil_;
};

}  // namespace quorel::test
