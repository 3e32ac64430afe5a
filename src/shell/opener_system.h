#pragma once
// The system's default handlers through GIO and the session bus: the browser
// for addresses, the file manager for revealing an item.
#include "services.h"

namespace quorel::shell {

class SystemOpener final : public Opener {
  public:
    // GIO's default handler for the address's scheme. Fails with GIO's text.
    std::expected<void, std::string> open_url(const std::string& url) override;
    // The path is made absolute against the current folder. "path doesn't
    // exist" when nothing is there; otherwise the file manager is asked, over
    // org.freedesktop.FileManager1.ShowItems on the session bus, to show the
    // item selected. When no file manager owns that name (or there is no
    // session bus), the containing folder is opened with its default handler
    // instead. Other failures give their display text. Blocks for the
    // duration of one D-Bus call (at most ten seconds).
    std::expected<void, std::string> reveal(const std::string& path) override;
};

}  // namespace quorel::shell
