// Who is at the other end of a loopback connection, as the kernel lists it;
// and so who may hold the asset server's connections: another user's are cut
// before their handshake, a peer that never speaks is let go after about a
// second, one that trickles its handshake or its request head at its
// deadline, and one peer holds a bounded number of connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// The kernel's answer, which must be one.
std::optional<uid_t> asked(int fd) {
    const auto answer = ask_loopback_peer_owner(fd);
    EXPECT_TRUE(answer.has_value()) << "the kernel could not be asked: " << answer.error();
    return answer.value_or(std::nullopt);
}

// A dual-stack socket sees an IPv4 peer as ::ffff:127.0.0.1, while the
// kernel files that connection, and usually the peer's socket, as IPv4: the
// owner is asked for and compared as IPv4, from either end, and another
// user's connection is still theirs.
TEST(PeerOwnerTest, Ipv4PeersOfADualStackSocketAreAskedAsIpv4) {
    const int server = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int non = 0;
    setsockopt(server, IPPROTO_IPV6, IPV6_V6ONLY, &non, sizeof non);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t n = sizeof a;
    if (bind(server, reinterpret_cast<sockaddr*>(&a), n) != 0) {
        close(server);
        GTEST_SKIP() << "no IPv6 here";
    }
    ASSERT_EQ(listen(server, 4), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const std::uint16_t port = ntohs(a.sin6_port);

    const int client = connect_to(port);
    ASSERT_GE(client, 0);
    sockaddr_in6 pair{};
    socklen_t m = sizeof pair;
    const int accepted = accept(server, reinterpret_cast<sockaddr*>(&pair), &m);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(pair.sin6_family, AF_INET6);
    ASSERT_TRUE(IN6_IS_ADDR_V4MAPPED(&pair.sin6_addr));
    EXPECT_EQ(asked(accepted), std::optional<uid_t>(geteuid()));
    EXPECT_EQ(asked(client), std::optional<uid_t>(geteuid()));
    EXPECT_EQ(loopback_peer_owner(accepted), geteuid());
    char texte[INET6_ADDRSTRLEN];
    ASSERT_TRUE(inet_ntop(AF_INET6, &pair.sin6_addr, texte, sizeof texte));
    EXPECT_EQ(loopback_peer_owner(texte, ntohs(pair.sin6_port), "::ffff:127.0.0.1", port),
              geteuid());
    close(accepted);
    close(client);

    if (geteuid() == 0) {
        test::ConnexionsInactives other(port, 1, true);
        ASSERT_TRUE(other.ouvertes());
        const int theirs = accept(server, nullptr, nullptr);
        EXPECT_EQ(asked(theirs), std::optional<uid_t>(65534));
        close(theirs);
    }
    close(server);
}

TEST(TcpEndTest, Ipv4MappedEndsAreFiledAsIpv4) {
    const auto mapped = tcp_end("::ffff:127.0.0.1", 443);
    const auto v4 = tcp_end("127.0.0.1", 443);
    const auto v6 = tcp_end("::1", 443);
    ASSERT_TRUE(mapped && v4 && v6);
    EXPECT_EQ(as_filed(*mapped), *v4);
    EXPECT_EQ(as_filed(*v4), *v4);
    EXPECT_EQ(as_filed(*v6), *v6);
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

// Whether the server has let the connection go (its end closed or reset).
bool lachee(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char octet;
    return recv(fd, &octet, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// The start of a TLS record that announces a 512-byte ClientHello: the
// server waits for the rest, which comes a byte at a time.
constexpr char DEBUT_DE_POIGNEE[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};

// Calls `un_octet` every 300 ms until the server lets `fd` go; the seconds
// from `debut` to then, or 15 when it holds on that long.
double tenue(int fd, Clock::time_point debut, const std::function<void()>& un_octet) {
    while (Clock::now() - debut < std::chrono::seconds(15)) {
        if (lachee(fd)) break;
        un_octet();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return std::chrono::duration<double>(Clock::now() - debut).count();
}

// A TLS client of this test's own, that writes what it is told when it is
// told. It checks no certificate: what is measured is when the server lets go.
struct ClientTls {
    explicit ClientTls(std::uint16_t port) : fd(connect_to(port)) {
        ctx = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        pret = fd >= 0 && SSL_connect(ssl) == 1;
    }
    ~ClientTls() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }
    void envoyer(std::string_view texte) {
        SSL_write(ssl, texte.data(), static_cast<int>(texte.size()));
    }
    // Everything until the server closes, within 10 s.
    std::string lire() {
        std::string tout;
        timeval limite{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
        char tampon[4096];
        for (int n; (n = SSL_read(ssl, tampon, sizeof tampon)) > 0;) tout.append(tampon, n);
        return tout;
    }
    int fd;
    SSL_CTX* ctx;
    SSL* ssl;
    bool pret = false;
};

// Bytes that keep coming, a read's time-out apart or less, do not keep a
// connection: the handshake and the request head have one deadline together.
TEST_F(AssetServerPeers, TrickledHandshakeOrHeadIsLetGoAtItsDeadline) {
    signal(SIGPIPE, SIG_IGN);
    {
        const auto debut = Clock::now();
        const int c = connect_to(serveur->port());
        ASSERT_GE(c, 0);
        ASSERT_EQ(send(c, DEBUT_DE_POIGNEE, sizeof DEBUT_DE_POIGNEE, 0),
                  static_cast<ssize_t>(sizeof DEBUT_DE_POIGNEE));
        const double t = tenue(c, debut, [c] { send(c, "", 1, MSG_NOSIGNAL); });
        close(c);
        EXPECT_GE(t, 3.0) << "handshake";
        EXPECT_LT(t, 7.0) << "handshake";
    }
    {
        const auto debut = Clock::now();
        ClientTls client(serveur->port());
        ASSERT_TRUE(client.pret);
        client.envoyer("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lent: ");
        const double t = tenue(client.fd, debut, [&] { client.envoyer("a"); });
        EXPECT_GE(t, 3.0) << "head";
        EXPECT_LT(t, 7.0) << "head";
    }
    EXPECT_TRUE(vus().empty()) << "a handler ran";
}

// No request here has a body: one that announces a gigabyte is answered at
// once and its connection ends, nothing of the body read.
TEST_F(AssetServerPeers, ABodyIsNeverRead) {
    signal(SIGPIPE, SIG_IGN);
    const auto debut = Clock::now();
    ClientTls client(serveur->port());
    ASSERT_TRUE(client.pret);
    client.envoyer("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\nabc");
    const std::string reponse = client.lire();
    EXPECT_TRUE(reponse.starts_with("HTTP/1.1 405")) << reponse;
    EXPECT_LT(Clock::now() - debut, std::chrono::seconds(3));
    EXPECT_EQ(vus(), std::vector<int>{405});
}

// One peer (this user) opens 48 connections that trickle their handshakes:
// it holds 32, the oldest waiting ones making room for the newer, and a real
// request of the same user is still served at once, in the place of another.
TEST_F(AssetServerPeers, APeerHoldsAtMostThirtyTwoConnections) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> lentes;
    const auto ouvrir = [&] {
        const int c = connect_to(serveur->port());
        if (c >= 0) send(c, DEBUT_DE_POIGNEE, sizeof DEBUT_DE_POIGNEE, MSG_NOSIGNAL);
        lentes.push_back(c);
        return c;
    };
    for (int i = 0; i < 48; ++i) ASSERT_GE(ouvrir(), 0);
    const auto lachees = [&] {
        int n = 0;
        for (int c : lentes) n += lachee(c);
        return n;
    };
    const auto entretenir = [&](std::chrono::milliseconds duree) {
        for (const auto fin = Clock::now() + duree; Clock::now() < fin;) {
            for (int c : lentes) send(c, "", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    };
    entretenir(std::chrono::milliseconds(1500));
    EXPECT_EQ(lachees(), 16);
    // Room is made among the older ones: one opened now is held, and one more
    // of the others goes. (Which ones went in the burst depends on the order
    // in which the server's threads first saw them, not on the order they
    // were opened in.)
    const int tard = ouvrir();
    ASSERT_GE(tard, 0);
    entretenir(std::chrono::milliseconds(500));
    EXPECT_FALSE(lachee(tard)) << "the newest one was cut";
    EXPECT_EQ(lachees(), 17);

    const std::string pem = (dossier / "cert.pem").string();
    test::ecrire_fichier(pem, serveur->certificate_pem());
    const std::string curl = "curl -s -o /dev/null --max-time 10 --noproxy \"*\" --cacert " + pem +
                             " " + serveur->url_for((dossier / "job" / "a.jpg").string());
    const auto debut = Clock::now();
    EXPECT_EQ(std::system(curl.c_str()), 0);
    EXPECT_LT(Clock::now() - debut, std::chrono::seconds(2));
    EXPECT_EQ(vus(), std::vector<int>{200});
    entretenir(std::chrono::milliseconds(300));
    EXPECT_EQ(lachees(), 18);
    for (int c : lentes) close(c);
}

}  // namespace
}  // namespace quorel::shell
