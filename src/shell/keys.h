#pragma once
// The keys a window answers when its page does not take them itself, and the
// zoom steps. Pure: a key is a GDK key value and modifier state.
#include <gdk/gdk.h>

#include <optional>

namespace quorel::shell {

enum class KeyCommand {
    reload,
    reload_bypassing_cache,
    zoom_in,
    zoom_out,
    zoom_reset,
    find,
    back,
    forward,
    close_window,
    quit,
    print,
};

// What `keyval` with `state` asks for (Caps Lock and Num Lock do not count).
std::optional<KeyCommand> key_command(guint keyval, GdkModifierType state);

// The zoom level one step in from `level` (or out, when `in` is false),
// within the browser's usual 30 % to 300 %.
double zoom_step(double level, bool in);

}  // namespace quorel::shell
