#pragma once
// Sockets on 127.0.0.1 for tests that need a listener or a client of their
// own, without a server behind them.
#include <cstdint>

namespace quorel::test {

// A socket listening on 127.0.0.1, closed with the object. Port 0 takes a
// free one; a port that cannot be bound leaves it not ready.
class EcouteLocale {
  public:
    explicit EcouteLocale(std::uint16_t port = 0, int file_attente = 16);
    ~EcouteLocale();
    EcouteLocale(const EcouteLocale&) = delete;
    EcouteLocale& operator=(const EcouteLocale&) = delete;

    bool pret() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A connection to 127.0.0.1:`port` (close-on-exec), or -1.
int connecter_local(std::uint16_t port);

}  // namespace quorel::test
