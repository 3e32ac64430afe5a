#pragma once
// A navigation as a window sees it, and what the window does about it. Pure:
// no GTK here, so that a window's rule can be tried on any address.
#include <functional>
#include <string_view>

namespace quorel::shell {

enum class NavigationStage {
    request,   // before anything is sent
    response,  // the top-level page's answer has come, after any redirect
    failed,    // the top-level page's request failed before any answer
};

// Read-only: the rule only looks.
struct NavigationRequest {
    std::string_view url;
    // Known to be the top-level page's own. WebKitGTK does not say whether a
    // script's http(s) navigation is the page's or a frame's until its answer
    // comes: until then this is false, and the rule is asked again at the
    // response stage once it is known to be the page's.
    bool top_level = false;
    bool new_window = false;  // target=_blank or window.open: no window is ever made
    bool user_gesture = false;
    NavigationStage stage = NavigationStage::request;
};

enum class NavigationPolicy {
    allow,
    refuse,        // cancelled, nothing else
    open_outside,  // cancelled, and a web address goes to the default browser
};

// One per window, asked once per navigation and stage, on the main thread.
using NavigationRule = std::function<NavigationPolicy(const NavigationRequest&)>;

}  // namespace quorel::shell
