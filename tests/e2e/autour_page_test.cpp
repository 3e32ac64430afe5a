// The desktop around the page, in real windows under Xvfb driven with
// xdotool as a user would: keys and mouse buttons, find in page, the context
// menu of each kind of target, our own page while the address cannot be
// loaded, and downloads through the real save dialog.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "medias/textes_fenetre.h"
#include "shell/application.h"
#include "shell/asset_server.h"
#include "shell/window_chrome.h"
#include "support/clarte.h"
#include "support/fenetre_visible.h"
#include "support/outils.h"
#include "support/serveur_pages.h"
#include "support/services_factices.h"

// Last: X11 headers define macros (None, Bool) that clash with C++ names.
#include <gdk/gdkx.h>

namespace quorel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::clarte;

constexpr std::string_view MANIFESTE =
    R"({"permissions": [{"identifier": "allow-essai", "commands": {"allow": ["essai"]}}]})";
// Commands for the hosted page in the window labelled "main" only.
constexpr std::string_view CAPACITE = R"({"identifier": "essai", "windows": ["main"],
    "webviews": [], "contexts": [{"remote": "{frontal}*"}], "permissions": ["allow-essai"]})";

// Runs the main loop until `fini` holds or `delai` has passed.
bool iterer_jusqua(const std::function<bool()>& fini, std::chrono::milliseconds delai = 20s) {
    const auto limite = std::chrono::steady_clock::now() + delai;
    while (!fini()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether this process is the one to run the test: the first run of each
// test that types or clicks starts it again in a process of its own on a
// virtual display of its own, where no other test's window can take the
// focus that xdotool gives, and only checks how that run ended.
bool sur_ecran_propre() {
    if (g_getenv("QUOREL_ECRAN_PROPRE")) return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filtre =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string programme = fs::read_symlink("/proc/self/exe").string();
    const pid_t enfant = ::fork();
    if (enfant == 0) {
        ::setenv("QUOREL_ECRAN_PROPRE", "1", 1);
        ::execl("/usr/bin/xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp",
                programme.c_str(), filtre.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int statut = 0;
    ::waitpid(enfant, &statut, 0);
    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0)
        << "the run on its own display failed (its output is above)";
    return false;
}

unsigned long xid(GtkWidget* fenetre) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(fenetre));
}

// The label with this text shown in `w`, if there is one.
GtkWidget* etiquette_visible(GtkWidget* w, const std::string& texte) {
    if (GTK_IS_LABEL(w) && gtk_widget_is_visible(w) && texte == gtk_label_get_text(GTK_LABEL(w)))
        return w;
    GtkWidget* trouvee = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* enfants = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* e = enfants; e && !trouvee; e = e->next)
            trouvee = etiquette_visible(GTK_WIDGET(e->data), texte);
        g_list_free(enfants);
    }
    return trouvee;
}

bool texte_visible(GtkWidget* w, const std::string& texte) {
    return etiquette_visible(w, texte) != nullptr;
}

struct Enregistrer {
    static GType type() { return GTK_TYPE_FILE_CHOOSER_DIALOG; }
};
struct Impression {
    static GType type() { return g_type_from_name("GtkPrintUnixDialog"); }
};

constexpr const char* PAGE = R"(<!doctype html><meta charset="utf-8">
<body style="height: 3000px"><p>Un texte à chercher dans la page.</p>
<script>
window.gardees = [];
addEventListener("keydown", e => {
    if (gardees.includes(e.key)) { e.preventDefault(); rapport("gardee " + e.key); }
});
rapport("pret " + location.pathname);
</script>)";

struct Bureau {
    test::ServeurPages pages;
    test::DialoguesFactices dialogues;
    test::OuvreurFactice ouvreur;
    std::unique_ptr<Application> app;

    // `assets`: the asset server's prefix, when a real one serves them.
    explicit Bureau(std::uint16_t port = 0, std::string assets = {})
        : pages(port), assets_(std::move(assets)) {
        pages.page("/", test::ServeurPages::SCRIPT + std::string(PAGE));
        pages.page("/deux", test::ServeurPages::SCRIPT + std::string(PAGE));
        auto politique = Policy::build({MANIFESTE}, CAPACITE, pages.adresse());
        EXPECT_TRUE(politique) << politique.error();
        auto cree = Application::create({.identifier = "bureau-essai",
                                         .policy = *politique,
                                         .dialogs = dialogues,
                                         .opener = ouvreur,
                                         .asset_base_url = base_assets(),
                                         .spelling_languages = {"fr_FR"}});
        EXPECT_TRUE(cree) << "no display";
        app = std::move(*cree);
    }
    // The asset server's prefix in these tests: served by the page server,
    // so that an "asset" image really loads.
    std::string base_assets() const {
        return assets_.empty() ? pages.adresse() + "secret-essai/" : assets_;
    }
    std::string assets_;

