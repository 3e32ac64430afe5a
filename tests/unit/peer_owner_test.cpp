// Who is at the other end of a loopback connection, as the kernel lists it;
// and so who may hold the asset server's connections: another user's are cut
// before their handshake, and a peer that never speaks is let go after about
// a second.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

#include "shell/asset_server.h"
#include "shell/peer_owner.h"
#include "shell/sock_diag.h"
#include "support/connexions_inactives.h"
#include "support/outils.h"
#include "support/root.h"

namespace quorel::shell {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

TEST(TcpEndTest, ReadsIpAddressesAndPorts) {
    struct Case {
        const char* address;
        int port;
        int family;  // 0: refused
    } const cases[] = {
        {"127.0.0.1", 8765, AF_INET},  {"::1", 8765, AF_INET6},   {"::ffff:127.0.0.1", 1, AF_INET6},
        {"127.0.0.1", 65535, AF_INET}, {"127.0.0.1", 0, 0},       {"127.0.0.1", 65536, 0},
        {"127.0.0.1", -1, 0},          {"localhost", 8765, 0},    {"", 8765, 0},
        {"127.0.0.1 ", 8765, 0},       {"127.0.0.1:80", 8765, 0},
    };
    for (const auto& c : cases) {
        const auto end = tcp_end(c.address, c.port);
        EXPECT_EQ(end ? end->family : 0, c.family) << c.address << " " << c.port;
        if (end) {
            EXPECT_EQ(end->port, c.port) << c.address;
        }
    }
    const auto loopback = tcp_end("127.0.0.1", 80);
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->address[0], htonl(INADDR_LOOPBACK));
}

// A listening socket on 127.0.0.1 and the connections it accepts.
struct Listening {
    Listening() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), n);
        listen(fd, 16);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listening() { close(fd); }
    int fd;
    std::uint16_t port;
};

int connect_to(std::uint16_t port) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c);
        return -1;
    }
    return c;
}

TEST(PeerOwnerTest, RealConnectionsOfThisProcessAndOfAnotherUser) {
    Listening listening;
    const int client = connect_to(listening.port);
    ASSERT_GE(client, 0);
    const int accepted = accept(listening.fd, nullptr, nullptr);
    EXPECT_EQ(loopback_peer_owner(accepted), geteuid());
    close(accepted);
    close(client);

    QUOREL_EXIGE_ROOT("another user needs root to become");
    test::ConnexionsInactives other(listening.port, 1, true);
    ASSERT_TRUE(other.ouvertes());
    const int theirs = accept(listening.fd, nullptr, nullptr);
    EXPECT_EQ(loopback_peer_owner(theirs), uid_t{65534});
    close(theirs);
}

// What the engine has of a connection: the addresses as text, the peer's end
// first. An end that names no connection is nobody's.
TEST(PeerOwnerTest, ByAddressesAsText) {
    Listening listening;
    const int client = connect_to(listening.port);
    ASSERT_GE(client, 0);
    sockaddr_in own{};
    socklen_t n = sizeof own;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&own), &n), 0);
    const int client_port = ntohs(own.sin_port);
    const int accepted = accept(listening.fd, nullptr, nullptr);
    EXPECT_EQ(loopback_peer_owner("127.0.0.1", client_port, "127.0.0.1", listening.port),
              geteuid());
    // The listener's end seen the other way round is the accepted socket: ours too.
    EXPECT_EQ(loopback_peer_owner("127.0.0.1", listening.port, "127.0.0.1", client_port),
              geteuid());
    EXPECT_EQ(loopback_peer_owner("127.0.0.1", client_port + 1 > 65535 ? 1 : client_port + 1,
                                  "127.0.0.1", listening.port),
              std::nullopt);
    EXPECT_EQ(loopback_peer_owner("127.0.0.2", client_port, "127.0.0.1", listening.port),
              std::nullopt);
    EXPECT_EQ(loopback_peer_owner("::1", client_port, "127.0.0.1", listening.port), std::nullopt);
    EXPECT_EQ(loopback_peer_owner("nobody", client_port, "127.0.0.1", listening.port),
              std::nullopt);
    close(accepted);
    close(client);
}

// A connection over IPv6 loopback is asked of the kernel in the same way.
TEST(PeerOwnerTest, Ipv6Connection) {
    const int server = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t n = sizeof a;
    if (bind(server, reinterpret_cast<sockaddr*>(&a), n) != 0) {
        close(server);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(listen(server, 4), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int accepted = accept(server, nullptr, nullptr);
    EXPECT_EQ(loopback_peer_owner(accepted), geteuid());
    EXPECT_EQ(loopback_peer_owner(client), geteuid());
    close(accepted);
    close(client);
    close(server);
}

class AssetServerPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = AssetServer::start();
        ASSERT_TRUE(s.has_value()) << s.error();
        serveur = std::move(*s);
        fs::create_directories(dossier / "job");
        test::ecrire_fichier(dossier / "job" / "a.jpg", "jpeg");
        ASSERT_TRUE(serveur->allow_directory(dossier / "job", true).has_value());
        serveur->observe([this](const AssetServer::Access& a) {
            std::lock_guard l(m);
            statuts.push_back(a.status);
        });
    }
    std::vector<int> vus() {
        std::lock_guard l(m);
        return statuts;
    }
    test::DossierTemporaire dossier;
    std::unique_ptr<AssetServer> serveur;
    std::mutex m;
    std::vector<int> statuts;
};

TEST_F(AssetServerPeers, AnotherUserIsCutBeforeTheHandshakeEvenWithTheSecret) {
    QUOREL_EXIGE_ROOT("another user needs root to become");
    // The other user is even handed the whole address, secret included.
    const std::string pem = (dossier / "cert.pem").string();
    test::ecrire_fichier(pem, serveur->certificate_pem());
    fs::permissions(dossier.chemin(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(pem, fs::perms::owner_read | fs::perms::others_read);
    const std::string url = serveur->url_for((dossier / "job" / "a.jpg").string());
    const std::string curl =
        "curl -s -o /dev/null --max-time 10 --noproxy \"*\" --cacert " + pem + " " + url;

    // Our own user gets the file through the very same command.
    ASSERT_EQ(std::system(curl.c_str()), 0);
    ASSERT_EQ(vus(), std::vector<int>{200});

    const auto debut = Clock::now();
    const int statut = test::en_autre_utilisateur(curl.c_str());
    const auto duree = Clock::now() - debut;
    EXPECT_NE(statut, 0);
    EXPECT_NE(statut, -1);
    // Cut at once, not after a time-out.
    EXPECT_LT(duree, std::chrono::milliseconds(900));
    EXPECT_EQ(vus(), std::vector<int>{200}) << "the other user reached a handler";
}

TEST_F(AssetServerPeers, SilentPeerIsLetGoAfterAboutASecond) {
    const int c = connect_to(serveur->port());
    ASSERT_GE(c, 0);
    timeval limite{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
    const auto debut = Clock::now();
    char octet;
    const ssize_t lu = recv(c, &octet, 1, 0);
    const auto duree = Clock::now() - debut;
    close(c);
    EXPECT_EQ(lu, 0) << "closed by the server";
    EXPECT_GE(duree, std::chrono::milliseconds(500));
    EXPECT_LT(duree, std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace quorel::shell
