#pragma once
// The window shell's application: the main loop on the main thread, windows
// by label, the access check and routing of page calls, run events, exit when
// the last window closes, and restart.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloads.h"
#include "gobject.h"
#include "invocation.h"
#include "policy.h"
#include "services.h"
#include "tasks.h"
#include "window.h"

namespace quorel::shell {

enum class RunEvent { ready, exit_requested, exit };

// Why the shell could not start.
enum class StartFailure {
    no_display,  // the desktop cannot be reached
};

// What a restart starts: the program at its installed path and the arguments
// of this run. Read once, at start-up, before anything can replace the file:
// once an upgrade has renamed a new program over it, /proc/self/exe names
// the deleted old image, while this path names the new one.
struct StartCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // program name first, as this run got them
};

// Exit code of a run that ends because a restart was asked for.
inline constexpr int RESTART_EXIT_CODE = 2147483647;

struct ApplicationOptions {
    std::string identifier;
    Policy policy;
    Dialogs& dialogs;
    Opener& opener;
    // Prefix of the asset protocol's URLs ("https://127.0.0.1:<port>/<secret>/"),
    // which the page-side convertFileSrc puts before the encoded path; only
    // pages that the policy grants commands to are given it.
    std::string asset_base_url;
    // Languages the text fields of every page are spell-checked in
    // ("fr_FR"); none: no spell checking.
    std::vector<std::string> spelling_languages;
};

class Application {
  public:
    static std::expected<std::unique_ptr<Application>, StartFailure> create(
        ApplicationOptions options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

    // Main thread only.
    std::expected<Window*, std::string> create_window(WindowOptions options);
    Window* window(const std::string& label) const;

    // Runs the main loop: `setup` once the loop is ready (a failure ends the
    // run with status 101), `on_event` for each run event. Returns the exit
    // status; after a restart request, once the exit event has been handled,
    // it starts the installed program again with the same arguments instead
    // of returning.
    using Setup = std::function<std::expected<void, std::string>()>;
    int run(Setup setup, std::function<void(RunEvent)> on_event);

    // Ends the run as closing every window would (main thread).
    void quit();

    // Any thread.
    void restart();

    WebKitWebContext* web_context() const { return context_.get(); }
    void trust_certificate(GTlsCertificate* certificate, const std::string& host);
    Tasks& tasks() { return tasks_; }
    const StartCommand& started_as() const { return started_as_; }
    Opener& opener() { return options_.opener; }
    const Policy& policy() const { return options_.policy; }
    const std::string& asset_base_url() const { return options_.asset_base_url; }

    // A page call, from a window's web view (main thread).
    void dispatch(Window& from, std::string command, Json args, std::shared_ptr<Reply> reply);

  private:
    explicit Application(ApplicationOptions options);
    friend class Window;
    void forget(Window* window);
    // Ends the run as the user asked for it: the last window closed, or a
    // stop signal. The exit-requested event, then status 0.
    void end_run();
    bool shell_command(Invocation& call);

    ApplicationOptions options_;
    StartCommand started_as_;
    GObjectPtr<WebKitWebContext> context_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::unique_ptr<Downloads> downloads_;
    CommandHandler handler_;
    Tasks tasks_;
    GMainLoopPtr loop_;
    int exit_code_ = 0;
    bool restart_ = false;
    std::function<void(RunEvent)> on_event_;
};

}  // namespace quorel::shell