    Window* ouvrir(const std::string& label, const std::string& adresse) {
        auto fenetre = app->create_window({.label = label,
                                           .url = adresse,
                                           .title = "Quorel",
                                           .width = 900,
                                           .height = 600,
                                           .texts = medias::textes_fenetre()});
        EXPECT_TRUE(fenetre) << fenetre.error();
        return fenetre ? *fenetre : nullptr;
    }
    // Waits, the loop running, for a report of the page that starts with
    // `prefixe`.
    bool rapport(const std::string& prefixe, std::chrono::milliseconds delai = 20s) {
        return iterer_jusqua([&] { return pages.rapport(prefixe, 0ms).has_value(); }, delai);
    }
    // The value of a JavaScript expression in the window's page, as JSON.
    std::string js(Window* fenetre, const std::string& expression) {
        struct Attente {
            bool fini = false;
            std::string json;
        } attente;
        webkit_web_view_evaluate_javascript(
            fenetre->web_view(), expression.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* vue, GAsyncResult* res, gpointer data) {
                auto* a = static_cast<Attente*>(data);
                JSCValue* valeur =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(vue), res, nullptr);
                if (valeur) {
                    char* json = jsc_value_to_json(valeur, 0);
                    a->json = json ? json : "";
                    g_free(json);
                    g_object_unref(valeur);
                }
                a->fini = true;
            },
            &attente);
        EXPECT_TRUE(iterer_jusqua([&] { return attente.fini; })) << expression;
        return attente.json;
    }
    // xdotool on the window `fenetre` (focused first), the loop running.
    int xdotool(GtkWidget* fenetre, const std::string& commandes) {
        const std::string cmd =
            "xdotool windowfocus --sync " + std::to_string(xid(fenetre)) + " " + commandes;
        auto fait = std::async(std::launch::async, [cmd] { return std::system(cmd.c_str()); });
        EXPECT_TRUE(iterer_jusqua([&] { return fait.wait_for(0s) == std::future_status::ready; }));
        return fait.get();
    }
    int touches(Window* fenetre, const std::string& touches) {
        return xdotool(GTK_WIDGET(fenetre->gtk_window()), "key --clearmodifiers " + touches);
    }
};

double zoom(Window* f) {
    return webkit_web_view_get_zoom_level(f->web_view());
}

bool finit_par(const std::string& texte, const std::string& fin) {
    return texte.ends_with(fin);
}

