// The navigation rules of both windows, as tables.
#include <gtest/gtest.h>

#include "main/fenetre_principale.h"
#include "medias/fenetre_medias.h"
#include "shell/url.h"

namespace quorel {
namespace {

TEST(NavigationPrincipale, Regles) {
    const std::optional<std::string> maison = "app.quorel.fr";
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
    for (const auto& c : cas) EXPECT_EQ(decider_navigation(maison, c.cible), c.attendue) << c.cible;
    // An address without a host has no home: only about: pages stay.
    EXPECT_EQ(decider_navigation(std::nullopt, "https://app.quorel.fr/"),
              Navigation::ouvrir_dehors);
    EXPECT_EQ(decider_navigation(std::nullopt, "about:blank"), Navigation::autoriser);
}

TEST(NavigationPrincipale, SeulsHttpEtHttpsPartentAuNavigateur) {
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
    for (const auto& c : cas)
        EXPECT_EQ(medias::navigation_medias_permise(c.cible, 8765), c.permise) << c.cible;
}

}  // namespace
}  // namespace quorel
