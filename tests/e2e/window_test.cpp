// A page call whose answer is still being computed on a worker when its window
// closes or shows another document: the answer is dropped, nothing breaks,
// and the end of the run waits for no worker.
#include "shell/window.h"

#include <gtest/gtest.h>
// After GoogleTest: it has names that X11 headers would make macros of.
#include <gdk/gdkwayland.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/application.h"
#include "support/clarte.h"
#include "support/outils.h"
#include "support/serveur_pages.h"
#include "support/services_factices.h"

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view MANIFEST =
    R"({"permissions": [{"identifier": "allow-slow", "commands": {"allow": ["slow"]}}]})";
constexpr std::string_view CAPABILITY = R"({"identifier": "test", "windows": ["*"],
    "webviews": [], "contexts": [{"remote": "{frontal}*"}], "permissions": ["allow-slow"]})";

// A gate that workers wait at until the test opens it.
class Gate {
  public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Runs `step` on the main loop and waits for it to have run.
void on_main(const std::function<void()>& step) {
    std::promise<void> done;
    Tasks::run_on_main([&] {
        step();
        done.set_value();
    });
    done.get_future().wait();
}

struct SlowCall {
    test::ServeurPages pages;
    test::DialoguesFactices dialogs;
    test::OuvreurFactice opener;
    Gate gate;
    std::atomic<int> asked{0}, answered{0};
    std::unique_ptr<Application> app;

    SlowCall() {
        const std::string call = std::string("<!doctype html>") + test::ServeurPages::SCRIPT +
                                 R"(<script>
            window.__DESKTOP_INTERNALS__.invoke("slow", {}).then(v => rapport("answer " + v));</script>)";
        pages.page("/", call);
        pages.page("/other", call);
        auto policy = Policy::build({MANIFEST}, CAPABILITY, pages.adresse());
        EXPECT_TRUE(policy) << policy.error();
        auto made = Application::create({.identifier = "window-test",
                                         .policy = *policy,
                                         .dialogs = dialogs,
                                         .opener = opener,
                                         .asset_base_url = ""});
        EXPECT_TRUE(made) << "no display";
        app = std::move(*made);
        app->set_command_handler([this](Invocation& call) {
            if (call.command != "slow") return false;
            const int n = ++asked;
            // Each document's answer names it, so that one delivered to the
            // wrong document is told apart; the first call is answered first.
            app->tasks().spawn([this, n, reply = call.reply, valeur = "late for " + call.page_url] {
                gate.pass();
                if (n > 1) wait_for(answered, n - 1);
                reply->resolve(valeur);
                ++answered;
            });
            return true;
        });
    }
    ~SlowCall() { gate.open(); }  // no worker is left waiting when the test ends
    // Waits until `count` calls have reached the command, or been answered.
    static bool wait_for(const std::atomic<int>& calls, int count) {
        for (int i = 0; i < 2000 && calls < count; ++i) std::this_thread::sleep_for(10ms);
        return calls >= count;
    }
    // Runs the application with the page's window, and one more that keeps
    // the run going without it, while `steps` drive it from another thread.
    // The windows left after them are closed, which ends the run, even when
    // a step failed half-way.
    int run(const std::function<void()>& steps) {
        std::thread driver([&] {
            steps();
            Tasks::run_on_main([this] {
                for (const char* label : {"page", "other"})
                    if (auto* window = app->window(label)) window->close();
            });
        });
        const int code = app->run(
            [this]() -> std::expected<void, std::string> {
                auto page = app->create_window({.label = "page", .url = pages.adresse()});
                if (!page) return std::unexpected(page.error());
                auto other = app->create_window({.label = "other", .url = "about:blank"});
                if (!other) return std::unexpected(other.error());
                return {};
            },
            nullptr);
        driver.join();
        return code;
    }
};

TEST(Window, AnAnswerForAWindowClosedMeanwhileIsDropped) {
    SlowCall s;
    EXPECT_EQ(s.run([&] {
        ASSERT_TRUE(SlowCall::wait_for(s.asked, 1));
        DocumentGuard guard;
        on_main([&] {
            guard = s.app->window("page")->guard();
            EXPECT_TRUE(guard.alive());
            s.app->window("page")->close();
        });
        on_main([&] {
            EXPECT_EQ(s.app->window("page"), nullptr);
            EXPECT_FALSE(guard.alive());
        });
        s.gate.open();
        SlowCall::wait_for(s.answered, 1);
        // Queued after the answer: by now the answer has been dropped.
        on_main([] {});
    }),
              0);
    EXPECT_EQ(s.asked, 1);
    EXPECT_EQ(s.answered, 1);
}

