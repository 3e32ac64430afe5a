#pragma once
// Native dialogs over GTK 3. File and folder choosers use GtkFileChooserNative,
// which goes through the desktop portal when there is one and shows GTK's own
// dialog otherwise. Every dialog lives on the main thread and never blocks the
// main loop: the choosers answer through their response signal while the
// calling worker waits.
#include <gtk/gtk.h>

#include "services.h"

namespace quorel::shell {

class GtkDialogs final : public Dialogs {
  public:
    // Blocking, for worker threads (see Dialogs). Called on the main thread
    // they still work, by running the main loop until the answer.
    std::optional<std::vector<std::string>> pick_files(
        const std::vector<FileFilter>& filters) override;
    std::optional<std::string> pick_folder() override;
    std::optional<std::vector<std::string>> pick_folders() override;

    // Non-blocking, from any thread: the dialog is shown on the main thread.
    void message(const std::string& title, const std::string& text) override;
    void ask(const std::string& title, const std::string& text, const std::string& ok_label,
             const std::string& cancel_label, std::function<void(bool)> answer) override;

    // The chooser's filter: "*.ext" for each extension, matching any letter
    // case (photos often come as IMG_0001.JPG). A floating reference.
    static GtkFileFilter* make_filter(const FileFilter& filter);
};

}  // namespace quorel::shell