TEST(AutourDeLaPage, LesTouchesEtLaSourisQueLaPageNePrendPas) {
    if (!sur_ecran_propre()) return;
    Bureau b;
    Window* f = b.ouvrir("main", b.pages.adresse());
    ASSERT_TRUE(b.rapport("pret /"));
    ASSERT_EQ(gtk_window_get_focus(f->gtk_window()), GTK_WIDGET(f->web_view()));
    // To a second page and back, so that the history has both ways.
    b.js(f, "location.href = '/deux'");
    ASSERT_TRUE(b.rapport("pret /deux"));
    b.js(f, "history.back()");
    ASSERT_TRUE(b.rapport("pret /"));

    struct Cas {
        const char* touches;  // xdotool commands
        std::function<bool()> effet;
    };
    auto recharge = [&] { return b.rapport("pret /"); };
    const Cas cas[] = {
        {"key --clearmodifiers F5", recharge},
        {"key --clearmodifiers ctrl+r", recharge},
        {"key --clearmodifiers ctrl+shift+r", recharge},
        {"key --clearmodifiers ctrl+plus", [&] { return zoom(f) == 1.1; }},
        {"key --clearmodifiers ctrl+plus", [&] { return zoom(f) == 1.25; }},
        {"key --clearmodifiers ctrl+minus", [&] { return zoom(f) == 1.1; }},
        {"key --clearmodifiers ctrl+0", [&] { return zoom(f) == 1.0; }},
        {"mousemove --window %1 300 300 keydown ctrl click 4 keyup ctrl",
         [&] { return zoom(f) == 1.1; }},
        {"mousemove --window %1 300 300 keydown ctrl click 5 keyup ctrl",
         [&] { return zoom(f) == 1.0; }},
        {"key --clearmodifiers alt+Right",
         [&] { return b.rapport("pret /deux") && finit_par(f->url(), "/deux"); }},
        {"key --clearmodifiers alt+Left",
         [&] { return b.rapport("pret /") && finit_par(f->url(), "/"); }},
        {"mousemove --window %1 300 300 click 9",
         [&] { return b.rapport("pret /deux") && finit_par(f->url(), "/deux"); }},
        {"mousemove --window %1 300 300 click 8",
         [&] { return b.rapport("pret /") && finit_par(f->url(), "/"); }},
        {"key --clearmodifiers ctrl+f",
         [&] {
             // Dark as the application, whatever the desktop's theme.
             GtkWidget* champ = gtk_window_get_focus(f->gtk_window());
             return f->chrome().finding() && GTK_IS_SEARCH_ENTRY(champ) &&
                    clarte(champ, "background-color") >= 0 &&
                    clarte(champ, "background-color") < 0.35 && clarte(champ, "color") > 0.7;
         }},
        {"type --delay 20 zzzintrouvable",
         [&] { return texte_visible(GTK_WIDGET(f->gtk_window()), "Aucun résultat"); }},
        {"key --clearmodifiers Escape",
         [&] {
             return !f->chrome().finding() &&
                    gtk_window_get_focus(f->gtk_window()) == GTK_WIDGET(f->web_view());
         }},
        {"key --clearmodifiers ctrl+f", [&] { return f->chrome().finding(); }},
        {"key --clearmodifiers ctrl+a type --delay 20 chercher key Return",
         [&] { return !texte_visible(GTK_WIDGET(f->gtk_window()), "Aucun résultat"); }},
        {"key --clearmodifiers Escape", [&] { return !f->chrome().finding(); }},
    };
    for (const auto& c : cas) {
        std::string commandes = c.touches;
        if (auto at = commandes.find("%1"); at != std::string::npos)
            commandes.replace(at, 2, std::to_string(xid(GTK_WIDGET(f->gtk_window()))));
        EXPECT_EQ(b.xdotool(GTK_WIDGET(f->gtk_window()), commandes), 0) << c.touches;
        EXPECT_TRUE(iterer_jusqua(c.effet, 10s)) << c.touches;
    }

    // Keys the page takes for itself are not also ours.
    b.js(f, "gardees = ['F5', 'f', 'r', 'ArrowRight']");
    const std::pair<const char*, const char*> gardees[] = {
        {"F5", "F5"}, {"ctrl+r", "r"}, {"ctrl+f", "f"}, {"alt+Right", "ArrowRight"}};
    for (const auto& [touches, touche] : gardees) {
        EXPECT_EQ(b.touches(f, touches), 0);
        EXPECT_TRUE(b.rapport(std::string("gardee ") + touche)) << touches;
    }
    EXPECT_FALSE(b.rapport("pret /", 1500ms)) << "a key the page prevented reloaded or moved it";
    EXPECT_FALSE(f->chrome().finding());

    // Ctrl+P: the desktop's print dialog, closed again here.
    std::string titre_impression;
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            GtkWidget* dialogue = test::fenetre_visible(Impression::type());
            if (!dialogue) return G_SOURCE_CONTINUE;
            *static_cast<std::string*>(data) = gtk_window_get_title(GTK_WINDOW(dialogue));
            gtk_dialog_response(GTK_DIALOG(dialogue), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
        },
        &titre_impression);
    b.js(f, "gardees = []");
    EXPECT_EQ(b.touches(f, "ctrl+p"), 0);
    EXPECT_TRUE(iterer_jusqua([&] { return !titre_impression.empty(); }));

    // Ctrl+W closes the window.
    EXPECT_EQ(b.touches(f, "ctrl+w"), 0);
    EXPECT_TRUE(iterer_jusqua([&] { return b.app->window("main") == nullptr; }));
}

