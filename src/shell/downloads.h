#pragma once
// Downloads of the web context: nothing is written unless the user chose the
// place. A download that the window's judge accepts asks where to save with
// the desktop's save dialog (in the user's Downloads folder, with the name
// the server proposes); WebKit writes it under a partial name beside the
// chosen file until it is complete. Cancelling the dialog cancels the
// download; one that the judge refuses is cancelled at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "window_texts.h"

namespace quorel::shell {

// What the dialog of an accepted download needs.
struct DownloadPlace {
    GtkWindow* window = nullptr;  // the dialog's parent; forgotten if it closes first
    WindowTexts texts;
};

// The name offered in the save dialog: the server's proposal as one plain
// file name (no folder part, no leading dot, at most 255 bytes), or
// `fallback` when nothing usable is left.
std::string proposed_file_name(const std::string& suggested, const std::string& fallback);

class Downloads {
  public:
    // `judge` is asked on the main thread for each download, with the web
    // view that started it (null when none did); nullopt refuses it.
    using Judge = std::function<std::optional<DownloadPlace>(WebKitWebView*)>;
    Downloads(WebKitWebContext* context, Judge judge);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

  private:
    static void on_started(WebKitWebContext*, WebKitDownload*, gpointer self);
    WebKitWebContext* context_;
    Judge judge_;
};

}  // namespace quorel::shell
