#include <gtest/gtest.h>

#include <string_view>
#include <vector>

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
    // The endpoints this build was configured with: none in a development
    // build (it never asks the maker's server), the maker's https address in
    // a release.
    std::vector<std::string> attendus;
    for (std::string_view reste = QUOREL_POINTS_MAJ; !reste.empty();) {
        auto fin = reste.find('|');
        attendus.emplace_back(reste.substr(0, fin));
        reste = fin == std::string_view::npos ? "" : reste.substr(fin + 1);
    }
    EXPECT_EQ(maj->endpoints, attendus);
    for (const auto& point : maj->endpoints) {
        EXPECT_TRUE(point.starts_with("https://")) << point;
        EXPECT_TRUE(point.ends_with("/maj/latest.json")) << point;
    }
    EXPECT_EQ(c.update_size_limit, QUOREL_TAILLE_MAX_MAJ);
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