TEST(AutourDeLaPage, CtrlQFermeToutCommeLaDerniereFenetre) {
    if (!sur_ecran_propre()) return;
    Bureau b;
    std::vector<RunEvent> evenements;
    std::thread pilote([&] {
        // "/deux" first: "pret /" is also the start of its report.
        const bool prets = b.pages.rapport("pret /deux") && b.pages.rapport("pret /");
        EXPECT_TRUE(prets);
        std::promise<unsigned long> fenetre;
        Tasks::run_on_main([&] {
            Window* medias = b.app->window("medias");
            fenetre.set_value(medias ? xid(GTK_WIDGET(medias->gtk_window())) : 0);
        });
        const unsigned long x = fenetre.get_future().get();
        const std::string cmd =
            "xdotool windowfocus --sync " + std::to_string(x) + " key --clearmodifiers ctrl+q";
        if (!prets || x == 0 || std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "no Ctrl+Q sent";
            Tasks::run_on_main([&] { b.app->quit(); });
        }
    });
    const int code = b.app->run(
        [&]() -> std::expected<void, std::string> {
            Window* main = b.ouvrir("main", b.pages.adresse());
            Window* autre = b.ouvrir("medias", b.pages.adresse() + "deux");
            if (!main || !autre) return std::unexpected("no window");
            return {};
        },
        [&](RunEvent e) { evenements.push_back(e); });
    pilote.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(evenements,
              (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
}

// The label of each item of a context menu, "—" for a separator, and
// "suggestion" for a spelling suggestion.
std::vector<std::string> libelles(WebKitContextMenu* menu) {
    std::vector<std::string> textes;
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (webkit_context_menu_item_is_separator(item)) {
            textes.emplace_back("—");
            continue;
        }
        if (webkit_context_menu_item_get_stock_action(item) ==
            WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
            if (textes.empty() || textes.back() != "suggestion") textes.emplace_back("suggestion");
            continue;
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        textes.emplace_back(action ? gtk_action_get_label(action) : "?");
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return textes;
}

std::string png() {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 40);
    gdk_pixbuf_fill(image, 0x3366ccff);
    gchar* donnees = nullptr;
    gsize taille = 0;
    gdk_pixbuf_save_to_buffer(image, &donnees, &taille, "png", nullptr, nullptr);
    std::string octets(donnees, taille);
    g_free(donnees);
    g_object_unref(image);
    return octets;
}

std::string base64(const std::string& octets) {
    gchar* texte = g_base64_encode(reinterpret_cast<const guchar*>(octets.data()), octets.size());
    std::string resultat(texte);
    g_free(texte);
    return resultat;
}

// The page server stands in for the asset server too (whose whole origin
// counts as an asset address): the ordinary image is a data: one.
TEST(AutourDeLaPage, UnMenuParCibleEnFrancaisSansAdresseDAsset) {
    if (!sur_ecran_propre()) return;
    Bureau b;
    const std::string asset = b.base_assets() + "resultat.png";
    b.pages.fichier("/secret-essai/resultat.png", png(), "image/png");
    b.pages.page("/menu", test::ServeurPages::SCRIPT + std::string(R"(<!doctype html>
<meta charset="utf-8"><style>body { font: 20px sans-serif; } * { display: block; margin: 12px; }</style>
<p id="texte">Du texte simple pour le menu.</p>
<textarea id="champ" spellcheck="true" rows="2" cols="30">mondee</textarea>
<a id="lien" href="https://exemple.fr/page">un lien vers le web</a>
<a id="lien_asset" href=")" + asset + R"(">un lien vers un résultat</a>
<img id="image" src="data:image/png;base64,)" + base64(png()) + R"(" width="40" height="40">
<img id="image_asset" src=")" + asset + R"(" width="40" height="40">
<script>
Promise.all([...document.images].map(i => i.decode())).then(() => rapport("pret"));
</script>)"));
    Window* f = b.ouvrir("main", b.pages.adresse() + "menu");
    ASSERT_TRUE(b.rapport("pret"));

    std::vector<std::string> vu;
    bool ouvert = false;
    struct Lecture {
        std::vector<std::string>* vu;
        bool* ouvert;
    } lecture{&vu, &ouvert};
    // After the window's own handler: the menu as it would be shown; none is.
    g_signal_connect_after(f->web_view(), "context-menu",
                           G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer data) -> gboolean {
                               auto* l = static_cast<Lecture*>(data);
                               *l->vu = libelles(menu);
                               *l->ouvert = true;
                               return TRUE;
                           }),
                           &lecture);

    const std::vector<std::string> page = {"Précédent", "Suivant", "Actualiser"};
    struct Cas {
        const char* cible;
        const char* avant;  // script run first
        std::vector<std::string> attendu;
    };
    const Cas cas[] = {
        {"texte", "", page},
        {"champ",
         "champ.focus(); champ.setSelectionRange(0, 6)",
         {"suggestion", "—", "Couper", "Copier", "Coller", "—", "Tout sélectionner"}},
        {"lien", "", {"Ouvrir dans le navigateur", "Copier le lien"}},
        {"lien_asset", "", page},
        {"image", "", {"Copier l'image"}},
        {"image_asset", "", {"Copier l'image"}},
    };
    for (const auto& c : cas) {
        if (*c.avant) b.js(f, c.avant);
        const std::string centre =
            b.js(f, std::string("(() => { const r = document.getElementById('") + c.cible +
                        "').getBoundingClientRect(); return Math.round(r.x + 10) + ' ' + "
                        "Math.round(r.y + r.height / 2); })()");
        ASSERT_GE(centre.size(), 3u) << c.cible;
        ouvert = false;
        EXPECT_EQ(
            b.xdotool(GTK_WIDGET(f->gtk_window()),
                      "mousemove --window " + std::to_string(xid(GTK_WIDGET(f->gtk_window()))) +
                          " " + centre.substr(1, centre.size() - 2) + " click 3"),
            0);
        ASSERT_TRUE(iterer_jusqua([&] { return ouvert; })) << c.cible;
        EXPECT_EQ(vu, c.attendu) << c.cible;
    }
}

// A command run by another client of the display, its output; the loop runs
// meanwhile, as this process may be the one to answer it (the clipboard's
// owner).
std::string sortie_de(Bureau& b, const std::string& commande) {
    (void)b;
    auto lu = std::async(std::launch::async, [commande] {
        std::string sortie;
        FILE* f = ::popen(commande.c_str(), "r");
        if (!f) return sortie;
        char tampon[1 << 16];
        for (size_t n; (n = std::fread(tampon, 1, sizeof tampon, f)) > 0;) sortie.append(tampon, n);
        ::pclose(f);
        return sortie;
    });
    EXPECT_TRUE(iterer_jusqua([&] { return lu.wait_for(0s) == std::future_status::ready; }))
        << commande;
    return lu.get();
}

// What the clipboard offers, read as another application would.
std::string presse_papiers(Bureau& b, const std::string& format) {
    return sortie_de(b, "xclip -selection clipboard -o -t '" + format + "' 2>/dev/null");
}
std::vector<std::string> formats_offerts(Bureau& b) {
    std::vector<std::string> formats;
    std::istringstream lignes(presse_papiers(b, "TARGETS"));
    for (std::string f; std::getline(lignes, f);)
        if (!f.empty()) formats.push_back(f);
    return formats;
}

// 64×32, the left half red and the right half blue.
GObjectPtr<GdkPixbuf> deux_couleurs() {
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 32));
    gdk_pixbuf_fill(image.get(), 0xff0000ff);
    GObjectPtr<GdkPixbuf> droite(gdk_pixbuf_new_subpixbuf(image.get(), 32, 0, 32, 32));
    gdk_pixbuf_fill(droite.get(), 0x0000ffff);
    return image;
}

