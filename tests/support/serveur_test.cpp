#include "serveur_test.h"

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "outils.h"

namespace quorel::test {

ServeurTest::ServeurTest(const std::function<void(httplib::Server&)>& routes, std::uint16_t port)
    : port_(port != 0 ? port : port_libre()) {
    routes(http_);
    int fd = -1;
    http_.set_socket_options([&fd](int s) {
        httplib::default_socket_options(s);
        fd = s;
    });
    if (!http_.bind_to_port("127.0.0.1", port_)) throw std::runtime_error("bind");
    // The library listens with a backlog of 5: a burst of connections (the
    // relay's readiness probes, sixteen at once) would see some dropped.
    if (fd >= 0) ::listen(fd, 128);
    fil_ = std::thread([this] { http_.listen_after_bind(); });
    // stop() only works on a server that has started its loop.
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServeurTest::~ServeurTest() {
    http_.stop();
    if (fil_.joinable()) fil_.join();
}

}  // namespace quorel::test
