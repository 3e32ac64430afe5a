// Who may hold the asset server's connections: the owner of a loopback peer
// as the kernel lists it, another user's connections cut before their
// handshake, and a peer that never speaks let go after about a second.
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
#include "support/boucle_locale.h"
#include "support/connexions_inactives.h"
#include "support/outils.h"

namespace quorel::shell {
namespace {

using Horloge = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Sample text in the layout of /proc/net/tcp: local end, remote end, state, then the uid further
// right. Rows 1 and 2 are the two ends of one connection with different uids, 1000 and 0, so a
// lookup that mixed up the ends would return the wrong owner. Row 3 is in state 06, where the uid
// column reads 0 although no user is recorded.
constexpr const char* TABLE =
    R"(  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1222 1 0000000075e00671 100 0 0 10 0
   1: 0100007F:8CFB 0100007F:9866 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0000000034eede04 20 4 30 10 -1
   2: 0100007F:9866 0100007F:8CFB 01 00000000:00000000 00:00000000 00000000     0        0 4243 1 000000003b07620a 20 4 30 10 -1
   3: 0100007F:A000 0100007F:8CFB 06 00000000:00000000 03:00000AEA 00000000     0        0 0 3 00000000d47eb35c
   4: 0100007F:A001 0100007F:8CFB 01 00000000:00000000 00:00000000 00000000 65534        0 4244 1 0000000034eede04 20 4 30 10 -1
   5: 0100007F:A002 0100007F:8CFB 01 00000000:00000000 00:00000000 00000000  12x4        0 4245 1 0000000034eede04 20 4 30 10 -1
   6: 0100007F:A003 0100007F
)";

// The kernel prints the address as this same 32-bit word, so "0100007F" parsed as hexadecimal
// compares equal with no byte swap. Ports are printed in host order, hence 0x8CFB in the cases for
// ":8CFB" in the table.
constexpr std::uint32_t BOUCLE = 0x0100007F;  // 127.0.0.1 as sockaddr_in holds it on this machine

// The first end passed is the socket whose owner is wanted, matched against the local column, and
// the second is matched against the remote one. {8CFB, 9866} finds row 1 and gives 1000; swapped,
// it finds row 2 and gives 0.
TEST(ProprietaireDuPair, SeLitDansLaTableDuNoyau) {
    struct Cas {
        std::uint16_t local, distant;
        // No value and uid 0 must stay distinct: 0 is root, a real owner, while nullopt means that
        // the table names nobody.
        std::optional<uid_t> attendu;
    } cas[] = {
        {0x8CFB, 0x9866, 1000},          // the peer's socket
        {0x9866, 0x8CFB, 0},             // the same connection seen from the other end
        {0xA001, 0x8CFB, 65534},         //
        {0xA000, 0x8CFB, std::nullopt},  // TIME_WAIT: listed without its owner
        {0xA002, 0x8CFB, std::nullopt},  // malformed owner
        {0xA003, 0x8CFB, std::nullopt},  // truncated line
        {0x8CFB, 0x9867, std::nullopt},  // not listed
        {0x07E8, 0x0000, std::nullopt},  // the listener is 0.0.0.0, not 127.0.0.1
    };
    // Ports are printed in hexadecimal on failure so that they can be looked up in the table as
    // written.
    for (const auto& c : cas)
        EXPECT_EQ(owner_in_proc_net_tcp(TABLE, {BOUCLE, c.local}, {BOUCLE, c.distant}), c.attendu)
            << std::hex << c.local << " -> " << c.distant;
    EXPECT_EQ(owner_in_proc_net_tcp("", {BOUCLE, 1}, {BOUCLE, 2}), std::nullopt);
}

using test::connecter_local;
using test::EcouteLocale;

TEST(ProprietaireDuPair, DUneVraieConnexionDeCeProcessusEtDUnAutreUtilisateur) {
    EcouteLocale ecoute;
    ASSERT_TRUE(ecoute.pret());
    // The connection completes in the listener's backlog, so connecting before accepting does not
    // block this single thread.
    const int client = connecter_local(ecoute.port());
    ASSERT_GE(client, 0);
    const int accepte = accept(ecoute.fd(), nullptr, nullptr);
    EXPECT_EQ(loopback_peer_owner(accepte), geteuid());
    close(accepte);
    close(client);

    // The check on our own connection has already run by here, so it counts for every user;
    // without root only the second half is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "another user needs root to become";
    // The first connection has been accepted, so the next accept takes the one opened here.
    test::ConnexionsInactives autre(ecoute.port(), 1, true);
    ASSERT_TRUE(autre.ouvertes());
    const int sien = accept(ecoute.fd(), nullptr, nullptr);
    // The accepting socket belongs to root at this point, so 65534 can only have come from the far
    // end of the connection.
    EXPECT_EQ(loopback_peer_owner(sien), uid_t{65534});
    close(sien);
}

// Gives each test its own server with one file to serve, and records the status of each access the
// server reports, so that a test can tell whether a request got as far as being answered.
class PairsDuServeur : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = AssetServer::start();
        ASSERT_TRUE(s.has_value()) << s.error();
        serveur = std::move(*s);
        fs::create_directories(dossier / "job");
        test::ecrire_fichier(dossier / "job" / "a.jpg", "jpeg");
        ASSERT_TRUE(serveur->allow_directory(dossier / "job", true).has_value());
        // The callback takes the mutex because it may run on a thread other than the test's; vus()
        // takes the same one.
        serveur->observe([this](const AssetServer::Access& a) {
            std::lock_guard l(m);
            statuts.push_back(a.status);
        });
    }
    // Returns a copy made under the lock, so callers compare it without holding the mutex.
    std::vector<int> vus() {
        std::lock_guard l(m);
        return statuts;
    }
    test::DossierTemporaire dossier;
    std::unique_ptr<AssetServer> serveur;
    std::mutex m;
    std::vector<int> statuts;
};

