/*
 * Shows file choosers and message boxes on GTK's main thread. The three pick methods go through
 * choose(), which blocks its caller until on_response() puts the user's choice into a promise
 * shared between them. message() and ask() hand their dialog to Tasks::run_on_main and do not wait
 * for the user; ask() reports through its callback instead. A cancelled choice comes back as an
 * empty optional.
 */
#include "dialogs_gtk.h"

#include <cctype>
#include <future>
#include <memory>

#include "gobject.h"
#include "tasks.h"

namespace quorel::shell {

namespace {

using Choice = std::optional<std::vector<std::string>>;

// Held by shared_ptr from both the waiting caller and the signal handler, so it outlives whichever
// lets go first.
struct Pending {
    std::promise<Choice> promise;
    bool answered = false;
};

// A local path where the chooser has one, the URI otherwise.
std::vector<std::string> chosen_items(GtkFileChooser* chooser) {
    std::vector<std::string> items;
    GObjectSListPtr files(gtk_file_chooser_get_files(chooser));
    for (GSList* it = files.get(); it; it = it->next) {
        GFile* f = G_FILE(it->data);
        GCharPtr text(g_file_get_path(f));
        if (!text) text.reset(g_file_get_uri(f));
        if (text) items.emplace_back(text.get());
    }
    return items;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& pending = **static_cast<std::shared_ptr<Pending>*>(data);
    // A promise takes one value: a second set_value would throw, here through GTK's C code.
    if (pending.answered) return;
    pending.answered = true;
    Choice choice;
    // Any other response, such as cancelling or closing the chooser, leaves `choice` without a
    // value. The files are read before the dialog is let go.
    if (response == GTK_RESPONSE_ACCEPT) choice = chosen_items(GTK_FILE_CHOOSER(dialog));
    pending.promise.set_value(std::move(choice));
    // Not from inside its own signal: the dialog's reference is let go once
    // the emission is over.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, dialog,
        [](gpointer d) { GObjectPtr<GObject> release(G_OBJECT(d)); });
}

Choice choose(GtkFileChooserAction action, bool several, const std::vector<FileFilter>& filters) {
    auto pending = std::make_shared<Pending>();
    auto future = pending->promise.get_future();
    auto show = [pending, action, several, filters] {
        // No title, no parent, no starting folder: the system's defaults.
        GtkFileChooserNative* d =
            gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), several);
        for (const auto& f : filters)
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), GtkDialogs::make_filter(f));
        // The handler owns a heap copy of the shared_ptr, which the closure's notify deletes when
        // the connection goes.
        g_signal_connect_data(
            d, "response", G_CALLBACK(on_response), new std::shared_ptr<Pending>(pending),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    };
    if (g_main_context_is_owner(g_main_context_default())) {
        show();
        // The response arrives through this same loop, so simply waiting on the future would never
        // end. The loop is run by hand instead, sleeping between events; other handlers may
        // therefore run before choose() returns.
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            g_main_context_iteration(nullptr, TRUE);
    } else {
        Tasks::run_on_main(std::move(show));
    }
    // On the main thread the future is ready by now; on another thread get() blocks here until
    // on_response() sets the promise.
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The dialog went without an answer (the application is closing).
        return std::nullopt;
    }
}

GtkWidget* message_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text) {
    // The "%s" keeps a percent sign in the title, as in "50% done", from being read as a format.
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, buttons, "%s", title.c_str());
    if (!text.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    return d;
}

}  // namespace

GtkFileFilter* GtkDialogs::make_filter(const FileFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Glob patterns rather than a filter function: patterns also reach the
    // portal's chooser, a function does not.
    for (const auto& ext : filter.extensions) {
        std::string pattern = "*.";
        // Both cases of each ASCII letter match: "jpg" becomes "*.[jJ][pP][gG]" and "mp3" becomes
        // "*.[mM][pP]3". Bytes from 0x80 up are copied as they are, so a UTF-8 character is not
        // split. The bytes are unsigned because isalpha() is undefined for negative values other
        // than EOF.
        for (unsigned char c : ext) {
            if (std::isalpha(c) && c < 0x80) {
                pattern += '[';
                pattern += static_cast<char>(std::tolower(c));
                pattern += static_cast<char>(std::toupper(c));
                pattern += ']';
            } else {
                pattern += static_cast<char>(c);
            }
        }
        gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    return f;
}

std::optional<std::vector<std::string>> GtkDialogs::pick_files(
    const std::vector<FileFilter>& filters) {
    return choose(GTK_FILE_CHOOSER_ACTION_OPEN, true, filters);
}

std::optional<std::string> GtkDialogs::pick_folder() {
    auto choice = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {});
    // chosen_items() skips a file with neither path nor URI, so even an accepted choice can be
    // empty, and front() needs an element.
    if (!choice || choice->empty()) return std::nullopt;
    return choice->front();
}

std::optional<std::vector<std::string>> GtkDialogs::pick_folders() {
    return choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, {});
}

void GtkDialogs::message(const std::string& title, const std::string& text) {
    Tasks::run_on_main([title, text] {
        GtkWidget* d = message_dialog(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text);
        g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(d);
    });
}

void GtkDialogs::ask(const std::string& title, const std::string& text, const std::string& ok_label,
                     const std::string& cancel_label, std::function<void(bool)> answer) {
    Tasks::run_on_main([title, text, ok_label, cancel_label, answer = std::move(answer)] {
        GtkWidget* d = message_dialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, title, text);
        gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), ok_label.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                auto& callback = *static_cast<std::function<void(bool)>*>(data);
                // Answered once: closing the window also emits a response.
                if (callback) {
                    // Emptied before the call, so that a response emitted while the answer runs
                    // finds nothing left to call.
                    auto answer = std::move(callback);
                    callback = nullptr;
                    // Only the OK button gives true; cancelling or closing the window gives false.
                    answer(response == GTK_RESPONSE_ACCEPT);
                }
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            new std::function<void(bool)>(answer),
            [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
            GConnectFlags(0));
        gtk_widget_show(d);
    });
}

}  // namespace quorel::shell
