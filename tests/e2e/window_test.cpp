// A page call whose answer is still being computed on a worker when its window
// closes or shows another document: the answer is dropped, nothing breaks,
// and the end of the run waits for no worker.
#include "shell/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/application.h"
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
        EXPECT_TRUE(made) << made.error();
        app = std::move(*made);
        app->set_command_handler([this](Invocation& call) {
            if (call.command != "slow") return false;
            ++asked;
            app->tasks().spawn([this, reply = call.reply] {
                gate.pass();
                reply->resolve("late");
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
        // The new document's call is answered; the old one's is not.
        EXPECT_EQ(s.pages.rapport("answer "), "late");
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

}  // namespace
}  // namespace quorel::shell
