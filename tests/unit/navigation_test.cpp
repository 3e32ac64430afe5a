// The navigation rules of both windows, as tables.
#include <gtest/gtest.h>

#include "main/fenetre_principale.h"
#include "medias/fenetre_medias.h"
#include "shell/url.h"

namespace quorel {
namespace {

using shell::NavigationPolicy;
using shell::NavigationRequest;
using shell::NavigationStage;

// The page's own navigation, known to be it, at each stage WebKit asks.
constexpr NavigationStage ETAPES[] = {NavigationStage::request, NavigationStage::response,
                                      NavigationStage::failed};

// Marking the request as top level is what lets the rules judge it at once. The tests below that
// leave this out get another answer for the same address. The window and gesture fields keep their
// defaults.
NavigationRequest de_la_page(std::string_view url, NavigationStage etape) {
    return {.url = url, .top_level = true, .stage = etape};
}

TEST(NavigationPrincipale, Regles) {
    // Home is a host name alone, without scheme or port, which is why http and port 8443 on that
    // host stay inside.
    const std::optional<std::string> maison = "app.quorel.fr";
    // Hosts are compared whole and without regard to case: APP.quorel.fr is home, while
    // app.quorel.fr.evil.example, which merely begins like it, goes outside. The media page is
    // matched on the exact path of the home host: a query or a fragment changes nothing, but a
    // final slash or capitals make it an ordinary page.
    struct Cas {
        const char* cible;
        Navigation attendue;
    } const cas[] = {
        {"https://app.quorel.fr/", Navigation::autoriser},
        {"https://app.quorel.fr/studio/projets?id=3", Navigation::autoriser},
        {"http://app.quorel.fr/", Navigation::autoriser},        // another scheme on the home host
        {"https://app.quorel.fr:8443/", Navigation::autoriser},  // another port on the home host
        {"https://APP.quorel.fr/", Navigation::autoriser},
        {"https://autre.example/", Navigation::ouvrir_dehors},
        {"https://app.quorel.fr.evil.example/", Navigation::ouvrir_dehors},
        {"mailto:contact@quorel.fr", Navigation::ouvrir_dehors},  // dropped: not http(s)
        {"tel:+33100000000", Navigation::ouvrir_dehors},
        {"data:text/html,x", Navigation::ouvrir_dehors},
        {"about:blank", Navigation::autoriser},
        {"about:srcdoc", Navigation::autoriser},
        {"https://app.quorel.fr/__medias", Navigation::fenetre_medias},
        {"https://app.quorel.fr/__medias?x=1", Navigation::fenetre_medias},
        {"https://app.quorel.fr/__medias#haut", Navigation::fenetre_medias},
        {"http://app.quorel.fr:81/__medias", Navigation::fenetre_medias},
        {"https://app.quorel.fr/__medias/", Navigation::autoriser},
        {"https://app.quorel.fr/__MEDIAS", Navigation::autoriser},
        {"https://autre.example/__medias", Navigation::ouvrir_dehors},
        {"pas une adresse", Navigation::ouvrir_dehors},
    };
    // The verdict must not depend on the stage, or an address let through at the request could be
    // turned away at its response.
    for (const auto etape : ETAPES)
        for (const auto& c : cas)
            EXPECT_EQ(decider_navigation(maison, de_la_page(c.cible, etape)), c.attendue)
                << c.cible << " stage " << static_cast<int>(etape);
    // An address without a host has no home: only about: pages stay.
    const auto requete = NavigationStage::request;
    // With no home even the usual address goes outside, so a missing host does not act as a
    // wildcard.
    EXPECT_EQ(decider_navigation(std::nullopt, de_la_page("https://app.quorel.fr/", requete)),
              Navigation::ouvrir_dehors);
    EXPECT_EQ(decider_navigation(std::nullopt, de_la_page("about:blank", requete)),
              Navigation::autoriser);
}

TEST(NavigationPrincipale, NouvellesFenetresEtNavigationsPasEncoreConnuesDeLaPage) {
    const std::optional<std::string> maison = "app.quorel.fr";
    // The list mixes addresses that get different answers as the page's own navigation, such as
    // about:blank, which is allowed there. Here the kind of request decides before the address
    // does: a new window goes outside, with or without a user gesture.
    for (const char* url : {"https://app.quorel.fr/", "https://app.quorel.fr/__medias",
                            "https://autre.example/", "about:blank", "mailto:a@b.c", ""}) {
        // A new window never opens here, even on the home host: the address
        // is handed on (the shell sends only web addresses to the browser).
        for (const bool geste : {false, true})
            EXPECT_EQ(decider_navigation(maison, {.url = url,
                                                  .new_window = true,
                                                  .user_gesture = geste,
                                                  .stage = NavigationStage::request}),
                      Navigation::ouvrir_dehors)
                << url;
        // A script's navigation that may be a frame's goes ahead, to be
        // judged when its answer shows whose it is.
        EXPECT_EQ(decider_navigation(maison, {.url = url, .stage = NavigationStage::request}),
                  Navigation::autoriser)
            << url;
    }
}

TEST(NavigationPrincipale, SeulsHttpEtHttpsPartentAuNavigateur) {
    // This is the filter behind the ouvrir_dehors verdict: a mailto: link gets that verdict in the
    // table above but is not a web address, so it goes no further. The scheme is compared without
    // regard to case.
    EXPECT_TRUE(shell::is_web_address("https://autre.example/"));
    EXPECT_TRUE(shell::is_web_address("http://autre.example/"));
    EXPECT_TRUE(shell::is_web_address("HTTPS://autre.example/"));
    for (const char* url : {"mailto:a@b.c", "tel:1", "ftp://x/", "javascript:alert(1)",
                            "file:///etc/passwd", "", "x"})
        EXPECT_FALSE(shell::is_web_address(url)) << url;
}

TEST(NavigationMedias, HoteEtPortExplicites) {
    struct Cas {
        const char* cible;
        bool permise;
    } const cas[] = {
        {"http://127.0.0.1:8765/", true},  {"http://127.0.0.1:8765/jobs/abc?x=1", true},
        {"https://127.0.0.1:8765/", true}, {"http://127.0.0.1/", false},
        {"http://127.0.0.1:80/", false},   {"http://127.0.0.1:8766/", false},
        {"http://localhost:8765/", false}, {"http://127.0.0.2:8765/", false},
        {"https://autre.example/", false}, {"about:blank", false},
    };
    for (const auto etape : ETAPES)
        for (const auto& c : cas)
            EXPECT_EQ(medias::navigation_medias(de_la_page(c.cible, etape), 8765),
                      c.permise ? NavigationPolicy::allow : NavigationPolicy::refuse)
                << c.cible;
}

TEST(NavigationMedias, NouvellesFenetresDehorsEtCadresLibres) {
    for (const char* url : {"http://127.0.0.1:8765/", "https://autre.example/", "about:blank"}) {
        // A new window goes outside even for the engine's own address, which the page itself may
        // visit.
        EXPECT_EQ(medias::navigation_medias({.url = url, .new_window = true}, 8765),
                  NavigationPolicy::open_outside)
            << url;
        EXPECT_EQ(medias::navigation_medias({.url = url}, 8765), NavigationPolicy::allow) << url;
    }
}

}  // namespace
}  // namespace quorel
