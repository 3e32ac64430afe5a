#include "application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "nothing_kept.h"
#include "url.h"

namespace quorel::shell {

namespace {

// The command line this process was started with, program first.
std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

StartCommand start_command() {
    std::error_code ec;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    // Started from an image that was already replaced: the installed file is
    // still the one to start again.
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());
    if (ec || program.empty()) program = "/proc/self/exe";
    return {program, command_line()};
}

// The windows' icon, from the application's resources.
void set_default_icons(const std::vector<std::string>& resources) {
    GList* icons = nullptr;
    for (const auto& resource : resources)
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr))
            icons = g_list_append(icons, icon);
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// This session's application, registered under `identifier` on the session
// bus. Null when this start runs on its own: no session bus (GLib then goes
// on as a non-unique application), or a registration the bus refused. None
// when another process already is the application: it has been asked to
// present itself.
std::optional<GObjectPtr<GtkApplication>> register_in_session(const std::string& identifier) {
    if (!g_application_id_is_valid(identifier.c_str())) return GObjectPtr<GtkApplication>();
    GObjectPtr<GtkApplication> app(
        gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GApplication* unique = G_APPLICATION(app.get());
    GErrorPtr error;
    if (!g_application_register(unique, nullptr, out_ptr(error)))
        return GObjectPtr<GtkApplication>();
    if (!g_application_get_is_remote(unique)) return app;
    // The call carries the start-up notification of this launch, so that the
    // window manager lets the running application take the focus.
    g_application_activate(unique);
    if (GDBusConnection* bus = g_application_get_dbus_connection(unique))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Kept: this start ends now, and GLib warns on standard error about a
    // registered application that is finalized.
    (void)app.release();
    return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<Application>, StartFailure> Application::create(
    ApplicationOptions options) {
    g_set_prgname(options.identifier.c_str());
    // Before GTK starts: it reads whether to use GL as it does.
    auto hidden_gl = HiddenGl::hide_if_software();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(StartFailure::no_display);
    // Both parts of the windows' class are the identifier, as the desktop
    // entry's StartupWMClass and the Wayland application id are, so that docks
    // find the entry and its icon whichever part they read. Once GTK has
    // started: its start makes the class the program name with a capital.
    gdk_set_program_class(options.identifier.c_str());
    // Windows without a title of their own (the file choosers) show this.
    if (!options.name.empty()) g_set_application_name(options.name.c_str());
    keep_nothing_between_runs();
    set_default_icons(options.icons);
    GObjectPtr<GtkApplication> unique;
    if (options.single_instance) {
        auto registered = register_in_session(options.identifier);
        if (!registered) return std::unexpected(StartFailure::running_elsewhere);
        unique = std::move(*registered);
    }
    std::unique_ptr<Application> app(new Application(std::move(options)));
    app->unique_ = std::move(unique);
    app->hidden_gl_ = std::move(hidden_gl);
    app->software_gl_only_ = gl_is_software_only();
    if (app->unique_)
        g_signal_connect(app->unique_.get(), "activate", G_CALLBACK(on_activate), app.get());
    return app;
}

Application::Application(ApplicationOptions options)
    : options_(std::move(options)), started_as_(start_command()) {
    // Nothing is kept between runs: no cookies, caches or storage on disk.
    context_.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Spelling starts when the user first enters a field (start_spelling):
    // its dictionaries take several MiB and a part of the start-up.
    // Only the page trusted in its window (granted commands there) may save
    // a file, and only where the user says.
    downloads_ = std::make_unique<Downloads>(
        context_.get(), [this](WebKitWebView* view) -> std::optional<DownloadPlace> {
            for (const auto& [label, window] : windows_)
                if (view && window->web_view() == view &&
                    options_.policy.grants_any(label, window->committed_url()))
                    return DownloadPlace{window->gtk_window(), window->texts()};
            return std::nullopt;
        });
}

bool Application::spelling_to_start() const {
    return !options_.spelling_languages.empty() && !spelling_started_;
}

void Application::start_spelling() {
    if (!spelling_to_start()) return;
    spelling_started_ = true;
    std::vector<const char*> languages;
    for (const auto& l : options_.spelling_languages) languages.push_back(l.c_str());
    languages.push_back(nullptr);
    // Its word lists in a folder of this run: without one, no spelling
    // rather than files left in the user's settings.
    spelling_folder_ = with_private_spelling_words(
        [&] { webkit_web_context_set_spell_checking_languages(context_.get(), languages.data()); });
    webkit_web_context_set_spell_checking_enabled(context_.get(), spelling_folder_.has_value());
}

Application::~Application() {
    // Windows first: their web views belong to the context.
    windows_.clear();
    remove_spelling_folder();
    downloads_.reset();
    if (unique_) g_signal_handlers_disconnect_by_data(unique_.get(), this);
    // Registered for as long as the process lives: GLib warns on standard
    // error about a registered application that is finalized.
    (void)unique_.release();
}

void Application::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    // Before its set-up the application is about to show its main window
    // anyway; once its run is ending, it shows no new one.
    const bool running = self->loop_ && g_main_loop_is_running(self->loop_.get());
    if (self->set_up_ && running && self->activate_) self->activate_();
}

void Application::remove_spelling_folder() {
    if (!spelling_folder_) return;
    std::error_code ec;
    std::filesystem::remove_all(*spelling_folder_, ec);
    spelling_folder_.reset();
}

void Application::release_bus_name() {
    if (!unique_) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(unique_.get()));
    if (!bus) return;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", options_.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr));
}

