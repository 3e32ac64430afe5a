#pragma once
// A top-level window with one web view. Windows are created and used on the
// main thread only; the application owns them and finds them by label.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorel::shell {

class Application;

// Answers whether the top-level page may go to `url`, and acts on a refusal
// (hands the address elsewhere). Main thread, synchronous.
struct NavigationHandler {
    std::function<bool(const std::string& url)> allows;
    std::function<void(const std::string& url)> refused;
    explicit operator bool() const { return static_cast<bool>(allows); }
};
// Called for every request to open a new window; the request is always refused.
using NewWindowHandler = std::function<void(const std::string& url)>;

struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool dark = false;  // ask for a dark frame whatever the desktop's setting
    std::optional<std::array<std::uint8_t, 3>> background;  // opaque RGB
    // Run at the start of every document of the top frame, after the shell's
    // own scripts, in this order.
    std::vector<std::string> page_scripts;
    NavigationHandler on_navigation;  // none: every navigation is allowed
    NewWindowHandler on_new_window;   // none: new windows are refused silently
};

class Window {
  public:
    Window(Application& app, WindowOptions options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return options_.label; }
    // The page's current top-level address; while a navigation is under way,
    // already the address it is going to.
    std::string url() const;
    // The address of the document committed in the window, the one whose
    // scripts are running: what page calls are judged by.
    const std::string& committed_url() const { return committed_url_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

    void restore();  // un-minimise
    void focus();    // present and give the focus
    void close();    // as if the user closed it
    void load(const std::string& url);

  private:
    // Whether a navigation decision can be taken now. WebKitGTK does not say
    // whether a navigation is the top-level page's or a frame's; a script's
    // navigation to an outside http(s) address may be either, so it is let
    // through and judged once WebKit says it is the page's own.
    bool refuse(const std::string& url);

  private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                   gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    Application& app_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    gulong message_handler_ = 0;
    std::string committed_url_;
};

}  // namespace quorel::shell
