// Reading JSON from outside: the nesting bound, exact on valid texts, and
// values deep enough to overflow the stack refused before they exist.
#include "shell/json.h"

#include <gtest/gtest.h>

#include <string>

namespace quorel::shell {
namespace {

std::string imbrique(std::size_t n, char ouvrant = '[', char fermant = ']') {
    return std::string(n, ouvrant) + std::string(n, fermant);
}

TEST(JsonDepthTest, CountsLevelsOutsideStrings) {
    struct Cas {
        std::string texte;
        std::size_t limite;
        bool dans_la_limite;
    } const cas[] = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {imbrique(3), 2, false},
        {imbrique(3), 3, true},
        {R"({"a":{"b":[1,{"c":2}]}})", 4, true},
        {R"({"a":{"b":[1,{"c":2}]}})", 3, false},
        // brackets inside strings, escaped quotes included, do not count
        {R"(["[[[[", "\"[[[", "\\", {"k[":"]]"}])", 2, true},
        {R"(["\\\"[["])", 1, true},
        // siblings do not add up
        {"[[],[],[[]]]", 3, true},
        {"[[],[],[[]]]", 2, false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(nesting_within(c.texte, c.limite), c.dans_la_limite)
            << c.texte << " " << c.limite;
}

TEST(JsonReadTest, RefusesBeyondTheLimitAndReadsUpToIt) {
    EXPECT_FALSE(parse_untrusted(imbrique(MAX_JSON_DEPTH)).is_discarded());
    EXPECT_TRUE(parse_untrusted(imbrique(MAX_JSON_DEPTH + 1)).is_discarded());
    EXPECT_TRUE(parse_untrusted(imbrique(MAX_JSON_DEPTH + 1, '{', '}')).is_discarded());
    EXPECT_TRUE(parse_untrusted("[1,").is_discarded());
    EXPECT_EQ(parse_untrusted(R"({"b":1,"a":[2]})").dump(), R"({"b":1,"a":[2]})");
    // The update manifest is read as plain JSON, under the same bound.
    EXPECT_TRUE(parse_untrusted<nlohmann::json>(imbrique(100'000)).is_discarded());
}

TEST(JsonReadTest, HundredThousandLevelsAreRefusedWithoutOverflow) {
    // Copying or writing such a value would overflow the stack; it must
    // never come to exist.
    for (const auto& texte :
         {imbrique(100'000), imbrique(100'000, '{', '}'), std::string(100'000, '[')}) {
        const Json valeur = parse_untrusted(texte);
        EXPECT_TRUE(valeur.is_discarded());
        const Json copie = valeur;
        EXPECT_TRUE(copie.is_discarded());
        EXPECT_EQ(copie.dump(), "<discarded>");
    }
}

}  // namespace
}  // namespace quorel::shell
