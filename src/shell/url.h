#pragma once
// Just enough URL reading for the navigation rules: parsed with Boost.URL,
// scheme and host lower-cased as a browser's parser gives them.
#include <optional>
#include <string>
#include <string_view>

namespace quorel::shell {

struct ParsedUrl {
    std::string scheme;
    std::optional<std::string> host;  // absent when the URL has no authority or an empty host
    std::optional<unsigned> port;     // only when written explicitly
    std::string path;                 // encoded, as written
};

std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace quorel::shell
