// The real GTK file chooser under Xvfb, answered with xdotool like a user
// would; and the question dialog answered through its own buttons.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "shell/dialogs_gtk.h"
#include "support/fenetre_visible.h"
#include "support/outils.h"

// Last: X11 headers define macros (None, Bool) that clash with C++ names.
#include <gdk/gdkx.h>

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const FileFilter PHOTOS{"Photos et vidéos", {"jpg", "jpeg", "png", "webp", "mp4", "mov", "m4v"}};

// Runs the main loop until `fini` holds or about 20 s have passed.
bool iterer_jusqua(const std::function<bool()>& fini) {
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (!fini()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// GTK's location entry loses a few strings of its completion while a path is
// typed into it (seen under LeakSanitizer with no frame of ours but the main
// loop's): GTK 3's folder model drops the values it has worked out for a file
// that goes away from a folder it lists, and the path typed here goes through
// the shared temporary folder, where the tests beside this one come and go.
// Leak detection leaves out this thread's allocations for as long as the
// object lives.
class SansFuitesDeGtk {
  public:
    SansFuitesDeGtk() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~SansFuitesDeGtk() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    SansFuitesDeGtk(const SansFuitesDeGtk&) = delete;
    SansFuitesDeGtk& operator=(const SansFuitesDeGtk&) = delete;
};

struct Selecteur {
    static GType type() { return GTK_TYPE_FILE_CHOOSER_DIALOG; }
};
struct Message {
    static GType type() { return GTK_TYPE_MESSAGE_DIALOG; }
};

// Every text shown in the chooser's file lists (the rows its filter lets through).
void noms_affiches(GtkWidget* w, std::set<std::string>& noms) {
    if (GTK_IS_TREE_VIEW(w)) {
        GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
        GtkTreeIter it;
        if (m && gtk_tree_model_get_iter_first(m, &it)) {
            do {
                for (int c = 0; c < gtk_tree_model_get_n_columns(m); ++c) {
                    if (gtk_tree_model_get_column_type(m, c) != G_TYPE_STRING) continue;
                    gchar* texte = nullptr;
                    gtk_tree_model_get(m, &it, c, &texte, -1);
                    if (texte) noms.insert(texte);
                    g_free(texte);
                }
            } while (gtk_tree_model_iter_next(m, &it));
        }
    }
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(
            GTK_CONTAINER(w),
            [](GtkWidget* enfant, gpointer data) {
                noms_affiches(enfant, *static_cast<std::set<std::string>*>(data));
            },
            &noms);
}

TEST(Selecteurs, LeFiltreAccepteToutesLesCassesEtRienDAutre) {
    GtkFileFilter* f = GtkDialogs::make_filter(PHOTOS);
    g_object_ref_sink(f);
    EXPECT_STREQ(gtk_file_filter_get_name(f), "Photos et vidéos");
    auto passe = [&](const char* nom) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = nom;
        return gtk_file_filter_filter(f, &info) != FALSE;
    };
    for (const char* nom : {"IMG_0001.JPG", "a.jpg", "b.JpEg", "c.PNG", "d.webp", "e.MP4", "f.Mov",
                            "g.m4v", "été.JPG"})
        EXPECT_TRUE(passe(nom)) << nom;
    for (const char* nom :
         {"anim.gif", "GIF.GIF", "notes.txt", "jpg", "x.jpg.gif", "photo.jp", "film.mkv", "a.jpgx"})
        EXPECT_FALSE(passe(nom)) << nom;
    g_object_unref(f);
}

TEST(Selecteurs, LeVraiSelecteurOffreLesPhotosEnMajusculesEtPasLesGif) {
    test::DossierTemporaire dossier;
    for (const char* nom : {"IMG_0001.JPG", "clip.MOV", "anim.gif", "notes.txt"})
        test::ecrire_fichier(dossier / nom, "x");
    // Start in our folder rather than in the recent files.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
    const fs::path ancien = fs::current_path();
    fs::current_path(dossier.chemin());

    GtkDialogs dialogues;
    auto reponse = std::async(std::launch::async, [&] { return dialogues.pick_files({PHOTOS}); });

    GtkWidget* selecteur = nullptr;
    ASSERT_TRUE(iterer_jusqua(
        [&] { return (selecteur = test::fenetre_visible(Selecteur::type())) != nullptr; }));
    std::set<std::string> noms;
    const bool charge = iterer_jusqua([&] {
        noms.clear();
        noms_affiches(selecteur, noms);
        return noms.count("IMG_0001.JPG") > 0;
    });
    EXPECT_TRUE(charge);
    EXPECT_EQ(noms.count("clip.MOV"), 1u);
    EXPECT_EQ(noms.count("anim.gif"), 0u);
    EXPECT_EQ(noms.count("notes.txt"), 0u);
    GtkFileFilter* actif = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(selecteur));
    ASSERT_NE(actif, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(actif), "Photos et vidéos");
    GSList* filtres = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(selecteur));
    EXPECT_EQ(g_slist_length(filtres), 1u);
    g_slist_free(filtres);

    // A user's answer: Ctrl+L, the path, Return. Leaks are looked for again
    // once the path stands in the entry: the answer runs our code.
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(selecteur));
    const std::string chemin = (dossier / "IMG_0001.JPG").string();
    {
        SansFuitesDeGtk saisie;
        auto frappe = std::async(std::launch::async, [&] {
            const std::string cmd = "xdotool windowfocus --sync " + std::to_string(xid) +
                                    " key --delay 50 ctrl+l sleep 0.3 type --delay 20 '" + chemin +
                                    "'";
            return std::system(cmd.c_str());
        });
        ASSERT_TRUE(iterer_jusqua([&] {
            GtkWidget* champ = gtk_window_get_focus(GTK_WINDOW(selecteur));
            return frappe.wait_for(0s) == std::future_status::ready && champ &&
                   GTK_IS_ENTRY(champ) && chemin == gtk_entry_get_text(GTK_ENTRY(champ));
        }));
        EXPECT_EQ(frappe.get(), 0);
    }
    auto entree = std::async(std::launch::async, [&] {
        return std::system(
            ("xdotool windowfocus --sync " + std::to_string(xid) + " key Return").c_str());
    });
    ASSERT_TRUE(iterer_jusqua([&] { return reponse.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(entree.get(), 0);
    auto choix = reponse.get();
    fs::current_path(ancien);
    ASSERT_TRUE(choix.has_value());
    EXPECT_EQ(*choix, std::vector<std::string>{chemin});
}

TEST(Selecteurs, UnSelecteurFermeNeRepondRien) {
    GtkDialogs dialogues;
    auto reponse = std::async(std::launch::async, [&] { return dialogues.pick_folder(); });
    GtkWidget* selecteur = nullptr;
    ASSERT_TRUE(iterer_jusqua(
        [&] { return (selecteur = test::fenetre_visible(Selecteur::type())) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(selecteur), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(iterer_jusqua([&] { return reponse.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(reponse.get().has_value());
}

// The button of the dialog that carries this label, among its two answers.
GtkWidget* bouton(GtkWidget* dialogue, const char* libelle) {
    for (int r : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL}) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialogue), r);
        if (b && std::string_view(gtk_button_get_label(GTK_BUTTON(b))) == libelle) return b;
    }
    return nullptr;
}

TEST(Selecteurs, LaQuestionRepondVraiSeulementPourLeBoutonQuiConfirme) {
    GtkDialogs dialogues;
    for (const auto& [clic, attendu] : std::vector<std::pair<std::string, bool>>{
             {"Redémarrer", true}, {"Plus tard", false}, {"fermer", false}}) {
        std::optional<bool> reponse;
        int appels = 0;
        std::thread([&] {
            dialogues.ask("Mise à jour installée", "Redémarrer maintenant ?", "Redémarrer",
                          "Plus tard", [&](bool oui) {
                              reponse = oui;
                              ++appels;
                          });
        }).join();
        GtkWidget* d = nullptr;
        ASSERT_TRUE(
            iterer_jusqua([&] { return (d = test::fenetre_visible(Message::type())) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Mise à jour installée");
        if (clic == "fermer") {
            gtk_window_close(GTK_WINDOW(d));
        } else {
            GtkWidget* b = bouton(d, clic.c_str());
            ASSERT_NE(b, nullptr) << clic;
            gtk_button_clicked(GTK_BUTTON(b));
        }
        ASSERT_TRUE(iterer_jusqua(
            [&] { return reponse.has_value() && !test::fenetre_visible(Message::type()); }));
        EXPECT_EQ(*reponse, attendu) << clic;
        EXPECT_EQ(appels, 1);
    }
}

}  // namespace
}  // namespace quorel::shell
