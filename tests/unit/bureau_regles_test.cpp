// The pure rules of the desktop around the page: which key asks for what,
// the zoom steps, how a failed load is told and retried, the name a save
// dialog proposes, the picture a copied image hands over.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shell/downloads.h"
#include "shell/error_page.h"
#include "shell/image_copy.h"
#include "shell/keys.h"

namespace quorel::shell {
namespace {

TEST(Touches, ChaqueToucheSaCommande) {
    constexpr auto C = GDK_CONTROL_MASK;
    constexpr auto S = GDK_SHIFT_MASK;
    constexpr auto A = GDK_MOD1_MASK;
    // Caps Lock and Mod2, which usually carries Num Lock, are states and not intentions, so a
    // shortcut has to work the same with them on.
    const auto verrous = static_cast<GdkModifierType>(GDK_LOCK_MASK | GDK_MOD2_MASK);
    struct Cas {
        guint touche;
        // An int, because combining the masks with | gives an int in C++ and a plain 0 does not
        // convert to the enum. The cast back happens at the call.
        int etat;
        std::optional<KeyCommand> attendu;
    };
    // Caps Lock and Shift both deliver the capital keyval, so the modifiers must decide: GDK_KEY_F
    // with Control and the locks is find, while with Control and Shift it is nothing.
    // GDK_KEY_agrave is what the 0 key gives unshifted on a French keyboard, hence its zoom_reset.
    const Cas cas[] = {
        {GDK_KEY_F5, 0, KeyCommand::reload},
        {GDK_KEY_F5, verrous, KeyCommand::reload},
        {GDK_KEY_r, C, KeyCommand::reload},
        {GDK_KEY_R, C | S, KeyCommand::reload_bypassing_cache},
        {GDK_KEY_F5, C | S, KeyCommand::reload_bypassing_cache},
        {GDK_KEY_plus, C | S, KeyCommand::zoom_in},
        {GDK_KEY_equal, C, KeyCommand::zoom_in},
        {GDK_KEY_KP_Add, C, KeyCommand::zoom_in},
        {GDK_KEY_minus, C, KeyCommand::zoom_out},
        {GDK_KEY_KP_Subtract, C, KeyCommand::zoom_out},
        {GDK_KEY_0, C, KeyCommand::zoom_reset},
        {GDK_KEY_agrave, C, KeyCommand::zoom_reset},
        {GDK_KEY_f, C, KeyCommand::find},
        {GDK_KEY_F, C | verrous, KeyCommand::find},
        {GDK_KEY_Left, A, KeyCommand::back},
        {GDK_KEY_Right, A, KeyCommand::forward},
        {GDK_KEY_w, C, KeyCommand::close_window},
        {GDK_KEY_q, C, KeyCommand::quit},
        {GDK_KEY_p, C, KeyCommand::print},
        // Not ours: plain letters, other modifiers, arrows without Alt.
        {GDK_KEY_f, 0, std::nullopt},
        {GDK_KEY_r, 0, std::nullopt},
        {GDK_KEY_F, C | S, std::nullopt},
        {GDK_KEY_q, C | A, std::nullopt},
        {GDK_KEY_w, C | GDK_SUPER_MASK, std::nullopt},
        {GDK_KEY_Left, 0, std::nullopt},
        {GDK_KEY_Left, A | C, std::nullopt},
        {GDK_KEY_F5, A, std::nullopt},
        {GDK_KEY_Escape, 0, std::nullopt},
    };
    for (const auto& c : cas)
        EXPECT_EQ(key_command(c.touche, static_cast<GdkModifierType>(c.etat)), c.attendu)
            << gdk_keyval_name(c.touche) << " " << c.etat;
}

TEST(Touches, LeZoomVaDePasEnPasEtResteDansSesBornes) {
    EXPECT_DOUBLE_EQ(zoom_step(1.0, true), 1.1);
    EXPECT_DOUBLE_EQ(zoom_step(1.0, false), 0.9);
    // A factor between two steps moves to the neighbouring step and does not keep its offset: 1.05
    // goes up to 1.1, not 1.15, and down to 1.0, not 0.95.
    EXPECT_DOUBLE_EQ(zoom_step(1.05, true), 1.1);
    EXPECT_DOUBLE_EQ(zoom_step(1.05, false), 1.0);
    // At a bound, a further step in the same direction leaves the factor unchanged.
    EXPECT_DOUBLE_EQ(zoom_step(3.0, true), 3.0);
    EXPECT_DOUBLE_EQ(zoom_step(0.3, false), 0.3);
    // A factor already out of range comes back to the bound: 9.0 stepped down gives 3.0, not 8.9.
    EXPECT_DOUBLE_EQ(zoom_step(9.0, false), 3.0);
}

TEST(PageErreur, LaRaisonDitHorsLigneInjoignableOuNonSecurisee) {
    struct Cas {
        GQuark domaine;
        int code;
        const char* adresse;
        // Whether the network is reported as available. It separates offline from unreachable for
        // a remote address: the same G_RESOLVER_ERROR_NOT_FOUND is unreachable with true and
        // offline with false.
        bool reseau;
        LoadFailure attendu;
    };
    // Cancelled loads, policy interruptions and download errors are ignored whatever the network
    // says, since the page itself has not failed to load. A bad certificate is insecure and not
    // unreachable, because the server did answer.
    const Cas cas[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "https://quorel.fr/", true,
         LoadFailure::ignored},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, "https://quorel.fr/", false, LoadFailure::ignored},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
         "https://quorel.fr/", true, LoadFailure::ignored},
        {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, "https://quorel.fr/", true,
         LoadFailure::ignored},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "https://quorel.fr/", true,
         LoadFailure::unreachable},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "https://quorel.fr/", true,
         LoadFailure::unreachable},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "https://quorel.fr/", false,
         LoadFailure::offline},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "https://quorel.fr/", false,
         LoadFailure::offline},
        // A server on this computer needs no network.
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "http://127.0.0.1:8765/", false,
         LoadFailure::unreachable},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "http://localhost:8081/", false,
         LoadFailure::unreachable},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "https://quorel.fr/", true,
         LoadFailure::insecure},
    };
    for (const auto& c : cas) {
        // The test owns this error and frees it at the end of each turn. EXPECT_EQ does not return
        // on failure, so the free is reached even for a failing row.
        GError* erreur = g_error_new_literal(c.domaine, c.code, "essai");
        EXPECT_EQ(classify_load_failure(erreur, c.adresse, c.reseau), c.attendu)
            << g_quark_to_string(c.domaine) << " " << c.code << " " << c.adresse;
        g_error_free(erreur);
    }
    // A failure reported without an error must not be dereferenced; it counts as ignored.
    EXPECT_EQ(classify_load_failure(nullptr, "https://quorel.fr/", true), LoadFailure::ignored);
}

