// Test entry shared by every test program. The window tests need GTK set up
// once, before any test runs, on the thread that will run the main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The windows under test are started without the accessibility bridge:
    // nothing here tests it, and its D-Bus replies, answered on the bus's
    // timing, left allocations that LeakSanitizer reported as ours. The
    // applications and engines the tests start inherit it.
    setenv("NO_AT_BRIDGE", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (!::testing::GTEST_FLAG(list_tests)) gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