// Whether two pictures have the same size and the same colours, pixel by pixel.
bool memes_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b)) return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                auto octet = [&](GdkPixbuf* p) {
                    return gdk_pixbuf_get_pixels(
                        p)[y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p) + c];
                };
                if (octet(a) != octet(b)) return false;
            }
    return true;
}

// Right-clicks the element `cible` of the page and activates the first item
// of the menu shown, with the keyboard, as a user would.
void premier_article_du_menu(Bureau& b, Window* f, const std::string& cible) {
    const std::string centre =
        b.js(f, "(() => { const r = document.getElementById('" + cible +
                    "').getBoundingClientRect(); return Math.round(r.x + r.width / 2) + ' ' + "
                    "Math.round(r.y + r.height / 2); })()");
    ASSERT_GE(centre.size(), 3u) << cible;
    GtkWidget* fenetre = GTK_WIDGET(f->gtk_window());
    ASSERT_EQ(b.xdotool(fenetre, "mousemove --window " + std::to_string(xid(fenetre)) + " " +
                                     centre.substr(1, centre.size() - 2) + " click 3"),
              0);
    auto menu_visible = [&] {
        for (GList* m = gtk_menu_get_for_attach_widget(GTK_WIDGET(f->web_view())); m; m = m->next)
            if (gtk_widget_get_mapped(GTK_WIDGET(m->data))) return true;
        return false;
    };
    ASSERT_TRUE(iterer_jusqua(menu_visible)) << cible;
    sortie_de(b, "xdotool key Down Return");
    ASSERT_TRUE(iterer_jusqua([&] { return !menu_visible(); })) << cible;
}

