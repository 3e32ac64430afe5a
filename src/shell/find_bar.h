#pragma once
// Find in page: a small bar over the top right of the page, with WebKit's
// find controller behind it. Enter and Shift+Enter go to the next and
// previous match, Escape closes it, and it says when nothing matches.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window_texts.h"

namespace quorel::shell {

class FindBar {
  public:
    FindBar(WebKitWebView* view, const WindowTexts& texts);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // To be placed over the page (an overlay child).
    GtkWidget* widget() const { return revealer_; }
    // Shows the bar and puts the focus in its field, its text selected.
    void open();
    // Hides it, clears the highlights and gives the focus back to the page.
    void close();
    bool is_open() const;

  private:
    void search();
    void next(bool forward);
    static void on_changed(GtkSearchEntry*, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
    static void on_found(WebKitFindController*, guint count, gpointer self);
    static void on_not_found(WebKitFindController*, gpointer self);

    WebKitWebView* view_;
    WebKitFindController* finder_;
    GtkWidget* revealer_;
    GtkWidget* entry_;
    GtkWidget* no_match_;
};

}  // namespace quorel::shell
