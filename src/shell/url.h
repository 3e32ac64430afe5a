#pragma once
// Just enough URL reading for the navigation rules: parsed with Boost.URL,
// scheme and host lower-cased as a browser's parser gives them.
#include <optional>
#include <string>
#include <string_view>

#include "services.h"

namespace quorel::shell {

struct ParsedUrl {
    std::string scheme;
    std::optional<std::string> host;  // absent when the URL has no authority or an empty host
    std::optional<unsigned> port;     // only when written explicitly
    std::string path;                 // encoded, as written
};

std::optional<ParsedUrl> parse_url(std::string_view text);

// Whether an address is one for the default browser: http or https only.
bool is_web_address(std::string_view url);

// Hands an http or https address to the default browser; anything else, and
// a failure to open, is dropped silently.
void open_web_address(Opener& opener, const std::string& url);

}  // namespace quorel::shell