// "Copier l'image" on an image of the real asset server: another application
// finds its pixels on the clipboard, in image formats only, and the asset
// address (with its secret) in none of them. WebKit's own copy, kept for
// other images, offers their address as well.
TEST(AutourDeLaPage, CopierUneImageDAssetNeDonneQueSesPixels) {
    if (!sur_ecran_propre()) return;
    test::DossierTemporaire dossier;
    const GObjectPtr<GdkPixbuf> source = deux_couleurs();
    ASSERT_TRUE(
        gdk_pixbuf_save(source.get(), (dossier / "resultat.png").c_str(), "png", nullptr, nullptr));
    auto demarre = AssetServer::start();
    ASSERT_TRUE(demarre.has_value()) << demarre.error();
    AssetServer& serveur = **demarre;
    ASSERT_TRUE(serveur.allow_directory(dossier.chemin(), false).has_value());
    const std::string asset = serveur.url_for((dossier / "resultat.png").string());
    const std::string secret =
        serveur.base_url().substr(serveur.base_url().rfind('/', serveur.base_url().size() - 2) + 1);
    Bureau b(0, serveur.base_url());
    b.app->trust_certificate(serveur.certificate(), "127.0.0.1");
    b.pages.page("/copie", test::ServeurPages::SCRIPT + std::string(R"(<!doctype html>
<meta charset="utf-8"><style>body { font: 20px sans-serif; } * { display: block; margin: 12px; }</style>
<p id="texte">Un résultat et une image ordinaire.</p>
<img id="image_asset" src=")" + asset + R"(" width="128" height="64">
<img id="image" src="data:image/png;base64,)" + base64(png()) + R"(" width="40" height="40">
<script>
Promise.all([...document.images].map(i => i.decode())).then(() => rapport("pret"), e => rapport("echec " + e));
</script>)"));
    Window* f = b.ouvrir("main", b.pages.adresse() + "copie");
    ASSERT_TRUE(b.rapport("pret"));

    // Something else on the clipboard first, so that a copy that does
    // nothing is seen.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "avant", -1);
    premier_article_du_menu(b, f, "image_asset");
    std::vector<std::string> formats;
    ASSERT_TRUE(iterer_jusqua([&] {
        formats = formats_offerts(b);
        return std::ranges::find(formats, "image/png") != formats.end();
    })) << "no picture on the clipboard";
    const std::set<std::string> meta = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"};
    // The image formats GTK offers a picture in (some of the icon format's
    // names among them are not "image/…"), and nothing else.
    std::set<std::string> images;
    GtkTargetList* liste = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(liste, 0, TRUE);
    gint n = 0;
    GtkTargetEntry* entrees = gtk_target_table_new_from_list(liste, &n);
    for (gint i = 0; i < n; ++i) images.insert(entrees[i].target);
    gtk_target_table_free(entrees, n);
    gtk_target_list_unref(liste);
    for (const auto& format : formats) {
        EXPECT_TRUE(images.contains(format) || meta.contains(format)) << format;
        if (meta.contains(format)) continue;
        const std::string contenu = presse_papiers(b, format);
        EXPECT_FALSE(contenu.empty()) << format;
        EXPECT_EQ(contenu.find(secret), std::string::npos) << format;
        EXPECT_EQ(contenu.find("127.0.0.1"), std::string::npos) << format;
    }
    const std::string png_copie = presse_papiers(b, "image/png");
    const GObjectPtr<GdkPixbufLoader> lecteur(gdk_pixbuf_loader_new_with_type("png", nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_write(lecteur.get(),
                                        reinterpret_cast<const guchar*>(png_copie.data()),
                                        png_copie.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(lecteur.get(), nullptr));
    EXPECT_TRUE(memes_pixels(gdk_pixbuf_loader_get_pixbuf(lecteur.get()), source.get()))
        << "the clipboard's picture is not the result's";

    // The ordinary image, through WebKit's own copy: its pixels too.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "avant", -1);
    premier_article_du_menu(b, f, "image");
    ASSERT_TRUE(iterer_jusqua([&] {
        formats = formats_offerts(b);
        return std::ranges::find(formats, "image/png") != formats.end();
    }));
    EXPECT_TRUE(std::ranges::find(formats, "text/uri-list") != formats.end())
        << "WebKit's own copy offers the image's address too";

    // "Copier" on a selection that holds the result: its text, and no
    // address either.
    b.js(f, "getSelection().selectAllChildren(document.body)");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "avant", -1);
    premier_article_du_menu(b, f, "texte");
    ASSERT_TRUE(iterer_jusqua([&] { return presse_papiers(b, "UTF8_STRING") != "avant"; }));
    EXPECT_NE(presse_papiers(b, "UTF8_STRING").find("Un résultat et une image ordinaire."),
              std::string::npos);
    for (const auto& format : formats_offerts(b)) {
        if (meta.contains(format)) continue;
        const std::string contenu = presse_papiers(b, format);
        EXPECT_EQ(contenu.find(secret), std::string::npos) << format << ": " << contenu;
    }
}

TEST(AutourDeLaPage, NotrePageQuandLeServeurNeRepondPasPuisLAccueilDesQuIlRevient) {
    std::uint16_t port = 0;
    {
        test::ServeurPages arrete;
        port = arrete.port();
    }
    const std::string adresse = "http://127.0.0.1:" + std::to_string(port) + "/";
    test::DialoguesFactices dialogues;
    test::OuvreurFactice ouvreur;
    auto politique = Policy::build({MANIFESTE}, CAPACITE, adresse);
    ASSERT_TRUE(politique);
    auto app = Application::create({.identifier = "bureau-essai",
                                    .policy = *politique,
                                    .dialogs = dialogues,
                                    .opener = ouvreur,
                                    .asset_base_url = ""});
    ASSERT_TRUE(app);
    const WindowTexts textes = medias::textes_fenetre();
    auto cree = (*app)->create_window(
        {.label = "main", .url = adresse, .title = "Quorel", .texts = textes});
    ASSERT_TRUE(cree);
    Window* f = *cree;
    GtkWidget* fenetre = GTK_WIDGET(f->gtk_window());

    ASSERT_TRUE(iterer_jusqua([&] { return f->chrome().error_shown(); }));
    GtkWidget* titre = etiquette_visible(fenetre, "Impossible de joindre Quorel");
    ASSERT_NE(titre, nullptr);
    // In the application's colours, whatever the desktop's theme: light text
    // on its dark background.
    EXPECT_GT(clarte(titre, "color"), 0.8);
    const double fond =
        clarte(gtk_widget_get_ancestor(titre, GTK_TYPE_EVENT_BOX), "background-color");
    EXPECT_GE(fond, 0);
    EXPECT_LT(fond, 0.15);
    EXPECT_TRUE(texte_visible(fenetre, textes.server_unreachable) ||
                texte_visible(fenetre, textes.offline));
    EXPECT_TRUE(texte_visible(fenetre, "Réessayer"));
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(f->web_view())));
    // No document stands behind it: nothing of the network runs, and no page
    // address is there for a command to be granted to.
    EXPECT_EQ(f->committed_url(), "");

    // The server comes back: the home page loads with no one asking.
    test::ServeurPages revenu(port);
    ASSERT_EQ(revenu.port(), port);
    revenu.page("/", test::ServeurPages::SCRIPT + std::string(PAGE));
    ASSERT_TRUE(iterer_jusqua([&] { return revenu.rapport("pret /", 0ms).has_value(); }, 60s));
    EXPECT_TRUE(iterer_jusqua([&] { return !f->chrome().error_shown(); }));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(f->web_view())));
    EXPECT_EQ(f->committed_url(), adresse);
}

