#pragma once
// Percent-decoding of URL paths, once, as an HTTP server does it: "%2573"
// gives "%73", not "s".
#include <optional>
#include <string>
#include <string_view>

namespace quorel::shell {

enum class MalformedEscape {
    keep,    // a "%" not followed by two hex digits stays as it is written
    refuse,  // such a "%" makes the whole text unreadable
};

// nullopt only with MalformedEscape::refuse and a malformed escape.
std::optional<std::string> percent_decode(std::string_view text, MalformedEscape malformed);

}  // namespace quorel::shell
