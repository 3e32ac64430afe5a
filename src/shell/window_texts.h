#pragma once
// The words of the desktop around a window's page: its error page, find bar,
// context menu and save dialog. The shell's defaults are plain English; the
// product gives its own texts through WindowOptions.
#include <string>

namespace quorel::shell {

struct WindowTexts {
    // The page of our own shown when the window's address cannot be loaded.
    std::string unreachable_title = "The page cannot be reached";
    std::string offline = "You are offline.";
    std::string server_unreachable = "The server cannot be reached.";
    std::string insecure = "The connection is not secure.";
    std::string retry = "Try again";

    // Find in page.
    std::string find_placeholder = "Find in page";
    std::string no_match = "No results";
    std::string find_previous = "Previous result";
    std::string find_next = "Next result";
    std::string find_close = "Close";

    // Context menu.
    std::string back = "Back";
    std::string forward = "Forward";
    std::string reload = "Reload";
    std::string cut = "Cut";
    std::string copy = "Copy";
    std::string paste = "Paste";
    std::string select_all = "Select All";
    std::string copy_link = "Copy Link";
    std::string open_in_browser = "Open in Browser";
    std::string copy_image = "Copy Image";

    // Save dialog of a download.
    std::string save_title = "Save File";
    std::string save = "Save";
    std::string cancel = "Cancel";
};

}  // namespace quorel::shell