struct Telechargements : Bureau {
    test::DossierTemporaire config, dossier;
    fs::path telechargements = dossier / "Téléchargements";
    std::promise<void> suite;  // lets the second half of "/gros" go
    ~Telechargements() {
        try {
            suite.set_value();
        } catch (const std::future_error&) {
        }
    }
    Telechargements() {
        fs::create_directories(telechargements);
        test::ecrire_fichier(config / "user-dirs.dirs",
                             "XDG_DOWNLOAD_DIR=\"" + telechargements.string() + "\"\n");
        g_setenv("XDG_CONFIG_HOME", config.chemin().c_str(), TRUE);
        g_reload_user_special_dirs_cache();
        g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
        pages.page("/notes", "contenu des notes");
        // More than the web engine reads before it decides what the answer is.
        pages.en_deux_temps("/gros", std::string(4096, 'a'), "fin", suite.get_future());
        pages.page("/telecharger", test::ServeurPages::SCRIPT + std::string(R"(<!doctype html>
<a id="a" download="notes.txt" href="/notes">notes</a>
<a id="gros" download="gros.bin" href="/gros">gros</a><script>rapport("pret")</script>)"));
    }
    // Clicks the download link of the page in `fenetre`; the save dialog.
    GtkWidget* telecharger(Window* fenetre, const std::string& lien = "a") {
        js(fenetre, "document.getElementById('" + lien + "').click()");
        GtkWidget* dialogue = nullptr;
        iterer_jusqua(
            [&] { return (dialogue = test::fenetre_visible(Enregistrer::type())) != nullptr; }, 5s);
        return dialogue;
    }
    std::set<std::string> contenu(const fs::path& d) {
        std::set<std::string> noms;
        for (const auto& e : fs::directory_iterator(d)) noms.insert(e.path().filename().string());
        return noms;
    }
};

TEST(AutourDeLaPage, UnTelechargementDemandeOuEnregistrerEtNEcritQueLa) {
    if (!sur_ecran_propre()) return;
    Telechargements t;
    Window* f = t.ouvrir("main", t.pages.adresse() + "telecharger");
    ASSERT_TRUE(t.rapport("pret"));
    GtkWidget* dialogue = t.telecharger(f);
    ASSERT_NE(dialogue, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialogue)), "Enregistrer le fichier");
    gchar* nom = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialogue));
    EXPECT_STREQ(nom, "notes.txt");
    g_free(nom);
    gchar* dossier = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialogue));
    EXPECT_EQ(std::string(dossier ? dossier : ""), t.telechargements.string());
    g_free(dossier);

    // Typed as a user would to leave the proposed folder: a path from it.
    // Relative, so that the dialog's completion only ever lists this test's
    // own folders: GTK 3's completion loses the strings it has worked out for
    // a file that goes away from a folder it lists (the shared temporary
    // folder, where the tests beside this one come and go), which
    // LeakSanitizer rightly reports with no frame of ours.
    const fs::path choisi = t.dossier / "choisi.txt";
    EXPECT_EQ(t.xdotool(dialogue, "key --clearmodifiers ctrl+a type --delay 20 ../choisi.txt"), 0);
    EXPECT_EQ(t.xdotool(dialogue, "key Return"), 0);
    ASSERT_TRUE(iterer_jusqua([&] {
        return t.contenu(t.dossier.chemin()) ==
               std::set<std::string>{"Téléchargements", "choisi.txt"};
    })) << "only the chosen file, no partial file left";
    EXPECT_EQ(test::lire_fichier(choisi), "contenu des notes");
    EXPECT_TRUE(t.contenu(t.telechargements).empty());

    // Under way, it is written under a partial name beside the chosen one;
    // the chosen name holds nothing until it is complete (the web engine
    // reserves it empty).
    dialogue = t.telecharger(f, "gros");
    ASSERT_NE(dialogue, nullptr);
    const fs::path gros = t.dossier / "gros.bin";
    EXPECT_EQ(t.xdotool(dialogue, "key --clearmodifiers ctrl+a type --delay 20 ../gros.bin"), 0);
    EXPECT_EQ(t.xdotool(dialogue, "key Return"), 0);
    const fs::path partiel = t.dossier / "gros.bin.wkdownload";
    ASSERT_TRUE(iterer_jusqua([&] { return fs::exists(partiel); }))
        << ::testing::PrintToString(t.contenu(t.dossier.chemin()));
    EXPECT_TRUE(!fs::exists(gros) || fs::file_size(gros) == 0);
    t.suite.set_value();
    ASSERT_TRUE(iterer_jusqua([&] {
        return t.contenu(t.dossier.chemin()) ==
               std::set<std::string>{"Téléchargements", "choisi.txt", "gros.bin"};
    }));
    EXPECT_EQ(test::lire_fichier(gros), std::string(4096, 'a') + "fin");
}

