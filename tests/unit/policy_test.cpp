// The compiled access policy, checked as a table: command x window x page.
#include <gtest/gtest.h>

#include <algorithm>

#include "politique_capacite.h"
#include "politique_permissions.h"
#include "shell/policy.h"

namespace quorel::shell {
namespace {

// Builds the policy from the embedded manifests, with `frontal` as the front end's address. A
// failed build is reported with EXPECT because ASSERT can only be used in functions returning
// void.
Policy politique(std::string_view frontal) {
    auto p = Policy::build({embedded::politique_permissions, shell_permission_manifest()},
                           embedded::politique_capacite, frontal);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
    return *p;
}

// Crosses every command with every page: a listed command must follow the page's flag, and the
// others must be refused everywhere, even on an allowed page.
TEST(PolicyTest, AccessMatrix) {
    const Policy p = politique("https://app.quorel.fr/");
    const char* ouvertes[] = {"medias_api", "medias_autoriser", "medias_choisir", "medias_reveler"};
    // Names compare exactly, case included, so "Medias_api" is not "medias_api"; the empty name is
    // refused too.
    const char* fermees[] = {
        "medias_manifeste", "Medias_api",     "medias_API",     "medias_inconnue",
        "opener_open_url",  "dialog_message", "dialog_confirm", ""};
    // Pages are matched by window label and by origin, meaning scheme, host and port. Port 443
    // written out is the https default, so it is the same origin, while 8443 is another.
    // "app.quorel.fr.evil.example" begins with the allowed host, which a plain text prefix would
    // let through.
    struct Page {
        const char* fenetre;
        const char* adresse;
        bool ouverte;
    } const pages[] = {
        {"main", "https://app.quorel.fr/", true},
        {"main", "https://app.quorel.fr/studio?x=1#y", true},
        {"main", "https://app.quorel.fr:443/a", true},
        {"main", "http://localhost:8081/", true},
        {"main", "http://localhost:8081/page/deux", true},
        {"main", "http://localhost:8082/", false},
        {"main", "https://localhost:8081/", false},
        {"main", "http://app.quorel.fr/", false},
        {"main", "https://app.quorel.fr:8443/", false},
        {"main", "https://autre.example/", false},
        {"main", "https://app.quorel.fr.evil.example/", false},
        {"main", "about:blank", false},
        {"main", "data:text/html,<p>x</p>", false},
        {"main", "file:///tmp/x.html", false},
        {"main", "", false},
        {"medias", "https://app.quorel.fr/", false},
        {"medias", "http://127.0.0.1:8765/", false},
        {"mainx", "https://app.quorel.fr/", false},
        {"Main", "https://app.quorel.fr/", false},
    };
    for (const auto& page : pages) {
        for (const char* c : ouvertes)
            EXPECT_EQ(p.allows(c, page.fenetre, page.fenetre, page.adresse), page.ouverte)
                << c << " " << page.fenetre << " " << page.adresse;
        for (const char* c : fermees)
            EXPECT_FALSE(p.allows(c, page.fenetre, page.fenetre, page.adresse))
                << c << " " << page.fenetre << " " << page.adresse;
    }
}

// The front end's origin comes from the address given at build time: with a development address
// the production one is no longer allowed. The port counts, so 40123 opens and 40124 does not.
TEST(PolicyTest, DevelopmentFrontEndAndAnotherAddress) {
    const Policy dev = politique("http://localhost:8081/");
    EXPECT_TRUE(dev.allows("medias_api", "main", "main", "http://localhost:8081/x"));
    EXPECT_FALSE(dev.allows("medias_api", "main", "main", "https://app.quorel.fr/"));
    const Policy essai = politique("http://127.0.0.1:40123/");
    EXPECT_TRUE(essai.allows("medias_choisir", "main", "main", "http://127.0.0.1:40123/a"));
    EXPECT_FALSE(essai.allows("medias_choisir", "main", "main", "http://127.0.0.1:40124/a"));
}

TEST(PolicyTest, LocalPagesMatchOnlyTheApplicationsOrigins) {
    Policy p = politique("https://app.quorel.fr/");
    EXPECT_FALSE(p.allows("medias_api", "main", "main", "https://local.example/"));
    // Set on an already built policy, and taken into account by the next call. The entry is an
    // origin without a path, and it covers "/page" beneath it.
    p.local_origins = {"https://local.example"};
    EXPECT_TRUE(p.allows("medias_api", "main", "main", "https://local.example/page"));
}

TEST(PolicyTest, OriginsAWindowGrantsCommandsTo) {
    Policy p = politique("https://app.quorel.fr/");
    // Compared as a whole vector, so order matters: the front end's origin first, then the
    // development one, both without the trailing slash.
    EXPECT_EQ(p.origins_granted_to("main"),
              (std::vector<std::string>{"https://app.quorel.fr", "http://localhost:8081"}));
    EXPECT_TRUE(p.origins_granted_to("medias").empty());
    EXPECT_TRUE(p.origins_granted_to("mainx").empty());
    p.local_origins = {"https://local.example:8443"};
    // The local origin adds to the two others. It is searched for rather than expected at a given
    // place, so its position stays free.
    const auto avec_locale = p.origins_granted_to("main");
    EXPECT_EQ(avec_locale.size(), 3u);
    EXPECT_NE(std::find(avec_locale.begin(), avec_locale.end(), "https://local.example:8443"),
              avec_locale.end());
    EXPECT_EQ(politique("http://127.0.0.1:40123/x").origins_granted_to("main").front(),
              "http://127.0.0.1:40123");

    // A command that a denial closes grants nothing.
    auto ferme = Policy::build(
        {R"({"permissions":[{"identifier":"a","commands":{"allow":["c"]}},
                            {"identifier":"d","commands":{"deny":["c"]}}]})"},
        R"({"windows":["main"],"contexts":[{"remote":"{frontal}*"}],"permissions":["a","d"]})",
        "https://app.quorel.fr/");
    ASSERT_TRUE(ferme.has_value()) << ferme.error();
    // Permission "a" allows "c" and "d" denies it. The denial wins, which leaves the window no
    // command, so its origin is not listed although the remote pattern covers it.
    EXPECT_TRUE(ferme->origins_granted_to("main").empty());
}

