// The propagation helpers hand a failure on unchanged and a success's value
// over, and an error text is never taken for a value.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "shell/expected.h"

namespace quorel::shell {
namespace {

// The bare literal is held as a const char* and converted to the std::string error on return.
std::expected<int, std::string> number(bool ok) {
    if (!ok) return std::unexpected("no number");
    return 42;
}

std::expected<void, std::string> nothing(bool ok) {
    if (!ok) return std::unexpected("nothing went wrong");
    return {};
}

// Its error type differs from that of chain. ErrorText does not convert to a string by itself, so
// the propagation has to take the text out.
std::expected<std::string, ErrorText> word(bool ok) {
    if (!ok) return std::unexpected(ErrorText("no word"));
    return std::string("mot");
}

// How many steps of the latest chain call succeeded. Each call resets it, so read it before the
// next one.
int steps = 0;

std::expected<std::string, std::string> chain(bool first, bool second, bool third) {
    steps = 0;
    QUOREL_TRY_ASSIGN(const int n, number(first));
    ++steps;
    QUOREL_TRY(nothing(second));
    ++steps;
    QUOREL_TRY_ASSIGN(std::string w, word(third));
    ++steps;
    return w + std::to_string(n);
}

// With {true, false, true} the first step counts and the second stops the chain, leaving 1. When
// all three fail, the first error is the one reported and the count stays 0.
TEST(ExpectedTest, TryPassesTheFirstFailureOnAndStops) {
    struct Case {
        bool first, second, third;
        std::expected<std::string, std::string> result;
        int steps;
    } const cases[] = {
        {true, true, true, "mot42", 3},
        {false, true, true, std::unexpected("no number"), 0},
        {true, false, true, std::unexpected("nothing went wrong"), 1},
        {true, true, false, std::unexpected("no word"), 2},
        {false, false, false, std::unexpected("no number"), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chain(c.first, c.second, c.third), c.result) << c.first << c.second << c.third;
        EXPECT_EQ(steps, c.steps) << c.first << c.second << c.third;
    }
}

TEST(ExpectedTest, ErrorTextIsNoValue) {
    // A bare text cannot become the error, nor an error the value.
    static_assert(!std::is_convertible_v<const char*, ErrorText>);
    static_assert(!std::is_convertible_v<std::string, ErrorText>);
    static_assert(!std::is_convertible_v<ErrorText, std::string>);
    // Were this conversion allowed, returning an ErrorText without std::unexpected would compile
    // and give a success holding the error's text.
    static_assert(!std::is_convertible_v<ErrorText, std::expected<std::string, ErrorText>>);
    const auto failed = word(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no word");
    EXPECT_EQ(failed.error().text(), "no word");
}

}  // namespace
}  // namespace quorel::shell
