#pragma once
// Where the media window's page may go: pure, like the main window's rule.
#include <cstdint>
#include <string_view>

namespace quorel::medias {

// Whether the media window may go to `url`: host exactly 127.0.0.1 and the
// engine's port written explicitly, whatever the scheme and path.
bool navigation_medias_permise(std::string_view url, std::uint16_t port);

}  // namespace quorel::medias
