#pragma once
// One JSON type for the whole application: ordered, so that a value relayed
// from the media engine reaches the page with its keys in the engine's order.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quorel::shell {
using Json = nlohmann::ordered_json;

// Reading nests without limit, but copying, comparing and writing a value
// recurse once per level: a text from outside that nests deeply enough ends
// the process on a stack overflow, on whichever thread touches it next. Our
// pages and the engine stay within a dozen levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Whether the arrays and objects of `text` nest at most `limit` deep. Exact
// for every text that is valid JSON; one pass, no allocation, and it stops at
// the first level too many.
bool nesting_within(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// A JSON text from outside (a page, the engine, a server): discarded when it
// is not JSON or nests deeper than MAX_JSON_DEPTH, so that every value that
// comes out of it can be copied and written safely.
template <class J = Json>
J parse_untrusted(std::string_view text) {
    if (!nesting_within(text)) return J(J::value_t::discarded);
    return J::parse(text, nullptr, false);
}

}  // namespace quorel::shell
