// What the ThreadSanitizer suppressions (tests/tsan.supp) leave seen. Our
// worker threads are made by GLib, so a suppression that names GLib as a
// whole would also hide a race between two of our own tasks; GLib's own
// hand-offs, which the test build orders for ThreadSanitizer, must not be
// reported either. Each case runs in a child process, under the options and
// suppressions of the test run, and halts on the first report.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <string>

#include "shell/tasks.h"

namespace quorel::shell {
namespace {

// Written by two tasks at once, on purpose, without any order between them.
int compteur_partage = 0;

[[noreturn]] void course_entre_deux_taches() {
    {
        std::barrier ensemble(2);
        Tasks pool;  // waits for its tasks, before the barrier goes
        // Each task waits for the other, so that the pool runs them on two
        // threads at once; the writes after the barrier are unordered.
        for (int i = 0; i < 2; ++i)
            pool.spawn([&] {
                ensemble.arrive_and_wait();
                compteur_partage = compteur_partage + 1;
            });
    }
    std::exit(0);
}

[[noreturn]] void passages_par_glib() {
    {
        Tasks pool;
        GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
        // A value made on a worker, handed to the main thread, then a pool
        // freed while its last task ends: the hand-offs our code relies on.
        std::string* valeur = nullptr;
        pool.spawn([&] {
            auto* faite = new std::string("faite sur un fil de travail");
            Tasks::run_on_main([&, faite] {
                valeur = faite;
                g_main_loop_quit(boucle);
            });
        });
        g_main_loop_run(boucle);
        g_main_loop_unref(boucle);
        const bool juste = *valeur == "faite sur un fil de travail";
        delete valeur;
        if (!juste) std::exit(2);
    }
    std::exit(0);
}

std::string options_tsan() {
    const char* options = std::getenv("TSAN_OPTIONS");
    return options ? options : "";
}

TEST(SuppressionsTsan, LeJeuDEssaiDonneSesSuppressions) {
    // Without the test run's suppressions and halt on error, the cases below
    // would prove nothing about them.
    EXPECT_NE(options_tsan().find("suppressions="), std::string::npos) << options_tsan();
    EXPECT_NE(options_tsan().find("halt_on_error=1"), std::string::npos) << options_tsan();
}

TEST(SuppressionsTsan, UneCourseEntreDeuxTachesDuPoolEstSignalee) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(course_entre_deux_taches(), ::testing::ExitedWithCode(66),
                "WARNING: ThreadSanitizer: data race.*compteur_partage");
}

TEST(SuppressionsTsan, LesPassagesParGlibNeSontPasSignales) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(passages_par_glib(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorel::shell
