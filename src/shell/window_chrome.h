#pragma once
// What a window adds around its page to make a desktop application of it:
// the keys and mouse buttons people expect, zoom, find in page, printing,
// its own context menu and its own page when the address cannot be loaded.
// Keys reach it only when the page has not taken them: WebKit hands a key
// that the page did not handle back to the window, after the page. Alt+Left
// and Alt+Right, which WebKit never hands back, come from the shell's script
// in the page instead, when the page has not prevented them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "context_menu.h"
#include "error_page.h"
#include "find_bar.h"
#include "keys.h"
#include "window_texts.h"

namespace quorel::shell {

struct ChromeActions {
    std::function<void()> close;  // as if the user closed the window
    std::function<void()> quit;   // as if the user closed every window
};

class WindowChrome {
  public:
    WindowChrome(GtkWindow* window, WebKitWebView* view, std::string home, const WindowTexts& texts,
                 Opener& opener, std::string asset_base, ChromeActions actions);
    ~WindowChrome();
    WindowChrome(const WindowChrome&) = delete;
    WindowChrome& operator=(const WindowChrome&) = delete;

    // The window's content: the page (or the error page), the find bar over it.
    GtkWidget* widget() const { return overlay_; }

    // From the window's load signals.
    bool load_failed(const char* uri, const GError* error);
    void tls_failed() { error_page_.tls_failed(); }
    void committed() { error_page_.committed(); }

    void run(KeyCommand command);
    bool error_shown() const { return error_page_.shown(); }
    bool finding() const { return find_bar_.is_open(); }

  private:
    void zoom(bool in);
    void print();
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);

    GtkWindow* window_;
    WebKitWebView* view_;
    ChromeActions actions_;
    ErrorPage error_page_;
    FindBar find_bar_;
    ContextMenu menu_;
    GtkWidget* overlay_;
    double scrolled_ = 0;  // smooth scrolling with Ctrl held, not yet a zoom step
};

}  // namespace quorel::shell
