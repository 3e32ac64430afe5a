// Who listens on a loopback port, asked of the kernel: listeners of this user
// and of another one (uid 65534, the tests run as root), on each address that
// does or does not take connections to 127.0.0.1. Asking never connects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/listener.h"
#include "support/boucle_locale.h"
#include "support/ecouteur_etranger.h"
#include "support/outils.h"

namespace quorel::shell {
namespace {

using test::EcouteurEtranger;

const char* nom(LoopbackListener l) {
    switch (l) {
        case LoopbackListener::none:
            return "none";
        case LoopbackListener::ours:
            return "ours";
        case LoopbackListener::foreign:
            return "foreign";
    }
    return "?";
}

TEST(EcouteBoucleLocale, PersonneNiNousSurUnPortLibre) {
    const auto port = test::port_libre();
    auto r = loopback_listener(port, ::geteuid());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_STREQ(nom(*r), "none");

    {
        test::EcouteLocale ecoute(port);
        ASSERT_TRUE(ecoute.pret());
        r = loopback_listener(port, ::geteuid());
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_STREQ(nom(*r), "ours");
}

TEST(EcouteBoucleLocale, UnEcouteurDUnAutreUtilisateur) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Cas {
        const char* adresse;
        bool v6seulement;
        const char* attendu;
    } const cas[] = {
        {"127.0.0.1", false, "foreign"},
        {"0.0.0.0", false, "foreign"},
        {"::", false, "foreign"},                // dual stack: takes 127.0.0.1 too
        {"::ffff:127.0.0.1", false, "foreign"},  // 127.0.0.1 written as IPv6
        {"::", true, "none"},                    // IPv6 only never sees 127.0.0.1
        {"::1", false, "none"},
        {"127.0.0.2", false, "none"},
    };
    for (const auto& c : cas) {
        const auto port = test::port_libre();
        EcouteurEtranger etranger(port, c.adresse, c.v6seulement);
        ASSERT_TRUE(etranger.pret()) << c.adresse;
        auto r = loopback_listener(port, ::geteuid());
        ASSERT_TRUE(r.has_value()) << c.adresse << ": " << r.error();
        EXPECT_STREQ(nom(*r), c.attendu) << c.adresse << (c.v6seulement ? " v6only" : "");
        // Another port is none of its business; and asking never connected.
        auto ailleurs = loopback_listener(test::port_libre(), ::geteuid());
        ASSERT_TRUE(ailleurs.has_value());
        EXPECT_STREQ(nom(*ailleurs), "none") << c.adresse;
        EXPECT_EQ(etranger.connexions(), 0) << c.adresse;
    }
}

TEST(EcouteBoucleLocale, LeProprietaireEstCeluiQuOnCompare) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const auto port = test::port_libre();
    EcouteurEtranger etranger(port);
    ASSERT_TRUE(etranger.pret());
    // Seen from uid 65534 itself, the same listener is its own.
    auto r = loopback_listener(port, 65534);
    ASSERT_TRUE(r.has_value());
    EXPECT_STREQ(nom(*r), "ours");
}

}  // namespace
}  // namespace quorel::shell
