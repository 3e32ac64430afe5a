// Asset addresses never reach the default browser: the server's origin, or its
// secret anywhere in an address, however it is written.
#include <gtest/gtest.h>

#include "shell/url.h"
#include "support/services_factices.h"

namespace quorel::shell {
namespace {

constexpr const char* BASE = "https://127.0.0.1:40999/0123456789abcdef0123456789abcdef/";

TEST(AssetAddressTest, RecognisedInAllItsForms) {
    struct Cas {
        const char* url;
        bool asset;
    } const cas[] = {
        {"https://127.0.0.1:40999/0123456789abcdef0123456789abcdef/%2Fhome%2Fa.jpg", true},
        {"https://127.0.0.1:40999/", true},  // the server itself, no secret
        {"http://127.0.0.1:40999/x", true},  // another scheme, same server
        {"https://127.0.0.1:40999/0123456789ABCDEF0123456789ABCDEF/x", true},
        {"https://autre.example/?u=0123456789abcdef0123456789abcdef", true},
        {"https://autre.example/#0123456789abcdef0123456789abcdef", true},
        {"https://autre.example/0123456789%61bcdef0123456789abcdef", true},  // "%61" is "a"
        {"https://0123456789abcdef0123456789abcdef@autre.example/", true},
        {"https://127.0.0.1:40998/x", false},
        {"https://127.0.0.1/x", false},
        {"https://autre.example/0123456789abcdef", false},  // part of it is nothing
        {"https://autre.example/", false},
        {"mailto:a@b.c", false},
        {"pas une adresse", false},
    };
    for (const auto& c : cas) EXPECT_EQ(is_asset_address(c.url, BASE), c.asset) << c.url;
    // Without an asset server, nothing is one.
    EXPECT_FALSE(is_asset_address("https://127.0.0.1:40999/x", ""));
}

TEST(AssetAddressTest, NeverGivenToTheBrowser) {
    test::OuvreurFactice ouvreur;
    for (const char* url :
         {"https://127.0.0.1:40999/0123456789abcdef0123456789abcdef/%2Fhome%2Fa.jpg",
          "https://autre.example/?u=0123456789abcdef0123456789abcdef", "https://autre.example/a",
          "mailto:a@b.c", "http://autre.example/b"})
        open_web_address(ouvreur, url, BASE);
    EXPECT_EQ(ouvreur.adresses_ouvertes(),
              (std::vector<std::string>{"https://autre.example/a", "http://autre.example/b"}));
}

}  // namespace
}  // namespace quorel::shell