TEST(PageErreur, LesEssaisSEspacentJusquAUneDemiMinute) {
    // The delay doubles from 2 until the next value, 32, would pass the ceiling of 30.
    const unsigned attendu[] = {2, 4, 8, 16, 30, 30, 30};
    for (unsigned i = 0; i < std::size(attendu); ++i) EXPECT_EQ(retry_delay(i), attendu[i]) << i;
    // Doubling a thousand times cannot fit in an unsigned, so the ceiling has to hold for large
    // counts too and not wrap round to a short delay.
    EXPECT_EQ(retry_delay(1000), 30u);
}

TEST(Telechargements, LeNomProposeEstUnSimpleNomDeFichier) {
    // Only the last path component survives and its leading dots go, so "../../.bashrc" gives
    // "bashrc". "..." has nothing left after that and takes the fallback. A line break becomes an
    // underscore, while accented letters are kept.
    const std::pair<std::string, std::string> cas[] = {
        {"notes.txt", "notes.txt"}, {"../../.bashrc", "bashrc"}, {"dossier/photo.jpg", "photo.jpg"},
        {"...", "telechargement"},  {"", "telechargement"},      {"a\nb.txt", "a_b.txt"},
        {"été.png", "été.png"},
    };
    for (const auto& [propose, attendu] : cas)
        EXPECT_EQ(proposed_file_name(propose, "telechargement"), attendu) << propose;
    // In UTF-8 the é fills bytes 255 and 256, so a cut after 255 bytes would keep half of it. The
    // result stops at 254, and the extension is lost with the rest.
    const std::string long_nom = std::string(254, 'a') + "é.txt";
    const std::string coupe = proposed_file_name(long_nom, "x");
    EXPECT_EQ(coupe, std::string(254, 'a')) << "cut before a split character";
}

