/*
 * Turns JSON permission manifests and one capability into flat lists of allowed and denied
 * entries, then answers questions about a call by scanning those lists. Policy::build does the
 * parsing up front and copies the capability's label patterns and one page context into each
 * entry. The later questions all come down to Policy::matches, which needs both a label and the
 * page's origin to fit. Denials are consulted before grants, and a command with no matching grant
 * is refused.
 */
#include "policy.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <map>
#include <nlohmann/json.hpp>

namespace quorel::shell {

namespace {

using nlohmann::json;

// Equality compares all three fields. The port stays -1 when the address names none and the scheme
// has no default known here.
struct Origin {
    std::string scheme, host;
    int port = -1;
    bool operator==(const Origin&) const = default;
};

int default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return -1;
}

// Path, query and user info are dropped, scheme and host are lowercased and a missing port is
// filled in, so an upper-case HTTPS address without a port equals a lower-case one with port 443.
// Text that does not parse as an absolute URI, or that has an empty host, has no origin and so can
// match nothing.
std::optional<Origin> origin_of(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    Origin o;
    o.scheme = parsed->scheme();
    for (auto& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.host = parsed->encoded_host();
    for (auto& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.port = parsed->has_port() ? static_cast<int>(parsed->port_number()) : default_port(o.scheme);
    if (o.host.empty()) return std::nullopt;
    return o;
}

// As a browser serialises an origin: the port only when it is not the
// scheme's default.
std::string serialise(const Origin& o) {
    std::string text = o.scheme + "://" + o.host;
    if (o.port != default_port(o.scheme)) text += ":" + std::to_string(o.port);
    return text;
}

// Null counts as an empty list because the callers pass null for a missing key; any other
// non-list, or a single element that is not text, fails the whole list.
std::expected<std::vector<std::string>, std::string> strings(const json& v, const char* what) {
    std::vector<std::string> out;
    if (v.is_null()) return out;
    if (!v.is_array()) return std::unexpected(std::string("`") + what + "` is not a list");
    for (const auto& e : v) {
        if (!e.is_string()) return std::unexpected(std::string("`") + what + "` holds a non-text");
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    // Classic glob with '*' only, iterative with backtracking on the last star.
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    // On a mismatch the last star swallows one more character and matching resumes just after it.
    // With "a*c" and "abcc", the star first takes nothing, then "b"; "c" matches but a character
    // is left over, so the star takes "bc" and the final "c" ends both texts.
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end match the empty run; any other leftover pattern character means the
    // label was too short.
    return p == pattern.size();
}

// Both sides must have an origin, so two unreadable addresses do not count as equal.
bool remote_matches(std::string_view pattern, std::string_view page_url) {
    auto want = origin_of(pattern);
    auto got = origin_of(page_url);
    return want && got && *want == *got;
}

// Written in the shape Policy::build reads. An entry here has no effect until a capability lists
// its identifier.
std::string_view shell_permission_manifest() {
    return R"({"permissions": [
        {"identifier": "allow-opener-open-url", "commands": {"allow": ["opener_open_url"]}},
        {"identifier": "deny-opener-open-url", "commands": {"deny": ["opener_open_url"]}},
        {"identifier": "allow-dialog-message", "commands": {"allow": ["dialog_message"]}},
        {"identifier": "deny-dialog-message", "commands": {"deny": ["dialog_message"]}},
        {"identifier": "allow-dialog-confirm", "commands": {"allow": ["dialog_confirm"]}},
        {"identifier": "deny-dialog-confirm", "commands": {"deny": ["dialog_confirm"]}}
    ]})";
}

std::expected<Policy, std::string> Policy::build(const std::vector<std::string_view>& manifests,
                                                 std::string_view capability,
                                                 std::string_view frontend_url) {
    struct Grants {
        std::vector<std::string> allow, deny;
    };
    // Keyed by identifier across all manifests: a later permission with the same identifier
    // replaces the earlier one whole, its lists are not merged.
    std::map<std::string, Grants> permissions;
    for (auto text : manifests) {
        // With exceptions turned off, a syntax error comes back as a discarded value, which the
        // next test turns into an error result.
        auto m = json::parse(text, nullptr, false);
        if (m.is_discarded() || !m.is_object() || !m.contains("permissions") ||
            !m["permissions"].is_array())
            return std::unexpected("access policy: malformed permission manifest");
        for (const auto& p : m["permissions"]) {
            if (!p.is_object() || !p.contains("identifier") || !p["identifier"].is_string())
                return std::unexpected("access policy: permission without identifier");
            Grants g;
            if (p.contains("commands")) {
                const auto& c = p["commands"];
                auto allow = strings(c.value("allow", json()), "allow");
                auto deny = strings(c.value("deny", json()), "deny");
                if (!allow) return std::unexpected("access policy: " + allow.error());
                if (!deny) return std::unexpected("access policy: " + deny.error());
                g = {*allow, *deny};
            }
            permissions[p["identifier"].get<std::string>()] = std::move(g);
        }
    }

    auto front = origin_of(frontend_url);
    if (!front) return std::unexpected("access policy: the front-end address has no origin");
    // The slash is part of the replacement, so a pattern of "{frontal}*" becomes the origin, "/"
    // and "*".
    const std::string front_origin = serialise(*front) + "/";

    auto cap = json::parse(capability, nullptr, false);
    if (cap.is_discarded() || !cap.is_object())
        return std::unexpected("access policy: malformed capability");
    auto windows = strings(cap.value("windows", json()), "windows");
    auto webviews = strings(cap.value("webviews", json()), "webviews");
    auto granted = strings(cap.value("permissions", json()), "permissions");
    if (!windows || !webviews || !granted)
        return std::unexpected("access policy: malformed capability lists");
    std::vector<Context> contexts;
    for (const auto& c : cap.value("contexts", json::array())) {
        if (c.contains("local") && c["local"] == true) {
            contexts.push_back({.local = true, .remote = {}});
        } else if (c.contains("remote") && c["remote"].is_string()) {
            std::string pattern = c["remote"].get<std::string>();
            // 9 is the length of "{frontal}"; only its first occurrence is replaced.
            if (auto at = pattern.find("{frontal}"); at != std::string::npos)
                pattern.replace(at, 9, front_origin);
            // Checked after the replacement, so that a pattern that could never match stops the
            // build instead of silently granting nothing.
            if (!origin_of(pattern))
                return std::unexpected("access policy: bad remote pattern `" + pattern + "`");
            contexts.push_back({.local = false, .remote = pattern});
        } else {
            return std::unexpected("access policy: unknown context in capability");
        }
    }

    Policy policy;
    // Each granted permission is multiplied out: two allowed commands under three contexts make
    // six entries, each with its own copy of the label patterns. An unknown identifier fails even
    // when there are no contexts.
    for (const auto& id : *granted) {
        auto found = permissions.find(id);
        if (found == permissions.end())
            return std::unexpected("access policy: unknown permission `" + id + "`");
        for (const auto& context : contexts) {
            for (const auto& command : found->second.allow)
                policy.allowed_.push_back({command, *windows, *webviews, context});
            for (const auto& command : found->second.deny)
                policy.denied_.push_back({command, *windows, *webviews, context});
        }
    }
    return policy;
}

bool Policy::matches(const Entry& entry, std::string_view window, std::string_view webview,
                     std::string_view page_url) const {
    // One fitting pattern from either list is enough. With both lists empty the entry applies to
    // no window.
    bool target = false;
    for (const auto& p : entry.windows) target |= label_matches(p, window);
    for (const auto& p : entry.webviews) target |= label_matches(p, webview);
    if (!target) return false;
    if (entry.context.local) {
        auto page = origin_of(page_url);
        if (!page) return false;
        // The list is read at the time of the call, so origins added after the build count; while
        // it is empty, local entries match no page.
        for (const auto& local : local_origins)
            if (auto o = origin_of(local); o && *o == *page) return true;
        return false;
    }
    return remote_matches(entry.context.remote, page_url);
}

bool Policy::allows(std::string_view command, std::string_view window, std::string_view webview,
                    std::string_view page_url) const {
    // Denials come first, so one matching denial outweighs any number of grants for the same
    // command, whatever order the capability lists them in.
    for (const auto& e : denied_)
        if (e.command == command && matches(e, window, webview, page_url)) return false;
    for (const auto& e : allowed_)
        if (e.command == command && matches(e, window, webview, page_url)) return true;
    return false;
}

// A matching grant is not enough, since a denial may cover the same command; allows settles that.
// The window's label serves as the web view's label too.
bool Policy::grants_any(std::string_view window, std::string_view page_url) const {
    for (const auto& e : allowed_)
        if (matches(e, window, window, page_url) && allows(e.command, window, window, page_url))
            return true;
    return false;
}

// Candidates come from every allowed entry, whichever windows it names; the call to allows inside
// consider drops those that do not apply to this window. The result has no duplicates and follows
// the order of the grants.
std::vector<std::string> Policy::origins_granted_to(std::string_view window) const {
    std::vector<std::string> origins;
    auto consider = [&](const std::string& command, std::string_view url) {
        auto o = origin_of(url);
        if (!o) return;
        auto text = serialise(*o);
        // The page at that origin must really be allowed the command: a
        // matching denial closes it.
        if (std::find(origins.begin(), origins.end(), text) == origins.end() &&
            allows(command, window, window, text + "/"))
            origins.push_back(std::move(text));
    };
    for (const auto& e : allowed_) {
        if (e.context.local)
            for (const auto& local : local_origins) consider(e.command, local);
        else
            consider(e.command, e.context.remote);
    }
    return origins;
}

std::string Policy::refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quorel::shell
