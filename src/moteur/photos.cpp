#include "photos.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vips/vips8>

#include "formats.h"

namespace quorel::moteur {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// A photo larger than this (about 268 megapixels) is refused rather than
// decoded: nothing a camera makes comes near it, a crafted file may.
constexpr double PIXELS_MAX = 16384.0 * 16384.0;

constexpr const char* ILLISIBLE = "Fichier illisible ou format non reconnu.";
constexpr const char* INTERROMPUE = "Conversion interrompue.";

void surveiller_cb(VipsImage* image, VipsProgress*, gpointer arret) {
    if (static_cast<const std::atomic<bool>*>(arret)->load(std::memory_order_relaxed))
        vips_image_set_kill(image, TRUE);
}

// libvips reports the progress of an evaluation on the image being computed;
// killing it there ends the whole pipeline at its next tile.
void surveiller(const VImage& image, const std::atomic<bool>& arret) {
    vips_image_set_progress(image.get_image(), TRUE);
    g_signal_connect(image.get_image(), "eval", G_CALLBACK(surveiller_cb),
                     const_cast<std::atomic<bool>*>(&arret));
}

// An embedded profile other than sRGB's numbers, or CMYK ink values: either
// way the pixels are not sRGB as they are stored.
bool a_convertir(const fs::path& source) {
    VImage entete =
        VImage::new_from_file(source.c_str(), VImage::option()->set("access", "sequential"));
    return vips_image_get_typeof(entete.get_image(), VIPS_META_ICC_NAME) != 0 ||
           entete.interpretation() == VIPS_INTERPRETATION_CMYK;
}

}  // namespace

struct Photo::Image {
    VImage image;
};

void preparer_vips() {
    static std::once_flag une_fois;
    std::call_once(une_fois, [] {
        if (VIPS_INIT("quorel-media") != 0) return;
        // The engine keeps quiet on the application's error stream: a damaged
        // photo is told to the page as a failure, not as a library warning.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // Nothing is kept from one source to the next: memory follows only
        // the photos being worked on.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        // The job spreads its sources over the cores; each works alone.
        vips_concurrency_set(1);
        // libvips picks a loader from a file's bytes, whatever its name: a
        // PDF named .png would be rendered by poppler. Every loader is
        // blocked, the untrusted ones first, then only those of the formats
        // the engine claims are allowed again. JPEG XL's loader is among the
        // untrusted in this libvips, yet it is the only reader of that
        // format the engine claims: it is let through for files whose name
        // and bytes both say JPEG XL.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (std::string_view chargeur : chargeurs_photo())
            vips_operation_block_set(std::string(chargeur).c_str(), FALSE);
    });
}

std::optional<std::string> chargeur_photo(const fs::path& fichier) {
    preparer_vips();
    const char* nom = vips_foreign_find_load(fichier.c_str());
    if (!nom) {
        vips_error_clear();
        return std::nullopt;
    }
    return std::string(nom);
}

// libvips reads options from a name that ends in "[...]"; the catalogue only
// takes names that end in a media extension, and so do the variants' names.
std::expected<Sonde, std::string> sonder_photo(const fs::path& fichier) {
    // Checked again when the work starts: the file may have changed since it
    // was registered.
    auto format = format_selon_extension(fichier);
    if (!format) return std::unexpected("Type de fichier non pris en charge.");
    if (auto refus = contenu_refuse(fichier, *format)) return std::unexpected(*refus);
    try {
        VImage image =
            VImage::new_from_file(fichier.c_str(), VImage::option()->set("access", "sequential"));
        Sonde s;
        s.largeur = image.width();
        s.hauteur = image.height();
        if (s.largeur <= 0 || s.hauteur <= 0) return std::unexpected(ILLISIBLE);
        if (static_cast<double>(s.largeur) * s.hauteur > PIXELS_MAX)
            return std::unexpected("Image trop grande.");
        if (vips_image_get_orientation_swap(image.get_image())) std::swap(s.largeur, s.hauteur);
        return s;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::unexpected(ILLISIBLE);
    }
}

