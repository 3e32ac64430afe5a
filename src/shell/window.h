#pragma once
// A top-level window with one web view. Windows are created and used on the
// main thread only; the application owns them and finds them by label.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject.h"
#include "navigation.h"
#include "window_texts.h"

namespace quorel::shell {

class Application;
class WindowChrome;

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
    // Asked for every navigation and every request for a new window. None:
    // every navigation is allowed and new windows are refused. A new window
    // is never made, whatever the rule says.
    NavigationRule navigation;
    // The words of its error page, find bar, context menu and save dialog.
    WindowTexts texts;
};

// What a call's answer, computed on a worker, checks on the main thread
// before it is handed over: the window is still there and still shows the
// document that made the call. Copies may travel to any thread; only the
// main thread reads them.
class DocumentGuard {
  public:
    DocumentGuard() = default;
    // Whether that window still shows that document. Main thread.
    bool alive() const;

  private:
    friend class Window;
    struct Shown {
        std::uint64_t document = 0;
    };
    DocumentGuard(std::weak_ptr<const Shown> shown, std::uint64_t document)
        : shown_(std::move(shown)), document_(document) {}
    std::weak_ptr<const Shown> shown_;
    std::uint64_t document_ = 0;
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
    const WindowTexts& texts() const { return options_.texts; }
    // Keys, find bar, context menu and error page around the page.
    WindowChrome& chrome() const { return *chrome_; }

    void restore();  // un-minimise
    void focus();    // present and give the focus
    void close();    // as if the user closed it
    void load(const std::string& url);

    // A guard for the document committed now. Main thread.
    DocumentGuard guard() const { return DocumentGuard(shown_, shown_->document); }

  private:
    // The window's rule for one navigation, and its effect: returns whether
    // the navigation goes ahead. A refused web address the rule sends
    // outside is handed to the default browser.
    bool decide(const NavigationRequest& navigation);

  private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                   gpointer self);
    static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                  GTlsCertificateFlags, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer self);
    // Alt+Left or Alt+Right that the page left, from the shell's world.
    static gboolean on_history_message(WebKitUserContentManager*, JSCValue*,
                                       WebKitScriptMessageReply*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    Application& app_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::unique_ptr<WindowChrome> chrome_;
    GObjectPtr<WebKitUserContentManager> content_;
    gulong message_handler_ = 0;
    gulong typing_handler_ = 0;
    gulong history_handler_ = 0;
    std::string committed_url_;
    // Counts the documents committed; dropped with the window, which is what
    // outstanding guards see.
    std::shared_ptr<DocumentGuard::Shown> shown_ = std::make_shared<DocumentGuard::Shown>();
};

}  // namespace quorel::shell
