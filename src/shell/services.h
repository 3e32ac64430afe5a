#pragma once
// The shell's services with real effects, behind small interfaces so that the
// media service can be tested without a desktop and a WebView2 backend can
// slot in beside the GTK one.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorel::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; matched in any letter case
};

// Native file and folder choosers, and message dialogs.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Blocking: called from a worker thread, never the main thread; the
    // dialog itself runs on the main loop, which keeps running. nullopt when
    // the user dismisses the dialog. Items are local paths, or URIs when the
    // chooser cannot give a local path.
    virtual std::optional<std::vector<std::string>> pick_files(
        const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> pick_folder() = 0;
    virtual std::optional<std::vector<std::string>> pick_folders() = 0;
    // Non-blocking, callable from any thread. `answer` gets true when the
    // confirming button was chosen (false for any other way of closing).
    virtual void message(const std::string& title, const std::string& text) = 0;
    virtual void ask(const std::string& title, const std::string& text, const std::string& ok_label,
                     const std::string& cancel_label, std::function<void(bool)> answer) = 0;
};

// The system's default handlers: the browser, the file manager.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // Shows the item selected in its folder. Fails with "path doesn't exist"
    // when nothing is there.
    virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

// Why the asset scope would not take a folder.
enum class ScopeRefusal {
    // Empty or relative: it would release whatever the working folder happens
    // to be, or with an empty prefix the whole disk.
    not_absolute,
};

// The folders that the asset protocol may serve files from.
class AssetScope {
  public:
    virtual ~AssetScope() = default;
    virtual std::expected<void, ScopeRefusal> allow_directory(const std::filesystem::path& folder,
                                                              bool recursive) = 0;
    // Whether a canonical path (symlinks resolved) lies in an allowed folder.
    virtual bool allows(const std::filesystem::path& canonical) const = 0;
};

}  // namespace quorel::shell
