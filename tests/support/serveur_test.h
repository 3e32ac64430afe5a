#pragma once
// A purpose-built HTTP server on 127.0.0.1 and a free port, for tests that
// need a peer speaking HTTP: it answers as soon as it is built and stops
// when it goes.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <thread>

namespace quorel::test {

class ServeurTest {
  public:
    // `routes` sets up the server's handlers before it starts listening.
    explicit ServeurTest(const std::function<void(httplib::Server&)>& routes,
                         std::uint16_t port = 0);
    ~ServeurTest();
    ServeurTest(const ServeurTest&) = delete;
    ServeurTest& operator=(const ServeurTest&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    httplib::Server http_;
    std::uint16_t port_ = 0;
    std::thread fil_;
};

}  // namespace quorel::test