TEST_F(PairsDuServeur, UnAutreUtilisateurEstCoupeAvantLaPoigneeDeMainMemeAvecLeSecret) {
    if (geteuid() != 0) GTEST_SKIP() << "another user needs root to become";
    // The other user is even handed the whole address, secret included.
    const std::string pem = (dossier / "cert.pem").string();
    test::ecrire_fichier(pem, serveur->certificate_pem());
    // The other user needs to enter the directory and read the certificate. Otherwise curl would
    // fail on the file and the test would pass without the server having refused anything.
    fs::permissions(dossier.chemin(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(pem, fs::perms::owner_read | fs::perms::others_read);
    const std::string url = serveur->url_for((dossier / "job" / "a.jpg").string());
    // The proxy exclusion makes curl connect to the server directly even if the environment sets a
    // proxy, since the owner of the connection is what is tested.
    const std::string curl =
        "curl -s -o /dev/null --max-time 10 --noproxy \"*\" --cacert " + pem + " " + url;

    // Our own user gets the file through the very same command.
    ASSERT_EQ(std::system(curl.c_str()), 0);
    ASSERT_EQ(vus(), std::vector<int>{200});

    const auto debut = Horloge::now();
    const int statut = test::en_autre_utilisateur(curl.c_str());
    const auto duree = Horloge::now() - debut;
    EXPECT_NE(statut, 0);
    EXPECT_NE(statut, -1);
    // Cut at once, not after a time-out.
    EXPECT_LT(duree, std::chrono::milliseconds(900));
    // The single 200 is from our own request above; any second entry, whatever its status, would
    // mean that the other user's request was processed.
    EXPECT_EQ(vus(), std::vector<int>{200}) << "the other user reached a handler";
}

TEST_F(PairsDuServeur, UnPairQuiNeDitRienEstCongedieApresEnvironUneSeconde) {
    const int c = connecter_local(serveur->port());
    ASSERT_GE(c, 0);
    // Bounds the wait if the server never closes. A time-out makes recv return -1, which the check
    // for 0, an orderly close, tells apart.
    timeval limite{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
    const auto debut = Horloge::now();
    char octet;
    const ssize_t lu = recv(c, &octet, 1, 0);
    const auto duree = Horloge::now() - debut;
    close(c);
    EXPECT_EQ(lu, 0) << "closed by the server";
    // The lower bound rules out an immediate cut, and the upper one leaves room for a slow machine
    // around the expected second.
    EXPECT_GE(duree, std::chrono::milliseconds(500));
    EXPECT_LT(duree, std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace quorel::shell
