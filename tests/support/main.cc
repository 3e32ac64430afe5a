// Test entry shared by every test program. The window tests need GTK set up
// once, before any test runs, on the thread that will run the main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (!::testing::GTEST_FLAG(list_tests)) gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