// A PNG header: the signature, then an IHDR chunk of `longueur` bytes
// announcing a `largeur` × `hauteur` picture, then `reste`.
std::string entete_png(std::uint32_t largeur, std::uint32_t hauteur, std::uint32_t longueur = 13,
                       const std::string& type = "IHDR") {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // PNG integers are big-endian, so the high byte goes first: 16385 is written as 00 00 40 01.
    // The shift binds tighter than &, so each turn isolates one byte.
    auto mot = [&png](std::uint32_t v) {
        for (int decalage = 24; decalage >= 0; decalage -= 8)
            png.push_back(static_cast<char>(v >> decalage & 0xff));
    };
    // Only the announced length varies; the chunk always carries 13 bytes, 4 for each side and 5
    // more. A test can therefore make the header lie about its own size.
    mot(longueur);
    png += type;
    mot(largeur);
    mot(hauteur);
    // The explicit count is needed because the literal contains zero bytes, at which the plain
    // constructor would stop.
    png += std::string("\x08\x06\x00\x00\x00", 5);
    return png;
}

std::string url_png(const std::string& octets,
                    const std::string& prefixe = "data:image/png;base64,") {
    // GLib allocates this text, so it is copied into the string before being released with g_free.
    gchar* texte = g_base64_encode(reinterpret_cast<const guchar*>(octets.data()), octets.size());
    std::string url = prefixe + texte;
    g_free(texte);
    return url;
}

// What the page's world hands back is checked before anything decodes it:
// a PNG, of a size that a photo has.
TEST(CopieImage, SeulUnPngDeTailleRaisonnablePasse) {
    struct Cas {
        const char* nom;
        std::string url;
        bool accepte;
    };
    // 16384 × 4096 is 67,108,864 pixels and passes. 16384 × 16384 keeps both sides within the
    // accepted width and so fails on the pixel count alone, while 16385 × 1 fails on width alone.
    // The truncated case keeps 20 bytes: signature, length, type and width, but no height.
    const Cas cas[] = {
        {"small", url_png(entete_png(64, 32)), true},
        {"at the bounds", url_png(entete_png(16384, 4096)), true},
        {"too wide", url_png(entete_png(16385, 1)), false},
        {"too many pixels", url_png(entete_png(16384, 16384)), false},
        {"empty", url_png(entete_png(0, 32)), false},
        {"not IHDR first", url_png(entete_png(64, 32, 13, "IDAT")), false},
        {"odd IHDR length", url_png(entete_png(64, 32, 14)), false},
        {"truncated", url_png(entete_png(64, 32).substr(0, 20)), false},
        {"not a PNG", url_png("GIF89a" + entete_png(64, 32).substr(6)), false},
        {"JPEG URL", url_png(entete_png(64, 32), "data:image/jpeg;base64,"), false},
        {"an address", "https://127.0.0.1:4000/secret/image.png", false},
    };
    for (const auto& c : cas) {
        const auto png = png_from_data_url(c.url);
        EXPECT_EQ(png.has_value(), c.accepte) << c.nom;
        if (png) {
            // The accepted value is the decoded picture, not the base64 text, so it starts with
            // the PNG signature.
            EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.nom;
        }
    }
}

}  // namespace
}  // namespace quorel::shell
