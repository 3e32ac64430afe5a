#pragma once
// Where the media window's page may go: pure, like the main window's rule.
#include <cstdint>

#include "shell/navigation.h"

namespace quorel::medias {

// The media window's rule: its top-level page stays on host exactly 127.0.0.1
// with the engine's port written explicitly, whatever the scheme and path;
// anywhere else it is refused. A new window never opens: a web address goes
// to the default browser.
shell::NavigationPolicy navigation_medias(const shell::NavigationRequest& navigation,
                                          std::uint16_t port);

}  // namespace quorel::medias
