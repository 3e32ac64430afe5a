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

// Whether `url` is, or carries, an address of the asset server whose URLs
// start with `asset_base` ("https://127.0.0.1:<port>/<secret>/"): the
// server's own origin whatever the scheme, or the secret anywhere in the
// address, as written or percent-decoded, in any letter case.
bool is_asset_address(std::string_view url, std::string_view asset_base);

// Hands an http or https address to the default browser; anything else, an
// asset address (its secret must never leave the application: a browser's
// command line is readable by every user, its history kept), and a failure
// to open, is dropped silently.
void open_web_address(Opener& opener, const std::string& url, std::string_view asset_base);

}  // namespace quorel::shell
