#pragma once
// The window's own page for an address that cannot be loaded: why, in plain
// words, and a button to try again. It is made of GTK widgets in place of
// the web view, not of a document: no page script runs in it and no page
// call can come from it. While it shows, the window's home address is tried
// again by itself, when the network comes back and on a gentle back-off,
// and the page goes as soon as a document of the window commits.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "window_texts.h"

namespace quorel::shell {

enum class LoadFailure {
    ignored,      // not a failure to reach the page (cancelled, a download, a refusal)
    offline,      // the computer has no network
    unreachable,  // no answer: name unknown, refused, timed out
    insecure,     // TLS failure: never bypassed
};

// How a failed load of `uri` with `error` is told to the user, given
// whether the desktop says the network is available.
LoadFailure classify_load_failure(const GError* error, const std::string& uri,
                                  bool network_available);

// Seconds before the next automatic try after `tries` failed ones: 2, 4, 8,
// 16, then every 30.
unsigned retry_delay(unsigned tries);

class ErrorPage {
  public:
    // `view`: the window's web view, which this page stands in for; `home`:
    // the address tried again.
    ErrorPage(WebKitWebView* view, std::string home, const WindowTexts& texts);
    ~ErrorPage();
    ErrorPage(const ErrorPage&) = delete;
    ErrorPage& operator=(const ErrorPage&) = delete;

    // The web view, or this page in its place.
    GtkWidget* widget() const { return stack_; }
    bool shown() const;

    // A failed load of the top-level page, already known to be one the
    // window allows. Returns whether this page took it (WebKit shows
    // nothing then).
    bool load_failed(const char* uri, const GError* error);
    void tls_failed();
    // A document committed in the web view.
    void committed();
    // Loads the home address now; the back-off starts again.
    void retry();

  private:
    void show(LoadFailure why);
    void schedule();
    void cancel_timer();
    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

    WebKitWebView* view_;
    std::string home_;
    const WindowTexts& texts_;
    GtkWidget* stack_;
    GtkWidget* page_;
    GtkWidget* reason_;
    GtkWidget* retry_button_;
    GNetworkMonitor* monitor_;
    LoadFailure why_ = LoadFailure::ignored;
    unsigned tries_ = 0;
    guint timer_ = 0;
};

}  // namespace quorel::shell
