#pragma once
// Where the machine has no GPU (virtual machines, remote desktops, containers:
// no render node under /dev/dri), every GL here is Mesa's software
// rasterizer, and merely loading its driver maps LLVM: about 20 MiB of
// relocated pages in each process that does. The windows render without
// compositing and need no GL in this process, so on such a machine its GL is
// kept hidden while GTK and the web views start: GTK is told not to use GL,
// and EGL finds no vendor. The web process does need an EGL display (it stops
// without one), so the environment is put back before it is started, and it
// gets the driver as usual. Where a GPU is there, nothing changes.
#include <webkit2/webkit2.h>

#include <filesystem>

#include "saved_environment.h"

namespace quorel::shell {

// True when GL can only be software here: no DRM render node in `dri`, or
// the user asked Mesa for software rendering (LIBGL_ALWAYS_SOFTWARE set to
// anything but "0" or "false").
bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software);
// The same for this machine and this process's environment.
bool gl_is_software_only();

// Where GL is software only, compositing through it costs memory and start-up
// time and draws scrolling and video slower than the web process's own drawing
// does (bench/rendu.cpp): the view's pages are drawn without it. With a GPU,
// the web engine's default (compositing on the GPU) stays.
void choose_compositing(WebKitSettings* settings, bool software_only);

// The environment that hides GL, set by hide_if_software() and put back as it was by
// restore() (also on destruction). Main thread, around GTK's start.
class HiddenGl {
  public:
    // Hides GL when gl_is_software_only(), before gtk_init; nothing otherwise
    // (an object that hides nothing).
    static HiddenGl hide_if_software();
    bool hiding() const { return saved_.holding(); }
    // Before the first web view loads (the web process starts then).
    void restore() { saved_.restore(); }

  private:
    SavedEnvironment saved_;
};

}  // namespace quorel::shell
