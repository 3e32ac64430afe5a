/*
 * Decides from the render nodes and one environment variable whether GL can only be software, and
 * acts on that answer in two separate ways: a WebKit setting for a view, and environment variables
 * held overridden until the returned object puts them back.
 */
#include "software_gl.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quorel::shell {

bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software) {
    if (always_software && *always_software && std::string_view(always_software) != "0" &&
        g_ascii_strcasecmp(always_software, "false") != 0)
        return true;
    std::error_code error;
    // A missing or unreadable directory sets `error`, which ends the loop and gives true, as an
    // empty one does. A lone card0 also gives true; renderD128 gives false.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return false;
    return true;
}

bool gl_is_software_only() {
    return gl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

void choose_compositing(WebKitSettings* settings, bool software_only) {
    if (software_only)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

HiddenGl HiddenGl::hide_if_software() {
    HiddenGl hidden;
    if (!gl_is_software_only()) return hidden;
    // Saved before the first change below, since these are the values restore() puts back.
    hidden.saved_ =
        SavedEnvironment({"GDK_GL", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES"});
    g_setenv("GDK_GL", "disable", TRUE);
    // Not a directory, and nothing can make it one: no vendor is found. A
    // list of vendor files would take precedence: it goes too.
    g_setenv("__EGL_VENDOR_LIBRARY_DIRS", "/dev/null", TRUE);
    g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    return hidden;
}

}  // namespace quorel::shell
