#include "window_chrome.h"

#include <cmath>

#include "gobject.h"

namespace quorel::shell {

WindowChrome::WindowChrome(GtkWindow* window, WebKitWebView* view, std::string home,
                           const WindowTexts& texts, Opener& opener, std::string asset_base,
                           ChromeActions actions)
    : window_(window),
      view_(view),
      actions_(std::move(actions)),
      error_page_(view, std::move(home), texts),
      find_bar_(view, texts),
      menu_(view, texts, opener, std::move(asset_base)) {
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), error_page_.widget());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), find_bar_.widget());
    // After the window's own handling, which gives the key to the focused
    // widget: the web view takes every key first and sends it to the page;
    // one that the page leaves comes back to the window, and only then here.
    g_signal_connect_after(window_, "key-press-event", G_CALLBACK(on_key), this);
    // Mouse buttons and the wheel have no such way back: taken before WebKit.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
}

WindowChrome::~WindowChrome() {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
}

bool WindowChrome::load_failed(const char* uri, const GError* error) {
    if (!error_page_.load_failed(uri, error)) return false;
    find_bar_.close();
    return true;
}

void WindowChrome::run(KeyCommand command) {
    switch (command) {
        case KeyCommand::reload:
        case KeyCommand::reload_bypassing_cache:
            // On the error page there is nothing to reload: try the home again.
            if (error_page_.shown())
                error_page_.retry();
            else if (command == KeyCommand::reload)
                webkit_web_view_reload(view_);
            else
                webkit_web_view_reload_bypass_cache(view_);
            return;
        case KeyCommand::zoom_in:
        case KeyCommand::zoom_out:
            zoom(command == KeyCommand::zoom_in);
            return;
        case KeyCommand::zoom_reset:
            webkit_web_view_set_zoom_level(view_, 1.0);
            return;
        case KeyCommand::find:
            if (!error_page_.shown()) find_bar_.open();
            return;
        case KeyCommand::back:
            webkit_web_view_go_back(view_);
            return;
        case KeyCommand::forward:
            webkit_web_view_go_forward(view_);
            return;
        case KeyCommand::close_window:
            if (actions_.close) actions_.close();
            return;
        case KeyCommand::quit:
            if (actions_.quit) actions_.quit();
            return;
        case KeyCommand::print:
            if (!error_page_.shown()) print();
            return;
    }
}

void WindowChrome::zoom(bool in) {
    webkit_web_view_set_zoom_level(view_, zoom_step(webkit_web_view_get_zoom_level(view_), in));
}

void WindowChrome::print() {
    // The desktop's print dialog runs a loop of its own until it closes:
    // started from the main loop, not from inside WebKit's key delivery.
    struct Job {
        GtkWindow* window;
        GObjectPtr<WebKitPrintOperation> operation;
    };
    auto* job =
        new Job{window_, GObjectPtr<WebKitPrintOperation>(webkit_print_operation_new(view_))};
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&job->window));
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (job->window) {
                g_object_remove_weak_pointer(G_OBJECT(job->window),
                                             reinterpret_cast<gpointer*>(&job->window));
                // WebKit keeps the operation while it prints.
                webkit_print_operation_run_dialog(job->operation.get(), job->window);
            }
            delete job;
            return G_SOURCE_REMOVE;
        },
        job);
}

gboolean WindowChrome::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    auto command = key_command(event->keyval, static_cast<GdkModifierType>(event->state));
    if (!command) return FALSE;
    // Alt+Left and Alt+Right in the page are the shell's page script's, which
    // sees whether the page prevented them (WebKit's keyboard scrolling keeps
    // them anyway): taken here too, they would go two steps.
    const bool history = command == KeyCommand::back || command == KeyCommand::forward;
    if (history && gtk_window_get_focus(self->window_) == GTK_WIDGET(self->view_)) return TRUE;
    self->run(*command);
    return TRUE;
}

gboolean WindowChrome::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    // The mouse's side buttons: back (8) and forward (9).
    if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9)) return FALSE;
    self->run(event->button == 8 ? KeyCommand::back : KeyCommand::forward);
    return TRUE;
}

gboolean WindowChrome::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    double steps = 0;
    if (event->direction == GDK_SCROLL_UP) steps = -1;
    if (event->direction == GDK_SCROLL_DOWN) steps = 1;
    if (event->direction == GDK_SCROLL_SMOOTH) {
        // A touchpad sends many small steps: one zoom step per notch's worth.
        self->scrolled_ += event->delta_y;
        if (std::abs(self->scrolled_) < 1.0) return TRUE;
        steps = self->scrolled_;
        self->scrolled_ = 0;
    }
    if (steps != 0) self->zoom(steps < 0);
    return TRUE;
}

}  // namespace quorel::shell
