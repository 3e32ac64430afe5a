/*
 * Splits a request target into secret and file path, and tests folder containment on paths the
 * server has resolved in between.
 */
#include "asset_path.h"

#include <openssl/crypto.h>

#include "percent.h"

namespace quorel::shell {

std::optional<std::string> asset_request_path(std::string_view target, std::string_view secret) {
    // The raw target, still percent-encoded: the secret, then the full path.
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/')) return std::nullopt;
    target.remove_prefix(1);
    const auto slash = target.find('/');
    // The length test goes first: it keeps the comparison inside target, and a missing second
    // slash (npos) fails it too.
    if (secret.empty() || slash != secret.size() ||
        CRYPTO_memcmp(target.data(), secret.data(), secret.size()) != 0)
        return std::nullopt;
    // Decoding follows the split, so an encoded slash cannot move it: "%2Fa%20b" gives "/a b".
    auto path = percent_decode(target.substr(slash + 1), MalformedEscape::refuse);
    if (!path || !path->starts_with('/') || path->find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the trailing empty element of "a/b/"
        // Whole components are compared, so "/a/bc" is not within "/a/b".
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace quorel::shell