// Memory follows what is made, not what the header claims: the photo is read
// a strip at a time and shrunk as it loads, and only the picture at its
// largest width is held (every width is written from it). Some decoders must
// still hold the whole image at its full size (an interlaced PNG, a
// progressive JPEG's coefficients, GIF frames, other loaders); that counts too.
std::expected<void, std::string> tenir_budget(const fs::path& source, int largeur,
                                              const std::string& format) {
    try {
        VImage image =
            VImage::new_from_file(source.c_str(), VImage::option()->set("access", "sequential"));
        double l = image.width(), h = image.height();
        if (vips_image_get_orientation_swap(image.get_image())) std::swap(l, h);
        if (l <= 0 || h <= 0 || largeur <= 0) return std::unexpected(ILLISIBLE);
        const double plans = std::max(1, image.bands());
        const double octets = static_cast<double>(vips_format_sizeof(image.format()));
        const double faite =
            std::min<double>(largeur, l) * std::ceil(h * std::min(1.0, largeur / l));
        double memoire = faite * plans * octets;
        // libwebp encodes a whole picture at once, in ARGB and then in YUV.
        if (format == "webp") memoire += faite * 6;

        const char* chargeur = nullptr;
        if (vips_image_get_typeof(image.get_image(), "vips-loader"))
            vips_image_get_string(image.get_image(), "vips-loader", &chargeur);
        const std::string_view nom = chargeur ? chargeur : "";
        auto drapeau = [&](const char* champ) {
            int v = 0;
            return vips_image_get_typeof(image.get_image(), champ) &&
                   vips_image_get_int(image.get_image(), champ, &v) == 0 && v != 0;
        };
        const double entiere = l * h * plans * octets;
        if (nom == "jpegload") {
            if (drapeau("jpeg-multiscan")) memoire += l * h * plans * 2;  // 16-bit coefficients
        } else if (nom == "pngload") {
            if (drapeau("interlaced")) memoire += entiere;
        } else if (nom == "webpload") {
            memoire += faite * 4;  // decoded already shrunk, as RGBA
        } else if (nom != "tiffload") {
            memoire += std::max(entiere, l * h * 4);
        }
        if (memoire > BUDGET_PHOTO)
            return std::unexpected(
                "Image trop lourde à traiter : ses dimensions demandent plus de mémoire que le "
                "moteur n’en accorde à une photo.");
        return {};
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::unexpected(ILLISIBLE);
    }
}

Photo::Photo(std::unique_ptr<Image> image) : image_(std::move(image)) {}
Photo::Photo(Photo&&) noexcept = default;
Photo& Photo::operator=(Photo&&) noexcept = default;
Photo::~Photo() = default;

int Photo::largeur() const {
    return image_->image.width();
}

std::expected<Photo, std::string> Photo::decoder(const fs::path& source, int largeur,
                                                 const std::atomic<bool>& arret) {
    try {
        auto options = VImage::option()->set("height", VIPS_MAX_COORD)->set("size", VIPS_SIZE_DOWN);
        // Colours are converted only for a photo that says it needs it: a
        // transform from sRGB to sRGB would cost a tenth of the decode.
        if (a_convertir(source)) options->set("export_profile", "srgb");
        VImage reduite = VImage::thumbnail(source.c_str(), largeur, options);
        surveiller(reduite, arret);
        VImage memoire = reduite.copy_memory();
        // Already sRGB and upright: the later reductions must not do either again.
        VImage propre = memoire.copy();
        propre.remove(VIPS_META_ICC_NAME);
        propre.remove(VIPS_META_ORIENTATION);
        return Photo(std::make_unique<Image>(Image{propre}));
    } catch (const vips::VError&) {
        vips_error_clear();
        if (arret) return std::unexpected(INTERROMPUE);
        return std::unexpected(ILLISIBLE);
    }
}

std::expected<int, std::string> Photo::ecrire(int largeur, const fs::path& sortie,
                                              const Reglages& r,
                                              const std::atomic<bool>& arret) const {
    if (arret) return std::unexpected(INTERROMPUE);
    try {
        VImage image = image_->image;
        if (largeur < image.width())
            image = image.thumbnail_image(largeur, VImage::option()
                                                       ->set("height", VIPS_MAX_COORD)
                                                       ->set("size", VIPS_SIZE_DOWN)
                                                       ->set("no_rotate", true));
        // A transparent photo written as JPEG goes on white, not black.
        if (r.format == "jpg" && image.has_alpha())
            image = image.flatten(VImage::option()->set("background", std::vector<double>{255}));
        surveiller(image, arret);
        const auto options = VImage::option()->set("strip", true);
        if (r.format == "jpg")
            image.jpegsave(sortie.c_str(), options->set("Q", r.qualite));
        else if (r.format == "webp")
            image.webpsave(sortie.c_str(), options->set("Q", r.qualite));
        else
            image.pngsave(sortie.c_str(), options);
        return image.height();
    } catch (const vips::VError&) {
        vips_error_clear();
        if (arret) return std::unexpected(INTERROMPUE);
        return std::unexpected("La conversion a échoué.");
    }
}

}  // namespace quorel::moteur