TEST(PolicyTest, BuildRefusals) {
    const auto perms = embedded::politique_permissions;
    struct Cas {
        const char* capacite;
        // A fragment to be found in the error rather than the full message, so details may be
        // added around it without breaking the test.
        const char* erreur;
    } const cas[] = {
        {R"({"windows":["main"],"contexts":[],"permissions":["allow-rien"]})",
         "unknown permission"},
        {R"({"windows":"main","permissions":[]})", "malformed capability lists"},
        {R"({"windows":["main"],"contexts":[{"remote":"pas une adresse"}],"permissions":[]})",
         "bad remote pattern"},
        {R"({"windows":["main"],"contexts":[{"autre":1}],"permissions":[]})", "unknown context"},
        {"[]", "malformed capability"},
    };
    for (const auto& c : cas) {
        auto p = Policy::build({perms}, c.capacite, "https://app.quorel.fr/");
        // Stops here if the build succeeded, since there would then be no error to read below.
        ASSERT_FALSE(p.has_value()) << c.capacite;
        EXPECT_NE(p.error().find(c.erreur), std::string::npos) << p.error();
    }
    // The capability is the valid embedded one, so the refusal comes from the manifest, an object
    // with no permissions in it.
    EXPECT_FALSE(Policy::build({"{}"}, embedded::politique_capacite, "https://a/").has_value());
}

TEST(PolicyTest, RefusalText) {
    EXPECT_EQ(Policy::refusal("medias_manifeste"), "Command medias_manifeste not allowed by ACL");
}

// A pattern must cover the whole label, and "*" stands for any run of characters, even an empty
// one. "m*n" matches "main" with "ai" under the star, but not "mainx", where the "x" is left over.
// An empty pattern matches the empty label and not "main".
TEST(PolicyTest, LabelPatterns) {
    struct Cas {
        const char* motif;
        const char* etiquette;
        bool ok;
    } const cas[] = {{"main", "main", true},  {"main", "mai", false}, {"main", "main2", false},
                     {"*", "", true},         {"*", "x", true},       {"m*n", "main", true},
                     {"m*n", "mainx", false}, {"*ai*", "main", true}, {"", "", true},
                     {"", "main", false}};
    for (const auto& c : cas)
        EXPECT_EQ(label_matches(c.motif, c.etiquette), c.ok) << c.motif << " " << c.etiquette;
}

}  // namespace
}  // namespace quorel::shell
