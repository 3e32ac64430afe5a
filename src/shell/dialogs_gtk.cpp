#include "dialogs_gtk.h"

#include <cctype>
#include <future>
#include <memory>

#include "tasks.h"

namespace quorel::shell {

namespace {

using Choix = std::optional<std::vector<std::string>>;

struct Attente {
    std::promise<Choix> promesse;
    bool repondu = false;
};

// A local path where the chooser has one, the URI otherwise.
std::vector<std::string> elements_choisis(GtkFileChooser* chooser) {
    std::vector<std::string> elements;
    GSList* fichiers = gtk_file_chooser_get_files(chooser);
    for (GSList* it = fichiers; it; it = it->next) {
        GFile* f = G_FILE(it->data);
        gchar* texte = g_file_get_path(f);
        if (!texte) texte = g_file_get_uri(f);
        if (texte) elements.emplace_back(texte);
        g_free(texte);
    }
    g_slist_free_full(fichiers, g_object_unref);
    return elements;
}

void sur_reponse(GtkNativeDialog* dialogue, gint reponse, gpointer data) {
    auto& attente = **static_cast<std::shared_ptr<Attente>*>(data);
    if (attente.repondu) return;
    attente.repondu = true;
    Choix choix;
    if (reponse == GTK_RESPONSE_ACCEPT) choix = elements_choisis(GTK_FILE_CHOOSER(dialogue));
    attente.promesse.set_value(std::move(choix));
    // Not from inside its own signal: let the emission finish first.
    g_idle_add(
        [](gpointer d) -> gboolean {
            g_object_unref(d);
            return G_SOURCE_REMOVE;
        },
        dialogue);
}

Choix choisir(GtkFileChooserAction action, bool plusieurs, const std::vector<FileFilter>& filtres) {
    auto attente = std::make_shared<Attente>();
    auto futur = attente->promesse.get_future();
    auto montrer = [attente, action, plusieurs, filtres] {
        // No title, no parent, no starting folder: the system's defaults.
        GtkFileChooserNative* d =
            gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), plusieurs);
        for (const auto& f : filtres)
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), GtkDialogs::make_filter(f));
        g_signal_connect_data(
            d, "response", G_CALLBACK(sur_reponse), new std::shared_ptr<Attente>(attente),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Attente>*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    };
    if (g_main_context_is_owner(g_main_context_default())) {
        montrer();
        while (futur.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            g_main_context_iteration(nullptr, TRUE);
    } else {
        Tasks::run_on_main(std::move(montrer));
    }
    try {
        return futur.get();
    } catch (const std::future_error&) {
        // The dialog went without an answer (the application is closing).
        return std::nullopt;
    }
}

GtkWidget* dialogue_message(GtkMessageType type, GtkButtonsType boutons, const std::string& titre,
                            const std::string& texte) {
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, boutons, "%s", titre.c_str());
    if (!texte.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", texte.c_str());
    gtk_window_set_title(GTK_WINDOW(d), titre.c_str());
    return d;
}

}  // namespace

GtkFileFilter* GtkDialogs::make_filter(const FileFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Glob patterns rather than a filter function: patterns also reach the
    // portal's chooser, a function does not.
    for (const auto& ext : filter.extensions) {
        std::string motif = "*.";
        for (unsigned char c : ext) {
            if (std::isalpha(c) && c < 0x80) {
                motif += '[';
                motif += static_cast<char>(std::tolower(c));
                motif += static_cast<char>(std::toupper(c));
                motif += ']';
            } else {
                motif += static_cast<char>(c);
            }
        }
        gtk_file_filter_add_pattern(f, motif.c_str());
    }
    return f;
}

std::optional<std::vector<std::string>> GtkDialogs::pick_files(
    const std::vector<FileFilter>& filters) {
    return choisir(GTK_FILE_CHOOSER_ACTION_OPEN, true, filters);
}

std::optional<std::string> GtkDialogs::pick_folder() {
    auto choix = choisir(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {});
    if (!choix || choix->empty()) return std::nullopt;
    return choix->front();
}

std::optional<std::vector<std::string>> GtkDialogs::pick_folders() {
    return choisir(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, {});
}

void GtkDialogs::message(const std::string& title, const std::string& text) {
    Tasks::run_on_main([title, text] {
        GtkWidget* d = dialogue_message(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text);
        g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(d);
    });
}

void GtkDialogs::ask(const std::string& title, const std::string& text, const std::string& ok_label,
                     const std::string& cancel_label, std::function<void(bool)> answer) {
    Tasks::run_on_main([title, text, ok_label, cancel_label, answer = std::move(answer)] {
        GtkWidget* d = dialogue_message(GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, title, text);
        gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), ok_label.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dialogue, gint reponse, gpointer data) {
                auto& rappel = *static_cast<std::function<void(bool)>*>(data);
                // Answered once: closing the window also emits a response.
                if (rappel) {
                    auto r = std::move(rappel);
                    rappel = nullptr;
                    r(reponse == GTK_RESPONSE_ACCEPT);
                }
                gtk_widget_destroy(GTK_WIDGET(dialogue));
            }),
            new std::function<void(bool)>(answer),
            [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
            GConnectFlags(0));
        gtk_widget_show(d);
    });
}

}  // namespace quorel::shell
