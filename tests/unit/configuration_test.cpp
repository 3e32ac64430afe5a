#include <gtest/gtest.h>

#include "configuration.h"

namespace quorel {
namespace {

TEST(Configuration, ValeursDeCetteCompilation) {
    const auto c = configuration_compilee();
    EXPECT_EQ(c.product_name, "Quorel");
    EXPECT_EQ(c.version, "0.2.4");
    EXPECT_EQ(c.identifier, "app.quorel.desktop");
    EXPECT_TRUE(c.frontend_url.ends_with("/"));
    EXPECT_TRUE(c.asset_scope.empty());
    auto maj = lire_reglages_maj(c.updater_settings);
    ASSERT_TRUE(maj.has_value()) << maj.error();
    ASSERT_EQ(maj->endpoints.size(), 1u);
    EXPECT_TRUE(maj->endpoints[0].starts_with("https://"));
    EXPECT_TRUE(maj->endpoints[0].ends_with("/maj/latest.json"));
    EXPECT_EQ(maj->pubkey.size(), 152u);
    EXPECT_EQ(maj->install_mode, "passive");
    EXPECT_TRUE(maj->installer_args.empty());
    EXPECT_FALSE(maj->allow_downgrades || maj->require_signed_version || maj->insecure_transport ||
                 maj->accept_invalid_certificates || maj->accept_invalid_hostnames);
}

TEST(Configuration, ReglagesDeMiseAJour) {
    struct Cas {
        const char* json;
        bool valide;
    } const cas[] = {
        {R"({"endpoints":[],"pubkey":"x"})", true},  // empty list: every check fails later
        {R"({"endpoints":["https://a/maj/latest.json"],"pubkey":"x","windows":{"installMode":"quiet"}})",
         true},
        {R"({"pubkey":"x"})", false},
        {R"({"endpoints":["https://a"]})", false},
        {R"({"endpoints":"https://a","pubkey":"x"})", false},
        {R"({"endpoints":[1],"pubkey":"x"})", false},
        {R"({"endpoints":[],"pubkey":"x","windows":{"installMode":"loud"}})", false},
        {R"({"endpoints":[],"pubkey":"x","allowDowngrades":"yes"})", false},
        {R"([1,2])", false},
        {R"(not json)", false},
    };
    for (const auto& c : cas) EXPECT_EQ(lire_reglages_maj(c.json).has_value(), c.valide) << c.json;
}

}  // namespace
}  // namespace quorel
