#pragma once
// The application keeps nothing between runs. GTK would otherwise record
// every file picked in a chooser in the desktop's list of recent files, and
// the file chooser would write its state (last folder, size, columns) to the
// user's settings. Main thread, once GTK is initialised, before any chooser.
#include <filesystem>
#include <functional>
#include <optional>

namespace quorel::shell {

void keep_nothing_between_runs();

// The spelling library (enchant, which the web engine's spell checker calls
// in this process) makes the user's personal word lists, empty, under
// ~/.config/enchant as soon as a language is asked for, and would write
// there what a page adds. `ask_languages` runs with its folder pointed at a
// new private one of this run (mode 0700, in the temporary folder), which is
// returned: remove it when the run ends. The library's setting is put back
// as it was afterwards, so that the programs this one starts do not inherit
// it. nullopt when no folder could be made: `ask_languages` has not run.
std::optional<std::filesystem::path> with_private_spelling_words(
    const std::function<void()>& ask_languages);

}  // namespace quorel::shell
