#pragma once
// "Copy image" for an image of the asset server. WebKit's own copy offers the
// image's address beside its pixels (as a URI list, as text, as HTML), and
// that address carries the run's secret. Here the pixels alone go: WebKit,
// which decoded the image to show it, draws it again in the shell's isolated
// world and hands back a PNG, and the clipboard is offered that picture in
// the image formats and nothing else. No file is read here: the image comes
// through the asset server as the page's did, within its scope.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::shell {

// The largest image copied: 16384 pixels a side and 64 Mi pixels in all
// (256 MiB once decoded), beyond any photo a phone or camera takes.
inline constexpr std::uint32_t COPY_MAX_SIDE = 16384;
inline constexpr std::uint64_t COPY_MAX_PIXELS = 64ull << 20;

// The PNG bytes of a "data:image/png;base64," URL, once its header has been
// checked: the PNG signature, then an IHDR chunk whose width and height are
// neither zero nor beyond the bounds above. nullopt for anything else.
std::optional<std::string> png_from_data_url(std::string_view data_url);

// Puts the pixels of the image at `url`, shown in `view`, on the view's
// clipboard. Asynchronous, main thread; the clipboard is left as it is when
// the image cannot be read or is too large.
void copy_image_pixels(WebKitWebView* view, const std::string& url);

}  // namespace quorel::shell
