#pragma once
// The application keeps nothing between runs. GTK would otherwise record
// every file picked in a chooser in the desktop's list of recent files, and
// the file chooser would write its state (last folder, size, columns) to the
// user's settings. Main thread, once GTK is initialised, before any chooser.
namespace quorel::shell {

void keep_nothing_between_runs();

}  // namespace quorel::shell
