#include "keys.h"

#include <array>

namespace quorel::shell {

namespace {

constexpr std::array ZOOM_LEVELS = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                    1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

}  // namespace

std::optional<KeyCommand> key_command(guint keyval, GdkModifierType state) {
    const auto mods = static_cast<GdkModifierType>(
        state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK));
    const bool ctrl = mods & GDK_CONTROL_MASK;
    const bool shift = mods & GDK_SHIFT_MASK;
    const bool alt = mods & GDK_MOD1_MASK;
    if (mods & GDK_SUPER_MASK) return std::nullopt;
    const guint key = gdk_keyval_to_lower(keyval);

    if (!ctrl && !alt && !shift && key == GDK_KEY_F5) return KeyCommand::reload;
    if (alt && !ctrl && !shift) {
        if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) return KeyCommand::back;
        if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right) return KeyCommand::forward;
        return std::nullopt;
    }
    if (!ctrl || alt) return std::nullopt;
    // Zoom keys: "+" needs Shift on many layouts, and "=" shares its key on
    // US ones; the keypad's count too.
    switch (key) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            return KeyCommand::zoom_in;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            return KeyCommand::zoom_out;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
        case GDK_KEY_agrave:  // the 0 key of French layouts
            return KeyCommand::zoom_reset;
        default:
            break;
    }
    if (key == GDK_KEY_F5) return shift ? KeyCommand::reload_bypassing_cache : KeyCommand::reload;
    if (key == GDK_KEY_r) return shift ? KeyCommand::reload_bypassing_cache : KeyCommand::reload;
    if (shift) return std::nullopt;
    switch (key) {
        case GDK_KEY_f:
            return KeyCommand::find;
        case GDK_KEY_w:
            return KeyCommand::close_window;
        case GDK_KEY_q:
            return KeyCommand::quit;
        case GDK_KEY_p:
            return KeyCommand::print;
        default:
            return std::nullopt;
    }
}

double zoom_step(double level, bool in) {
    // The next level strictly beyond the current one, so that a level set
    // between two steps moves to the nearer one in that direction.
    constexpr double slack = 0.001;
    if (in) {
        for (double l : ZOOM_LEVELS)
            if (l > level + slack) return l;
        return ZOOM_LEVELS.back();
    }
    for (auto it = ZOOM_LEVELS.rbegin(); it != ZOOM_LEVELS.rend(); ++it)
        if (*it < level - slack) return *it;
    return ZOOM_LEVELS.front();
}

}  // namespace quorel::shell
