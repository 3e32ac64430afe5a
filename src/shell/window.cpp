#include "window.h"

#include <gdk/gdkx.h>

#include <atomic>

#include "application.h"
#include "dark_look.h"
#include "gobject.h"
#include "isolated_world.h"
#include "leak_check.h"
#include "script_dialogs.h"
#include "script_history_keys.h"
#include "script_ipc_isolated.h"
#include "script_ipc_page.h"
#include "script_opener.h"
#include "url.h"
#include "window_chrome.h"

namespace quorel::shell {

namespace {

// The name of the only native message handler, visible in the shell's
// isolated world alone.
constexpr const char* HANDLER = "quorel";
// Told once the user enters a field of the page (spelling is started then).
constexpr const char* TYPING_HANDLER = "quorel_saisie";
// The handler of the shell's own Alt+Left and Alt+Right, in that world too.
constexpr const char* HISTORY_HANDLER = "quorelHistory";
// The answer to a call the shell cannot read; the page is French, as are the
// refusals the application gives it.
constexpr const char* UNREADABLE_CALL = "Requête refusée.";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void add_script(WebKitUserContentManager* content, const std::string& source,
                const char* world = nullptr) {
    const std::unique_ptr<WebKitUserScript, GRelease<webkit_user_script_unref>> script(
        world ? webkit_user_script_new_for_world(
                    source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// The shell's script for the isolated world of this window. The asset base,
// and so its secret, is written into it only when some page origin may call
// commands in this window; the script hands it to pages of those origins only.
std::string isolated_script(const Application& app, const std::string& label) {
    const auto origins = app.policy().origins_granted_to(label);
    const std::string base = origins.empty() ? std::string() : app.asset_base_url();
    std::string script =
        replace_all(std::string(embedded::script_ipc_isolated), "__HANDLER__", HANDLER);
    script = replace_all(std::move(script), "__TYPING_HANDLER__", TYPING_HANDLER);
    script = replace_all(std::move(script), "__ASSET_ORIGINS__", Json(origins).dump());
    return replace_all(std::move(script), "__ASSET_BASE__", Json(base).dump());
}

// A dark frame for this window alone. Under X11 the window manager draws the
// frame and is asked for its dark variant. Elsewhere (Wayland) GTK draws it
// in the window, with the theme of the whole desktop: the window gets a
// header bar of its own, as GTK would have made it, in the dark variant.
void dark_frame(GtkWindow* window, const std::string& title) {
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
        // On map: GTK writes the desktop's own variant on the window after
        // its realize handlers have run, which would undo a request made there.
        g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             char variant[] = "dark";
                             gdk_x11_window_set_theme_variant(gtk_widget_get_window(widget),
                                                              variant);
                         }),
                         nullptr);
        return;
    }
    GtkStyleProvider* dark = dark_theme();
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_window_set_titlebar(window, bar);
    // The buttons are made when the bar is shown.
    g_signal_connect(bar, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         prefer_dark(widget, static_cast<GtkStyleProvider*>(data));
                     }),
                     dark);
    prefer_dark(GTK_WIDGET(window), dark);
    prefer_dark(bar, dark);
}

// The answer to one page call: handed back to the isolated script on the
// main thread, as JSON text that the page-side object turns into a resolved
// or rejected promise.
class PageReply final : public Reply {
  public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context, Json id, DocumentGuard page)
        : handles_(std::make_shared<Handles>(
              Handles{ReplyPtr(webkit_script_message_reply_ref(reply)),
                      GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))})),
          id_(std::move(id)),
          page_(std::move(page)) {}
    // The handles belong to the web engine: the last of them is let go on the
    // main thread, whichever thread drops the reply.
    ~PageReply() override {
        Tasks::run_on_main([handles = std::move(handles_)] {});
    }
    void resolve(Json value) override { send(true, std::move(value)); }
    void reject(Json value) override { send(false, std::move(value)); }

  private:
    using ReplyPtr =
        std::unique_ptr<WebKitScriptMessageReply, GRelease<webkit_script_message_reply_unref>>;
    struct Handles {
        ReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };

    void send(bool ok, Json value) {
        if (answered_.exchange(true)) return;
        Json answer = {{"id", id_}, {"ok", ok}, {ok ? "value" : "error", std::move(value)}};
        std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        Tasks::run_on_main([handles = handles_, page = page_, text = std::move(text)] {
            // The window may have closed, or gone to another document, while
            // a worker computed the answer: nobody is left to take it.
            if (!page.alive()) return;
            GObjectPtr<JSCValue> value(jsc_value_new_string(handles->context.get(), text.c_str()));
            webkit_script_message_reply_return_value(handles->reply.get(), value.get());
        });
    }
    std::shared_ptr<Handles> handles_;
    Json id_;
    DocumentGuard page_;
    std::atomic<bool> answered_{false};
};

