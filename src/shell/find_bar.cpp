/*
 * Builds the find bar and ties its field and buttons to WebKit's find controller. Typing leads to
 * search, while Enter, the arrow buttons and the match shortcuts lead to next, which steps through
 * the current search or starts one. The controller answers later through its own signals, and
 * these show or hide the "no match" label. Closing ends the search but keeps the text in the
 * field, so opening the bar again can resume it.
 */
#include "find_bar.h"

#include "dark_look.h"

namespace quorel::shell {

namespace {

// Wrapping makes a step past the last match go on from the first, so a failed search means no
// match in the page and not that its end was reached.
constexpr guint FIND_OPTIONS =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Enough to count every match of a page the user can read; WebKit stops
// counting there.
constexpr guint MAX_MATCHES = 1000;

// Clicking the button leaves the focus where it was, so the user can go on typing in the field
// between two steps.
GtkWidget* icon_button(const char* icon, const std::string& tip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tip.c_str());
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view, const WindowTexts& texts)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
    entry_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), texts.find_placeholder.c_str());
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
    no_match_ = gtk_label_new(texts.no_match.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(no_match_), "quorel-no-match");
    // Keeps the show_all on the box below from revealing the label before a search has failed.
    gtk_widget_set_no_show_all(no_match_, TRUE);
    GtkWidget* previous = icon_button("go-up-symbolic", texts.find_previous);
    GtkWidget* following = icon_button("go-down-symbolic", texts.find_next);
    GtkWidget* close = icon_button("window-close-symbolic", texts.find_close);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "quorel-find");
    gtk_container_add(GTK_CONTAINER(box), entry_);
    gtk_container_add(GTK_CONTAINER(box), no_match_);
    gtk_container_add(GTK_CONTAINER(box), previous);
    gtk_container_add(GTK_CONTAINER(box), following);
    gtk_container_add(GTK_CONTAINER(box), close);
    dark_look(box);

    revealer_ = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_NONE);
    gtk_widget_set_halign(revealer_, GTK_ALIGN_END);
    gtk_widget_set_valign(revealer_, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(revealer_), box);
    // Hidden until asked for, so that it takes no click meant for the page.
    gtk_widget_set_no_show_all(revealer_, TRUE);
    // The box is shown here because a show_all from the window stops at the revealer; open() then
    // has only the revealer to show.
    gtk_widget_show_all(box);

    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_changed), this);
    // Connected to the field itself, this handler sees a key before the field's default handling
    // and can stop it there by returning TRUE.
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect_swapped(entry_, "activate",
                             G_CALLBACK(+[](FindBar* self) { self->next(true); }), this);
    g_signal_connect_swapped(entry_, "next-match",
                             G_CALLBACK(+[](FindBar* self) { self->next(true); }), this);
    g_signal_connect_swapped(entry_, "previous-match",
                             G_CALLBACK(+[](FindBar* self) { self->next(false); }), this);
    g_signal_connect_swapped(entry_, "stop-search",
                             G_CALLBACK(+[](FindBar* self) { self->close(); }), this);
    g_signal_connect_swapped(previous, "clicked",
                             G_CALLBACK(+[](FindBar* self) { self->next(false); }), this);
    g_signal_connect_swapped(following, "clicked",
                             G_CALLBACK(+[](FindBar* self) { self->next(true); }), this);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* self) { self->close(); }),
                             this);
    g_signal_connect(finder_, "found-text", G_CALLBACK(on_found), this);
    g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

// The controller belongs to the web view and can outlive the bar; its signals must not reach a
// deleted object.
FindBar::~FindBar() {
    g_signal_handlers_disconnect_by_data(finder_, this);
}

bool FindBar::is_open() const {
    return gtk_widget_get_visible(revealer_) &&
           gtk_revealer_get_reveal_child(GTK_REVEALER(revealer_));
}

void FindBar::open() {
    gtk_widget_show(revealer_);
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), TRUE);
    gtk_widget_grab_focus(entry_);
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    // close() ended the search but left the text, so it is searched again to bring the highlights
    // back.
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search();
}

void FindBar::close() {
    // Without this test, closing a bar that is already hidden would still pull the focus to the
    // page.
    if (!is_open()) return;
    webkit_find_controller_search_finish(finder_);
    gtk_widget_hide(no_match_);
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), FALSE);
    gtk_widget_hide(revealer_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Only starts the search: the outcome comes through on_found or on_not_found. An empty field ends
// the current search instead, and hides the label since nothing was looked for.
void FindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder_);
        gtk_widget_hide(no_match_);
        return;
    }
    webkit_find_controller_search(finder_, text, FIND_OPTIONS, MAX_MATCHES);
}

void FindBar::next(bool forward) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (!text || !*text) return;
    // The controller only steps through a search it knows.
    const char* current = webkit_find_controller_get_search_text(finder_);
    // GTK emits search-changed a short while after the last key, so the controller can lag behind
    // the field. If it still has "ca" when Enter is pressed on "cat", this searches for "cat" at
    // once instead of stepping through the matches of "ca".
    if (!current || g_strcmp0(current, text) != 0) {
        search();
        return;
    }
    if (forward)
        webkit_find_controller_search_next(finder_);
    else
        webkit_find_controller_search_previous(finder_);
}

void FindBar::on_changed(GtkSearchEntry*, gpointer self) {
    static_cast<FindBar*>(self)->search();
}

gboolean FindBar::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<FindBar*>(data);
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    // Plain Enter is left to the field, which emits "activate" and so goes to the next match. Only
    // the Shift form is taken here, to go backwards.
    if (enter && (event->state & GDK_SHIFT_MASK)) {
        self->next(false);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Escape) {
        self->close();
        return TRUE;
    }
    return FALSE;
}

// Hides the label left by an earlier failure, for instance once a mistyped letter has been
// removed.
void FindBar::on_found(WebKitFindController*, guint, gpointer self) {
    gtk_widget_hide(static_cast<FindBar*>(self)->no_match_);
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) {
    auto* self = static_cast<FindBar*>(data);
    // A search cleared meanwhile is not a failed one.
    if (gtk_entry_get_text_length(GTK_ENTRY(self->entry_)) > 0) gtk_widget_show(self->no_match_);
}

}  // namespace quorel::shell