std::expected<Window*, std::string> Application::create_window(WindowOptions options) {
    if (windows_.contains(options.label))
        return std::unexpected("a window labelled `" + options.label + "` already exists");
    std::string label = options.label;
    auto window = std::make_unique<Window>(*this, std::move(options));
    Window* raw = window.get();
    windows_.emplace(std::move(label), std::move(window));
    return raw;
}

Window* Application::window(const std::string& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void Application::forget(Window* window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->second.get() == window) {
            windows_.erase(it);
            break;
        }
    }
    if (windows_.empty() && loop_ && g_main_loop_is_running(loop_.get())) end_run();
}

void Application::quit() {
    if (loop_ && g_main_loop_is_running(loop_.get())) end_run();
}

void Application::end_run() {
    if (on_event_) on_event_(RunEvent::exit_requested);
    exit_code_ = 0;
    g_main_loop_quit(loop_.get());
}

int Application::run(Setup setup, std::function<void(RunEvent)> on_event) {
    on_event_ = std::move(on_event);
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    struct Start {
        Application* app;
        Setup setup;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* start = static_cast<Start*>(data);
            Application* app = start->app;
            if (app->on_event_) app->on_event_(RunEvent::ready);
            if (auto done = start->setup(); !done) {
                std::fprintf(stderr, "%s\n", done.error().c_str());
                app->exit_code_ = 101;
                g_main_loop_quit(app->loop_.get());
            } else {
                app->set_up_ = true;
            }
            return G_SOURCE_REMOVE;
        },
        new Start{this, std::move(setup)}, [](gpointer data) { delete static_cast<Start*>(data); });
    // Logging out, `kill` and Ctrl-C in a terminal end the run as closing the
    // last window does: the exit event runs (the engine is stopped) and the
    // status is 0.
    std::vector<guint> signals;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        signals.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Application*>(data)->end_run();
                return G_SOURCE_CONTINUE;
            },
            this));
    g_main_loop_run(loop_.get());
    for (guint id : signals) g_source_remove(id);
    if (on_event_) on_event_(RunEvent::exit);
    windows_.clear();
    // The process ends (or becomes a new image) without its destructors.
    remove_spelling_folder();

    if (restart_) {
        auto args = started_as_.args;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        release_bus_name();
        // The new image starts with the standard streams only: libraries keep
        // descriptors without close-on-exec (the web engine's /dev/urandom,
        // for one), and each restart would otherwise hand them down again.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(started_as_.program.c_str(), argv.data());
    }
    return exit_code_;
}

void Application::restart() {
    Tasks::run_on_main([this] {
        restart_ = true;
        exit_code_ = RESTART_EXIT_CODE;
        if (loop_) g_main_loop_quit(loop_.get());
    });
}

void Application::trust_certificate(GTlsCertificate* certificate, const std::string& host,
                                    std::function<void()> trusted) {
    webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate, host.c_str());
    if (!trusted) return;
    // The certificate goes to the network process as a message, which it
    // handles in its own time: a connection made meanwhile could have its
    // handshake checked first, and fail. Messages to that process are
    // handled in order, so the answer to a question asked after this one
    // means it holds the certificate. The question is the cheapest there is
    // (the ephemeral session's cookies), and its answer is not read.
    auto* then = new std::function<void()>(std::move(trusted));
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(context_.get()), WEBKIT_WEBSITE_DATA_COOKIES,
        nullptr,
        +[](GObject* manager, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
            GList* answer = webkit_website_data_manager_fetch_finish(
                WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
            g_list_free_full(
                answer, +[](gpointer data) {
                    webkit_website_data_unref(static_cast<WebKitWebsiteData*>(data));
                });
            (*run)();
        },
        then);
}

void Application::dispatch(Window& from, std::string command, Json args,
                           std::shared_ptr<Reply> reply) {
    // The access check comes before anything else, argument reading included.
    if (!options_.policy.allows(command, from.label(), from.label(), from.committed_url())) {
        reply->reject(Policy::refusal(command));
        return;
    }
    if (!args.is_object()) {
        reply->reject("invalid args for command `" + command + "`: expected a JSON object");
        return;
    }
    Invocation call{std::move(command), std::move(args), from.label(), from.committed_url(),
                    std::move(reply)};
    if (shell_command(call)) return;
    if (handler_ && handler_(call)) return;
    call.reply->reject("Command " + call.command + " not found");
}

bool Application::shell_command(Invocation& call) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (call.args.contains(key) && call.args[key].is_string())
            return call.args[key].get<std::string>();
        call.reply->reject("invalid args `" + std::string(key) + "` for command `" + call.command +
                           "`: command " + call.command + " missing required key " + key);
        return std::nullopt;
    };
    if (call.command == "opener_open_url") {
        auto url = text("url");
        if (!url) return true;
        // The asset secret never leaves the application, whoever asks.
        if (is_asset_address(*url, options_.asset_base_url)) {
            call.reply->resolve(nullptr);
            return true;
        }
        auto opened = options_.opener.open_url(*url);
        if (opened)
            call.reply->resolve(nullptr);
        else
            call.reply->reject(opened.error());
        return true;
    }
    if (call.command == "dialog_message") {
        auto message = text("message");
        if (!message) return true;
        options_.dialogs.message(options_.identifier, *message);
        call.reply->resolve(nullptr);
        return true;
    }
    if (call.command == "dialog_confirm") {
        auto message = text("message");
        if (!message) return true;
        options_.dialogs.ask(options_.identifier, *message, "Ok", "Cancel",
                             [reply = call.reply](bool ok) { reply->resolve(ok); });
        return true;
    }
    return false;
}

}  // namespace quorel::shell