// The web engine keeps a few blocks from each view it makes (made through its
// own allocator, pointing at one another, never freed), and has no symbols to
// name them by: what the view's making allocates on this thread is not
// reported as lost. Not the JavaScript library as a whole: the values our code
// asks it to make (a reply's string, the text of a call) are allocated under
// its frames too, and one of them lost is reported.
WebKitWebView* make_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
    const LeaksNotReported engine_own;
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
}

}  // namespace

Window::Window(Application& app, WindowOptions options) : app_(app), options_(std::move(options)) {
    content_.reset(webkit_user_content_manager_new());
    add_script(content_.get(), std::string(embedded::script_ipc_page));
    add_script(content_.get(), isolated_script(app_, options_.label), SHELL_WORLD);
    add_script(
        content_.get(),
        replace_all(std::string(embedded::script_history_keys), "__HANDLER__", HISTORY_HANDLER),
        SHELL_WORLD);
    add_script(content_.get(), std::string(embedded::script_opener));
    add_script(content_.get(), std::string(embedded::script_dialogs));
    for (const auto& script : options_.page_scripts) add_script(content_.get(), script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), HANDLER,
                                                                           SHELL_WORLD);
    message_handler_ =
        g_signal_connect(content_.get(), "script-message-with-reply-received::quorel",
                         G_CALLBACK(on_script_message), this);
    if (app_.spelling_to_start()) {
        webkit_user_content_manager_register_script_message_handler_in_world(
            content_.get(), TYPING_HANDLER, SHELL_WORLD);
        typing_handler_ =
            g_signal_connect(content_.get(), "script-message-received::quorel_saisie",
                             G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer self) {
                                 static_cast<Window*>(self)->app_.start_spelling();
                             }),
                             this);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), HISTORY_HANDLER, SHELL_WORLD);
    history_handler_ =
        g_signal_connect(content_.get(), "script-message-with-reply-received::quorelHistory",
                         G_CALLBACK(on_history_message), this);

    web_view_ = make_web_view(app_.web_context(), content_.get());
    // This process has probed for GL by now (with none to find, where GL is
    // software only); its web process starts with the first load and needs
    // the real environment.
    app_.hidden_gl_.restore();
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    choose_compositing(settings, app_.software_gl_only_);
    // WebKit's pop-up blocker would swallow a window.open made without a user
    // gesture (after an await, say) before the new-window rule sees it; that
    // rule never opens a window anyway, it only hands web addresses on.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(web_view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    // The first load starts the web engine's processes: they start while the
    // window around the view is made. What the load reports comes through the
    // main loop, once this window is whole.
    webkit_web_view_load_uri(web_view_, options_.url.c_str());

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, options_.width, options_.height);
    if (options_.min_width > 0 || options_.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.min_width;
        hints.min_height = options_.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options_.background) {
        const auto& [r, g, b] = *options_.background;
        GdkRGBA colour{r / 255.0, g / 255.0, b / 255.0, 1.0};
        webkit_web_view_set_background_color(web_view_, &colour);
        const GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        char rule[96];
        g_snprintf(rule, sizeof rule, "window { background-color: rgb(%u,%u,%u); }", r, g, b);
        gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (options_.dark) dark_frame(window_, options_.title);
    chrome_ = std::make_unique<WindowChrome>(
        window_, web_view_, options_.url, options_.texts, app_.opener(), app_.asset_base_url(),
        ChromeActions{.close = [this] { close(); }, .quit = [this] { app_.quit(); }});
    gtk_container_add(GTK_CONTAINER(window_), chrome_->widget());
    // Before it is shown, so that the desktop sees whose window it is from
    // the start.
    if (app_.unique_) gtk_window_set_application(window_, app_.unique_.get());
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
}

