#include "url.h"

#include <boost/url/parse.hpp>
#include <cctype>

namespace quorel::shell {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    ParsedUrl url;
    url.scheme = lower(parsed->scheme());
    if (parsed->has_authority() && !parsed->encoded_host().empty())
        url.host = lower(parsed->encoded_host());
    if (parsed->has_port() && !parsed->port().empty()) url.port = parsed->port_number();
    url.path = parsed->encoded_path();
    return url;
}

bool is_web_address(std::string_view url) {
    auto parsed = parse_url(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

void open_web_address(Opener& opener, const std::string& url) {
    if (is_web_address(url)) (void)opener.open_url(url);
}

}  // namespace quorel::shell
