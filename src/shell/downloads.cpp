/*
 * Carries a download of the web context from its start to the file the user picks, or cancels it.
 * on_started asks the judge and, if it accepts, attaches a heap copy of the place to the
 * download's decide-destination signal. on_decide opens the save dialog and returns at once;
 * on_answer later hands WebKit the destination. The DownloadPlace lives as long as its signal
 * handler, the Question until the dialog is answered.
 */
#include "downloads.h"

#include "gobject.h"

namespace quorel::shell {

// The folder part goes first, so that the dots and spaces dropped next are those of the file name
// itself: "../../.profile" becomes ".profile", then "profile". "docs/" leaves nothing and gives
// the fallback.
std::string proposed_file_name(const std::string& suggested, const std::string& fallback) {
    std::string name = suggested;
    if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    // Compared as unsigned: where char is signed, the bytes of accented letters are negative and
    // would become underscores.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    if (name.size() > 255) {
        // Cut at a character boundary of the UTF-8 text.
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        // name[cut] is the first byte dropped, so it must start a character. With 254 ASCII bytes
        // and a two-byte letter, byte 255 is a continuation byte and the cut moves back to 254.
        name.resize(cut);
    }
    return name.empty() ? fallback : name;
}

namespace {

// One download waiting for the user's answer; holds the download and the
// dialog until then.
struct Question {
    GObjectPtr<WebKitDownload> download;
    GObjectPtr<GtkFileChooserNative> dialog;
};

std::string downloads_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? folder : g_get_home_dir();
}

void on_answer(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* question = static_cast<Question*>(data);
    WebKitDownload* download = question->download.get();
    if (response == GTK_RESPONSE_ACCEPT) {
        const GCharPtr uri(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)));
        if (uri) {
            // The dialog has asked before replacing a file.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, uri.get());
        } else {
            webkit_download_cancel(download);
        }
    } else {
        webkit_download_cancel(download);
    }
    // The handler's data goes with its last use.
    g_signal_handlers_disconnect_by_data(dialog, question);
    delete question;
}

gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer data) {
    const auto* place = static_cast<DownloadPlace*>(data);
    const WindowTexts& texts = place->texts;
    // Holds its own reference to the download, whose destination is settled after this handler
    // returns. place->window may be null by now: the dialog then has no parent.
    auto* question =
        new Question{GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download))),
                     GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
                         texts.save_title.c_str(), place->window, GTK_FILE_CHOOSER_ACTION_SAVE,
                         texts.save.c_str(), texts.cancel.c_str()))};
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(question->dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
    gtk_file_chooser_set_current_name(
        chooser, proposed_file_name(suggested ? suggested : "", "telechargement").c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(question->dialog.get()), TRUE);
    g_signal_connect(question->dialog.get(), "response", G_CALLBACK(on_answer), question);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(question->dialog.get()));
    // Answered later, by the dialog.
    return TRUE;
}

}  // namespace

Downloads::Downloads(WebKitWebContext* context, Judge judge)
    : context_(context), judge_(std::move(judge)) {
    g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

// The context is held without a reference, so it must still exist here. Downloads already accepted
// carry their own DownloadPlace and do not need this object.
Downloads::~Downloads() {
    g_signal_handlers_disconnect_by_data(context_, this);
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Downloads*>(data);
    auto place = self->judge_(webkit_download_get_web_view(download));
    if (!place) {
        webkit_download_cancel(download);
        return;
    }
    // On the heap because GObject keeps the address of kept->window, to null it when the window
    // goes; the struct must not move afterwards.
    auto* kept = new DownloadPlace(std::move(*place));
    if (kept->window)
        g_object_add_weak_pointer(G_OBJECT(kept->window),
                                  reinterpret_cast<gpointer*>(&kept->window));
    g_signal_connect_data(
        download, "decide-destination", G_CALLBACK(on_decide), kept,
        [](gpointer p, GClosure*) {
            auto* gone = static_cast<DownloadPlace*>(p);
            // A window still alive would later write null into the freed struct, so the weak
            // pointer is removed before the delete.
            if (gone->window)
                g_object_remove_weak_pointer(G_OBJECT(gone->window),
                                             reinterpret_cast<gpointer*>(&gone->window));
            delete gone;
        },
        GConnectFlags(0));
}

}  // namespace quorel::shell