Window::~Window() {
    if (message_handler_) g_signal_handler_disconnect(content_.get(), message_handler_);
    if (typing_handler_) g_signal_handler_disconnect(content_.get(), typing_handler_);
    if (history_handler_) g_signal_handler_disconnect(content_.get(), history_handler_);
    if (web_view_) g_signal_handlers_disconnect_by_data(web_view_, this);
    if (window_) chrome_.reset();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

std::string Window::url() const {
    const char* uri = webkit_web_view_get_uri(web_view_);
    return uri ? uri : "";
}

void Window::restore() {
    gtk_window_deiconify(window_);
}
void Window::focus() {
    gtk_window_present(window_);
}
void Window::close() {
    gtk_window_close(window_);
}
void Window::load(const std::string& url) {
    webkit_web_view_load_uri(web_view_, url.c_str());
}

bool DocumentGuard::alive() const {
    auto shown = shown_.lock();
    return shown && shown->document == document_;
}

bool Window::decide(const NavigationRequest& navigation) {
    if (!options_.navigation) return !navigation.new_window;
    switch (options_.navigation(navigation)) {
        case NavigationPolicy::allow:
            // Even so no second web view is ever made.
            return !navigation.new_window;
        case NavigationPolicy::refuse:
            return false;
        case NavigationPolicy::open_outside:
            open_web_address(app_.opener(), std::string(navigation.url), app_.asset_base_url());
            return false;
    }
    return false;
}

namespace {

bool http_or_https(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = webkit_uri_request_get_uri(request);
    return uri ? uri : "";
}

// What WebKit tells of a navigation before anything is sent.
NavigationRequest before_request(WebKitNavigationAction* action, std::string_view url,
                                 bool new_window) {
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    // A link the user follows, or any address that is not http(s), is the
    // page's (frames are not followed into by the user here); a script's
    // http(s) navigation may be a frame's, and is known to be the page's only
    // when its answer comes.
    const bool maybe_frame =
        http_or_https(url) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !gesture;
    return {.url = url,
            .top_level = !new_window && !maybe_frame,
            .new_window = new_window,
            .user_gesture = gesture,
            .stage = NavigationStage::request};
}

}  // namespace

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The page's own document, after any redirect: a navigation that could
        // not be judged before its request is judged here.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
        if (self->decide({.url = url, .top_level = true, .stage = NavigationStage::response}))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = request_uri(webkit_navigation_action_get_request(action));
    if (self->decide(before_request(action, url, new_window)))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Until a load commits, the old document is still the one running: a
    // navigation that has only begun must not lend its address to it.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_url_ = uri ? uri : "";
    ++self->shown_->document;
    self->chrome_->committed();
}

gboolean Window::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer data) {
    // A load this window's rule stopped itself (it ignored the answer) ends
    // here too: it was judged already, and judging it again would hand the
    // same address to the browser twice.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    // The page's navigation to an outside address failed before any answer
    // (no network, no such host): it is still handed on, and no error page
    // replaces the page.
    auto* self = static_cast<Window*>(data);
    const std::string url = uri ? uri : "";
    if (!self->decide({.url = url, .top_level = true, .stage = NavigationStage::failed}))
        return TRUE;
    // An address of the window's own that cannot be loaded: our page, never
    // WebKit's.
    return self->chrome_->load_failed(uri, error) ? TRUE : FALSE;
}

gboolean Window::on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                               gpointer data) {
    // Never an exception for the certificate: the load stays failed.
    static_cast<Window*>(data)->chrome_->tls_failed();
    return TRUE;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // A script's window.open: judged as any request for a new window, and no
    // second web view is ever made.
    auto* self = static_cast<Window*>(data);
    const std::string url = request_uri(webkit_navigation_action_get_request(action));
    (void)self->decide(before_request(action, url, /*new_window=*/true));
    return nullptr;
}

gboolean Window::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Window*>(data);
    std::optional<PageCall> call;
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        call = read_call(text.get());
    }
    if (!call) {
        // Not a call that can be read (not JSON, nested too deep, no
        // command): refused at once, so that the page's promise ends.
        webkit_script_message_reply_return_error_message(reply, UNREADABLE_CALL);
        return TRUE;
    }
    auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value),
                                              std::move(call->id), self->guard());
    self->app_.dispatch(*self, std::move(call->command), std::move(call->args), std::move(answer));
    return TRUE;
}

gboolean Window::on_history_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (jsc_value_is_string(value)) {
        const GCharPtr step(jsc_value_to_string(value));
        if (std::string_view(step.get()) == "back") self->chrome_->run(KeyCommand::back);
        if (std::string_view(step.get()) == "forward") self->chrome_->run(KeyCommand::forward);
    }
    const GObjectPtr<JSCValue> nothing(jsc_value_new_undefined(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, nothing.get());
    return TRUE;
}

void Window::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->window_ = nullptr;  // GTK is destroying it already
    self->app_.forget(self);
}

}  // namespace quorel::shell
