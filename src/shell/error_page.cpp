/*
 * Swaps the web view for a page of GTK widgets when a load fails, and keeps trying the home
 * address until a document commits. load_failed sorts the error and, unless it is ignored, goes
 * through show, which sets the reason and arms a one-shot timer. When that timer's load fails too,
 * the same path arms the next one with a longer delay. committed ends the cycle, while the button
 * and a returning network restart it from the shortest delay.
 */
#include "error_page.h"

#include <algorithm>

#include "dark_look.h"
#include "url.h"

namespace quorel::shell {

namespace {

bool loopback_host(const std::string& uri) {
    auto parsed = parse_url(uri);
    if (!parsed || !parsed->host) return false;
    const std::string& host = *parsed->host;
    return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

}  // namespace

// The tests run from the most specific to the least: a TLS failure stays insecure even with no
// network, and whatever no test claims is unreachable. With the network down, a failed load from
// "localhost" is still unreachable, not offline.
LoadFailure classify_load_failure(const GError* error, const std::string& uri,
                                  bool network_available) {
    if (!error) return LoadFailure::ignored;
    // The user or the page went elsewhere, a download took over the load, or
    // a rule refused it: nothing failed to be reached.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        error->domain == WEBKIT_PLUGIN_ERROR)
        return LoadFailure::ignored;
    if (error->domain == G_TLS_ERROR) return LoadFailure::insecure;
    // A server on this computer needs no network.
    if (!network_available && !loopback_host(uri)) return LoadFailure::offline;
    return LoadFailure::unreachable;
}

// 2u << tries gives 2, 4, 8 and 16 for 0 to 3. From 4 on the answer is fixed, which also keeps the
// shift within the width of the type.
unsigned retry_delay(unsigned tries) {
    return tries >= 4 ? 30 : 2u << tries;
}

// The texts are kept by reference and must outlive this page. The monitor is GLib's shared default
// one, borrowed and not released here.
ErrorPage::ErrorPage(WebKitWebView* view, std::string home, const WindowTexts& texts)
    : view_(view),
      home_(std::move(home)),
      texts_(texts),
      monitor_(g_network_monitor_get_default()) {
    GtkWidget* title = gtk_label_new(texts_.unreachable_title.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "quorel-title");
    gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
    reason_ = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(reason_), "quorel-reason");
    gtk_label_set_line_wrap(GTK_LABEL(reason_), TRUE);
    gtk_label_set_justify(GTK_LABEL(reason_), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(reason_), 60);
    retry_button_ = gtk_button_new_with_label(texts_.retry.c_str());
    gtk_widget_set_halign(retry_button_, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(retry_button_), "suggested-action");
    g_signal_connect_swapped(retry_button_, "clicked",
                             G_CALLBACK(+[](ErrorPage* self) { self->retry(); }), this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(column), title);
    gtk_container_add(GTK_CONTAINER(column), reason_);
    gtk_container_add(GTK_CONTAINER(column), retry_button_);
    page_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(page_), column);
    dark_look(page_);

    stack_ = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), "page");
    gtk_stack_add_named(GTK_STACK(stack_), page_, "error");
    // Shown before a child is chosen: a GtkStack does not switch to a child that is itself hidden.
    gtk_widget_show_all(stack_);
    gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view_));

    g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

// The timer and the monitor both hold a bare pointer to this object and can outlast it, so both
// are detached here.
ErrorPage::~ErrorPage() {
    cancel_timer();
    g_signal_handlers_disconnect_by_data(monitor_, this);
}

bool ErrorPage::shown() const {
    return gtk_stack_get_visible_child(GTK_STACK(stack_)) == page_;
}

// False for an ignored error, which leaves the current page, the timer and the count of tries as
// they were.
bool ErrorPage::load_failed(const char* uri, const GError* error) {
    const LoadFailure why = classify_load_failure(
        error, uri ? uri : "", g_network_monitor_get_network_available(monitor_));
    if (why == LoadFailure::ignored) return false;
    show(why);
    return true;
}

void ErrorPage::tls_failed() {
    show(LoadFailure::insecure);
}

// Runs again at each failed try. The reason is refreshed every time, but the focus moves to the
// button only when the page first appears, so later failures do not take it away.
void ErrorPage::show(LoadFailure why) {
    why_ = why;
    const std::string* text = &texts_.server_unreachable;
    if (why == LoadFailure::offline) text = &texts_.offline;
    if (why == LoadFailure::insecure) text = &texts_.insecure;
    gtk_label_set_text(GTK_LABEL(reason_), text->c_str());
    if (!shown()) {
        gtk_stack_set_visible_child(GTK_STACK(stack_), page_);
        gtk_widget_grab_focus(retry_button_);
    }
    schedule();
}

// The timer goes even before the test of shown(): left running, it would load the home address
// over the document just committed.
void ErrorPage::committed() {
    cancel_timer();
    tries_ = 0;
    why_ = LoadFailure::ignored;
    if (!shown()) return;
    gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// The page stays up until a document commits. If this load fails as well, show arms the timer with
// 2 seconds again.
void ErrorPage::retry() {
    cancel_timer();
    tries_ = 0;
    webkit_web_view_load_uri(view_, home_.c_str());
}

void ErrorPage::schedule() {
    cancel_timer();
    const unsigned seconds = retry_delay(tries_);
    // The delay was taken before this step, so the first failure waits 2 seconds and the second 4.
    // The cap only stops the count from growing without end, as the delay is constant from 4 on.
    tries_ = std::min(tries_ + 1, 16u);
    timer_ = g_timeout_add_seconds(
        seconds,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<ErrorPage*>(data);
            // Forgotten before the load, since this source ends by itself on return: cancel_timer
            // must not remove its id again. The load does not go through retry(), which would
            // reset the back-off.
            self->timer_ = 0;
            webkit_web_view_load_uri(self->view_, self->home_.c_str());
            return G_SOURCE_REMOVE;
        },
        this);
}

void ErrorPage::cancel_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
}

// Does nothing while the web view shows, or a change of network would replace the user's document
// with the home address.
void ErrorPage::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<ErrorPage*>(data);
    // Going off line is told by the next try that fails.
    if (self->shown() && available) self->retry();
}

}  // namespace quorel::shell