TEST(AutourDeLaPage, UnTelechargementAnnuleNEcritRienEtUnAutreNEstPasPermis) {
    if (!sur_ecran_propre()) return;
    Telechargements t;
    Window* f = t.ouvrir("main", t.pages.adresse() + "telecharger");
    ASSERT_TRUE(t.rapport("pret"));
    int echecs = 0;
    g_signal_connect_after(
        t.app->web_context(), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer n) {
            g_signal_connect(d, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer n) {
                                 ++*static_cast<int*>(n);
                             }),
                             n);
        }),
        &echecs);

    GtkWidget* dialogue = t.telecharger(f);
    ASSERT_NE(dialogue, nullptr);
    EXPECT_EQ(t.xdotool(dialogue, "key Escape"), 0);
    ASSERT_TRUE(iterer_jusqua([&] { return echecs == 1; }));
    EXPECT_EQ(test::fenetre_visible(Enregistrer::type()), nullptr);

    // A window whose page is granted nothing: refused, no dialog.
    Window* autre = t.ouvrir("autre", t.pages.adresse() + "telecharger");
    ASSERT_TRUE(t.rapport("pret"));
    EXPECT_EQ(t.telecharger(autre), nullptr);
    EXPECT_TRUE(iterer_jusqua([&] { return echecs == 2; }));

    EXPECT_EQ(t.contenu(t.dossier.chemin()), std::set<std::string>{"Téléchargements"});
    EXPECT_TRUE(t.contenu(t.telechargements).empty());
}

}  // namespace
}  // namespace quorel::shell
