#pragma once
// The window's own context menu, in place of the browser's: the page's
// history and reload, editing and spelling suggestions in text, a link's
// address copied or opened in the default browser, an image copied. Nothing
// in it opens a window, saves a file, inspects the page, or lets an asset
// address (which carries the run's secret) reach the clipboard or a browser.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gobject.h"
#include "services.h"
#include "window_texts.h"

namespace quorel::shell {

class ContextMenu {
  public:
    ContextMenu(WebKitWebView* view, const WindowTexts& texts, Opener& opener,
                std::string asset_base);
    ~ContextMenu();
    ContextMenu(const ContextMenu&) = delete;
    ContextMenu& operator=(const ContextMenu&) = delete;

  private:
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    void fill(WebKitContextMenu* menu, WebKitHitTestResult* hit);

    WebKitWebView* view_;
    const WindowTexts& texts_;
    Opener& opener_;
    std::string asset_base_;
    GObjectPtr<GSimpleAction> back_, forward_, reload_, open_outside_, copy_image_;
};

}  // namespace quorel::shell
