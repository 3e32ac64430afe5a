/*
 * Checks the settings compiled into this build, the reader of the updater settings, and the values
 * a release would be given. The compiled updater settings are JSON text, which goes through
 * lire_reglages_maj before its fields are compared with the build's macros. A table then feeds the
 * same reader good and malformed texts. The release values are read from the CMake files as text,
 * since the running binary may have been built with others.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "support/outils.h"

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
    // Splits on '|': "a|b" gives a, then b. Without a separator the rest is taken whole and the
    // loop ends; an empty macro gives an empty list, which must equal the parsed one.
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

// Both endpoints and pubkey are required, while windows may be left out. A wrong type or an
// unknown install mode fails the whole reading instead of falling back to a default.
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

// The release build is not the one under test here: its settings are read as
// the release preset gives them (CMakePresets.json over the defaults of
// CMakeLists.txt), so that a development endpoint or a plain http address
// cannot reach a release unseen.
std::string reglage_de_la_publication(const std::string& nom) {
    const auto presets =
        shell::Json::parse(test::lire_fichier(QUOREL_SOURCE_DIR "/CMakePresets.json"));
    std::string preset = "release";
    // Climbs from release through its parents and stops at the first preset that sets the name, so
    // a child's value wins over an inherited one. inherits has to be a single name: value() throws
    // on an array.
    while (!preset.empty()) {
        shell::Json trouve;
        for (const auto& p : presets["configurePresets"])
            if (p["name"] == preset) trouve = p;
        if (trouve.is_null()) break;
        if (trouve.contains("cacheVariables") && trouve["cacheVariables"].contains(nom))
            return trouve["cacheVariables"][nom].get<std::string>();
        preset = trouve.value("inherits", "");
    }
    std::smatch m;
    const std::string cmake = test::lire_fichier(QUOREL_SOURCE_DIR "/CMakeLists.txt");
    // The match points into cmake, so that string must be a named variable that outlives m. The
    // pattern wants one space and a quoted value after the name.
    if (std::regex_search(cmake, m, std::regex("set\\(" + nom + " \"([^\"]*)\""))) return m[1];
    // A marker rather than an empty string, so a setting that is not found cannot pass for one set
    // to nothing.
    return "<absent>";
}

TEST(Configuration, LaPublicationNeParleQuEnHttps) {
    const std::string points = reglage_de_la_publication("QUOREL_UPDATE_ENDPOINT");
    EXPECT_EQ(points, "https://maj.quorel.fr/maj/latest.json");
    // The CMake setting separates endpoints with ';', unlike the macro above, which uses '|'.
    for (std::string_view reste = points; !reste.empty();) {
        const auto fin = reste.find(';');
        const std::string point(reste.substr(0, fin));
        EXPECT_TRUE(point.starts_with("https://")) << point;
        EXPECT_TRUE(point.ends_with("/maj/latest.json")) << point;
        reste = fin == std::string_view::npos ? "" : reste.substr(fin + 1);
    }
    EXPECT_EQ(reglage_de_la_publication("QUOREL_FRONTEND_URL"), "https://app.quorel.fr/");
}

}  // namespace
}  // namespace quorel
