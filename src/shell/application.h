#pragma once
// The window shell's application: the main loop on the main thread, windows
// by label, the access check and routing of page calls, run events, exit when
// the last window closes, restart, and one running application per session.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloads.h"
#include "gobject.h"
#include "invocation.h"
#include "policy.h"
#include "services.h"
#include "software_gl.h"
#include "tasks.h"
#include "window.h"

namespace quorel::shell {

enum class RunEvent { ready, exit_requested, exit };

// Why the shell could not start.
enum class StartFailure {
    no_display,  // the desktop cannot be reached
    // Not a failure for the user: the application already runs in this
    // session, and was asked to present its main window. The caller ends at
    // once with status 0.
    running_elsewhere,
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
    // Reverse-domain identifier: the program name, the window class (both
    // parts) and, with `single_instance`, the name owned on the session bus.
    std::string identifier;
    std::string name;  // the application's name for people: default titles
    // One application per session: a second start presents the first one
    // (its activation handler) and ends. Without a session bus, every start
    // runs on its own.
    bool single_instance = false;
    // GResource paths of the application icon in several sizes (PNG): the
    // windows' icon.
    std::vector<std::string> icons;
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
    // What a second start of the application asks of this one (present the
    // main window). Called on the main thread, once the set-up has run.
    void set_activate_handler(std::function<void()> handler) { activate_ = std::move(handler); }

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
    // Has the web engine accept `certificate` from `host`; `trusted` runs on
    // the main loop once the engine's network process holds it (connections
    // it makes from then on are checked against it).
    void trust_certificate(GTlsCertificate* certificate, const std::string& host,
                           std::function<void()> trusted = {});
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
    // Spelling, asked for by the languages of the options, not yet started.
    bool spelling_to_start() const;
    // Starts it for every window (the dictionaries load now). Once.
    void start_spelling();
    // Ends the run as the user asked for it: the last window closed, or a
    // stop signal. The exit-requested event, then status 0.
    void end_run();
    bool shell_command(Invocation& call);
    // The session bus name is let go before a restart, so that the new image
    // owns it rather than handing itself over to this ending one.
    void release_bus_name();
    void remove_spelling_folder();
    static void on_activate(GApplication*, gpointer self);

    ApplicationOptions options_;
    StartCommand started_as_;
    GObjectPtr<GtkApplication> unique_;  // this session's application, when registered
    // GL hidden from this process until its first web view exists.
    HiddenGl hidden_gl_;
    // Where GL can only be software, pages are drawn without compositing.
    bool software_gl_only_ = false;
    GObjectPtr<WebKitWebContext> context_;
    // The spelling library's word lists for this run (nothing_kept.h).
    std::optional<std::filesystem::path> spelling_folder_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::unique_ptr<Downloads> downloads_;
    CommandHandler handler_;
    Tasks tasks_;
    GMainLoopPtr loop_;
    int exit_code_ = 0;
    bool restart_ = false;
    bool set_up_ = false;
    bool spelling_started_ = false;
    std::function<void(RunEvent)> on_event_;
    std::function<void()> activate_;
};

}  // namespace quorel::shell
