// Percent-decoding, once, with either treatment of a malformed escape.
#include "shell/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/asset_server.h"

namespace quorel::shell {
namespace {

TEST(PercentDecodeTest, OnePassOnly) {
    using std::nullopt;
    // Both columns agree for well-formed input and differ once an escape is malformed: kept as it
    // stands, or the whole text refused. "%2573" gives "%73", as the decoded "%" is not read
    // again. In "%%41" the first "%" is kept and reading resumes at the next character, giving
    // "%A". The NUL case spells out its length because a plain literal would end there.
    struct Cas {
        std::string texte;
        std::optional<std::string> garde, refuse;
    } const cas[] = {
        {"", "", ""},
        {"/api/sources", "/api/sources", "/api/sources"},
        {"%2Fa%2fb", "/a/b", "/a/b"},
        {"%2573", "%73", "%73"},
        {"%41%42", "AB", "AB"},
        {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"%C3%A9t%C3%A9", "été", "été"},
        {"%", "%", nullopt},
        {"%4", "%4", nullopt},
        {"a%4", "a%4", nullopt},
        {"%zz", "%zz", nullopt},
        {"%4g", "%4g", nullopt},
        {"%%41", "%A", nullopt},
        {"%41%", "A%", nullopt},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(percent_decode(c.texte, MalformedEscape::keep), c.garde) << c.texte;
        EXPECT_EQ(percent_decode(c.texte, MalformedEscape::refuse), c.refuse) << c.texte;
    }
}

// Covers all 256 byte values, NUL and "%" included. Refusing malformed escapes also proves that
// the encoder writes none.
TEST(PercentDecodeTest, UndoesEncodeUriComponent) {
    std::string tous;
    for (int c = 0; c < 256; ++c) tous.push_back(static_cast<char>(c));
    EXPECT_EQ(percent_decode(encode_uri_component(tous), MalformedEscape::refuse), tous);
}

}  // namespace
}  // namespace quorel::shell
