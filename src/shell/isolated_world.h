#pragma once
// The isolated script world where the shell's own scripts run in every
// window: the page's world shares its DOM, not its JavaScript objects.
namespace quorel::shell {

inline constexpr const char* SHELL_WORLD = "quorel-shell";

}  // namespace quorel::shell
