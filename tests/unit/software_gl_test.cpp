// Where GL can only be software, and what hiding it from this process does to
// the environment and puts back.
#include "shell/software_gl.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>

#include "support/outils.h"

namespace quorel::shell {
namespace {

using test::DossierTemporaire;

TEST(GlLogiciel, SansNoeudDeRenduOuSurDemandeLeGlNeSeraitQueLogiciel) {
    DossierTemporaire avec_gpu, sans_gpu;
    std::ofstream(avec_gpu / "card0");
    std::ofstream(avec_gpu / "renderD128");
    std::ofstream(sans_gpu / "card0");  // a display without a render node (vkms, simpledrm)
    const struct {
        std::filesystem::path dri;
        // A null pointer stands for the variable being unset. Unset, empty, "0" and "false" leave
        // the answer to the device directory, so avec_gpu with its renderD128 gives false, while
        // "1" and "true" give true even there.
        const char* logiciel;
        bool attendu;
    } cas[] = {
        {avec_gpu.chemin(), nullptr, false}, {avec_gpu.chemin(), "", false},
        {avec_gpu.chemin(), "0", false},     {avec_gpu.chemin(), "false", false},
        {avec_gpu.chemin(), "1", true},      {avec_gpu.chemin(), "true", true},
        {sans_gpu.chemin(), nullptr, true},  {"/nulle/part", nullptr, true},
    };
    for (const auto& c : cas)
        EXPECT_EQ(gl_is_software_only(c.dri, c.logiciel), c.attendu)
            << c.dri << " LIBGL_ALWAYS_SOFTWARE=" << (c.logiciel ? c.logiciel : "(unset)");
}

TEST(GlLogiciel, LEnvironnementCacheEstRemisTelQuIlEtait) {
    // Forces the software case whatever GPU the machine has. Of the three variables below, two
    // start set and one unset, so restoring has to bring back old values and also remove what was
    // absent.
    g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
    g_setenv("GDK_GL", "gles", TRUE);
    g_unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
    g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/usr/share/glvnd/egl_vendor.d/50_mesa.json", TRUE);
    {
        auto cache = HiddenGl::hide_if_software();
        ASSERT_TRUE(cache.hiding());
        EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
        EXPECT_STREQ(g_getenv("__EGL_VENDOR_LIBRARY_DIRS"), "/dev/null");
        EXPECT_EQ(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
        cache.restore();
        EXPECT_STREQ(g_getenv("GDK_GL"), "gles");
        EXPECT_EQ(g_getenv("__EGL_VENDOR_LIBRARY_DIRS"), nullptr);
        EXPECT_STREQ(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"),
                     "/usr/share/glvnd/egl_vendor.d/50_mesa.json");
        // Written after the explicit restore and before the destructor runs: a second restore at
        // the closing brace would bring back "gles" and fail the next check.
        g_setenv("GDK_GL", "changed after", TRUE);
    }
    EXPECT_STREQ(g_getenv("GDK_GL"), "changed after") << "restored once only";
    {
        // Put back at the end of its life when nobody did.
        auto cache = HiddenGl::hide_if_software();
        // This object found "changed after" in GDK_GL, so its destructor must put that back, not
        // "gles".
        ASSERT_TRUE(cache.hiding());
    }
    EXPECT_STREQ(g_getenv("GDK_GL"), "changed after");
    // "0" only lifts the forcing; a machine without a render node still counts as software-only,
    // hence the condition.
    g_setenv("LIBGL_ALWAYS_SOFTWARE", "0", TRUE);
    if (!gl_is_software_only()) {
        EXPECT_FALSE(HiddenGl::hide_if_software().hiding());
    }
}

}  // namespace
}  // namespace quorel::shell
