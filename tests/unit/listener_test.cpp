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
#include "support/root.h"

namespace quorel::shell {
namespace {

using test::EcouteurEtranger;

const char* name(LoopbackListener l) {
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

TEST(LoopbackListenerTest, NobodyThenUsOnAFreePort) {
    const auto port = test::port_libre();
    auto r = loopback_listener(port, ::geteuid());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_STREQ(name(*r), "none");

    {
        test::EcouteLocale ecoute(port);
        ASSERT_TRUE(ecoute.pret());
        r = loopback_listener(port, ::geteuid());
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_STREQ(name(*r), "ours");
}

TEST(LoopbackListenerTest, ListenerOfAnotherUser) {
    QUOREL_EXIGE_ROOT("needs root to act as another user");
    struct Case {
        const char* address;
        bool v6only;
        const char* expected;
    } const cases[] = {
        {"127.0.0.1", false, "foreign"},
        {"0.0.0.0", false, "foreign"},
        {"::", false, "foreign"},                // dual stack: takes 127.0.0.1 too
        {"::ffff:127.0.0.1", false, "foreign"},  // 127.0.0.1 written as IPv6
        {"::", true, "none"},                    // IPv6 only never sees 127.0.0.1
        {"::1", false, "none"},
        {"127.0.0.2", false, "none"},
    };
    for (const auto& c : cases) {
        const auto port = test::port_libre();
        EcouteurEtranger stranger(port, c.address, c.v6only);
        ASSERT_TRUE(stranger.pret()) << c.address;
        auto r = loopback_listener(port, ::geteuid());
        ASSERT_TRUE(r.has_value()) << c.address << ": " << r.error();
        EXPECT_STREQ(name(*r), c.expected) << c.address << (c.v6only ? " v6only" : "");
        // Another port is none of its business; and asking never connected.
        auto elsewhere = loopback_listener(test::port_libre(), ::geteuid());
        ASSERT_TRUE(elsewhere.has_value());
        EXPECT_STREQ(name(*elsewhere), "none") << c.address;
        EXPECT_EQ(stranger.connexions(), 0) << c.address;
    }
}

TEST(LoopbackListenerTest, OwnerIsComparedWithTheGivenUid) {
    QUOREL_EXIGE_ROOT("needs root to act as another user");
    const auto port = test::port_libre();
    EcouteurEtranger stranger(port);
    ASSERT_TRUE(stranger.pret());
    // Seen from uid 65534 itself, the same listener is its own.
    auto r = loopback_listener(port, 65534);
    ASSERT_TRUE(r.has_value());
    EXPECT_STREQ(name(*r), "ours");
}

}  // namespace
}  // namespace quorel::shell
