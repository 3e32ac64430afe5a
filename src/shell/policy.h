#pragma once
// The access policy: which page may call which command. Permissions come from
// manifests (the application's and the shell's own); a capability grants some
// of them to windows and page contexts. The check runs on every call, before
// anything else, against the calling window's label and the page's current
// top-level address.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::shell {

// A page context in which a capability applies.
struct Context {
    bool local = false;  // pages the application serves itself
    std::string remote;  // URL pattern: scheme, host and port exact, "*" path
};

struct Entry {
    std::string command;
    std::vector<std::string> windows;  // label patterns ("*" wildcards)
    std::vector<std::string> webviews;
    Context context;
};

class Policy {
  public:
    // `manifests`: permission manifests (JSON texts); `capability`: one
    // capability (JSON text) in which "{frontal}" stands for the origin of the
    // hosted application's address, followed by "/". Fails on malformed files
    // and on a capability that names an unknown permission.
    static std::expected<Policy, std::string> build(const std::vector<std::string_view>& manifests,
                                                    std::string_view capability,
                                                    std::string_view frontend_url);

    // Whether `command` may run for a call from window `window` (and web view
    // `webview`, which is the window's own here) showing `page_url`.
    bool allows(std::string_view command, std::string_view window, std::string_view webview,
                std::string_view page_url) const;

    // The origins ("scheme://host[:port]", written as a page's
    // `location.origin`) of the pages to which some command is granted in
    // window `window`: those pages alone may learn what only callers should.
    std::vector<std::string> origins_granted_to(std::string_view window) const;

    // Whether some command is granted to the page at `page_url` in window
    // `window`: the page is one the application trusts (the hosted one).
    bool grants_any(std::string_view window, std::string_view page_url) const;

    // The shell's answer to a refused call.
    static std::string refusal(std::string_view command);

    // Origins of the pages the application serves itself (none today).
    std::vector<std::string> local_origins;

  private:
    bool matches(const Entry& entry, std::string_view window, std::string_view webview,
                 std::string_view page_url) const;
    std::vector<Entry> allowed_;
    std::vector<Entry> denied_;
};

// Simple label patterns: "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether a page address falls under a remote URL pattern such as
// "https://app.example/*": scheme, host and port exactly (default ports
// filled in), any path.
bool remote_matches(std::string_view pattern, std::string_view page_url);

// The permission manifest of the shell's own facilities (opener, dialogs):
// present so that a capability could name them; none is granted.
std::string_view shell_permission_manifest();

}  // namespace quorel::shell
