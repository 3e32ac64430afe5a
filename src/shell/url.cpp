/*
 * Splits addresses with Boost.URL and decides which may go to the default browser: the scheme must
 * be a web one and the asset server must not be involved. Text that does not parse is no web
 * address, so it is not opened.
 */
#include "url.h"

#include <boost/url/parse.hpp>
#include <cctype>

namespace quorel::shell {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for negative char values.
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

bool is_asset_address(std::string_view url, std::string_view asset_base) {
    auto base = boost::urls::parse_uri(asset_base);
    if (!base || !base->has_authority()) return false;
    // Decoded and stripped of outer slashes: "/AbC/" becomes "abc".
    std::string secret = lower(base->path());
    while (!secret.empty() && secret.front() == '/') secret.erase(0, 1);
    while (!secret.empty() && secret.back() == '/') secret.pop_back();
    // Searched before parsing, so that text Boost.URL rejects is still caught. An empty secret is
    // skipped, as it would match every address.
    if (!secret.empty() && lower(url).find(secret) != std::string::npos) return true;

    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    if (!secret.empty()) {
        // These accessors percent-decode: "%61bc" matches "abc" here though not in the raw text.
        for (const std::string& part : {parsed->userinfo(), parsed->host(), parsed->path(),
                                        parsed->query(), parsed->fragment()})
            if (lower(part).find(secret) != std::string::npos) return true;
    }
    auto ours = parse_url(asset_base);
    auto target = parse_url(url);
    return ours && target && ours->host && target->host == ours->host && ours->port &&
           target->port == ours->port;
}

bool is_web_address(std::string_view url) {
    auto parsed = parse_url(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

void open_web_address(Opener& opener, const std::string& url, std::string_view asset_base) {
    if (is_web_address(url) && !is_asset_address(url, asset_base)) (void)opener.open_url(url);
}

}  // namespace quorel::shell