TEST(Window, AnAnswerForADocumentReplacedMeanwhileIsDropped) {
    SlowCall s;
    EXPECT_EQ(s.run([&] {
        ASSERT_TRUE(SlowCall::wait_for(s.asked, 1));
        DocumentGuard guard;
        on_main([&] {
            guard = s.app->window("page")->guard();
            s.app->window("page")->load(s.pages.adresse() + "other");
        });
        // The new document makes its own call, once it runs.
        ASSERT_TRUE(SlowCall::wait_for(s.asked, 2));
        on_main([&] { EXPECT_FALSE(guard.alive()); });
        s.gate.open();
        SlowCall::wait_for(s.answered, 2);
        // The new document's call is answered; the old one's is not (both
        // documents number their first call 1: the old answer, were it
        // delivered, would be taken by the new document).
        EXPECT_EQ(s.pages.rapport("answer "), "late for " + s.pages.adresse() + "other");
        EXPECT_FALSE(s.pages.rapport("answer ", 500ms)) << "one answer only";
    }),
              0);
    EXPECT_EQ(s.asked, 2);
}

TEST(Window, TheRunEndsWhileAWorkerStillComputesAndNothingRunsAfterIt) {
    SlowCall s;
    // Returns with the worker still held at the gate.
    EXPECT_EQ(s.run([&] { ASSERT_TRUE(SlowCall::wait_for(s.asked, 1)); }), 0);
    EXPECT_EQ(s.answered, 0);

    // The worker answers now: its hand-off to the main loop is queued, never
    // run on the worker's own thread, and no loop is left to run it.
    std::atomic<bool> ran{false};
    s.app->tasks().spawn([&] {
        Tasks::run_on_main([&] { ran = true; });
        s.gate.open();
    });
    SlowCall::wait_for(s.answered, 1);
    EXPECT_EQ(s.answered, 1);
    EXPECT_FALSE(ran);
}

// Under Wayland GTK draws the frame itself: the dark window's own header bar
// is dark, where a header bar of the desktop's theme is not. This runs in a
// process of its own on a compositor of its own (see below).
void dark_frame_under_wayland() {
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
    test::DialoguesFactices dialogs;
    test::OuvreurFactice opener;
    auto policy = Policy::build({MANIFEST}, CAPABILITY, "http://127.0.0.1/");
    ASSERT_TRUE(policy);
    auto app = Application::create(
        {.identifier = "window-test", .policy = *policy, .dialogs = dialogs, .opener = opener});
    ASSERT_TRUE(app);
    double dark = -1, plain = -1;
    const int code = (*app)->run(
        [&]() -> std::expected<void, std::string> {
            auto window = (*app)->create_window(
                {.label = "dark", .url = "about:blank", .title = "Sombre", .dark = true});
            if (!window) return std::unexpected(window.error());
            GtkWidget* bar = gtk_window_get_titlebar((*window)->gtk_window());
            if (!bar) return std::unexpected("no header bar of its own");
            dark = test::clarte(bar, "background-color");
            GtkWidget* theirs = gtk_header_bar_new();
            g_object_ref_sink(theirs);
            plain = test::clarte(theirs, "background-color");
            g_object_unref(theirs);
            Tasks::run_on_main([&] { (*app)->window("dark")->close(); });
            return {};
        },
        nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_GE(dark, 0);
    EXPECT_LT(dark, 0.35) << "a dark header bar";
    EXPECT_GT(plain, dark + 0.3) << "lighter without the dark preference";
}

TEST(Window, ADarkFrameUnderWaylandToo) {
    if (g_getenv("QUOREL_ESSAI_WAYLAND")) return dark_frame_under_wayland();
    if (!g_file_test("/usr/bin/weston", G_FILE_TEST_IS_EXECUTABLE))
        GTEST_SKIP() << "weston is not installed";
    // Debian's weston on its headless backend, on a socket of its own.
    test::DossierTemporaire runtime;
    std::filesystem::permissions(runtime.chemin(), std::filesystem::perms::owner_all);
    const std::string socket = "quorel-essai-" + std::to_string(::getpid());
    const std::string env_runtime = "XDG_RUNTIME_DIR=" + runtime.chemin().string();
    const pid_t weston = ::fork();
    if (weston == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime.chemin().c_str(), 1);
        ::execl("/usr/bin/weston", "weston", "--backend=headless-backend.so",
                ("--socket=" + socket).c_str(), "--idle-time=0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(runtime / socket); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(std::filesystem::exists(runtime / socket)) << "weston did not start";

    // This same test in a process of its own, which starts GTK on Wayland.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime.chemin().c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        ::setenv("GDK_BACKEND", "wayland", 1);
        ::setenv("QUOREL_ESSAI_WAYLAND", "1", 1);
        ::execl("/proc/self/exe", "window_test", "--gtest_filter=Window.ADarkFrameUnderWaylandToo",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::kill(weston, SIGTERM);
    ::waitpid(weston, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the Wayland run failed (its output is above)";
}

}  // namespace
}  // namespace quorel::shell
