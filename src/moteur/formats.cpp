/*
 * Answers from one constant table which formats are accepted, and checks a file against the row
 * its extension picks. format_selon_extension finds the row, then contenu_refuse tests the content
 * against that row's decoder: a photo through chargeur_photo, a video through its first bytes.
 * preparer_vips unblocks the loaders that chargeurs_photo takes from the same table, so a new
 * photo row also opens its loader. A new video demuxer needs a branch in signature_video too, or
 * its files are refused.
 */
#include "formats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "photos.h"

namespace quorel::moteur {

namespace fs = std::filesystem;

namespace {

// BMP is left out: libvips reads it only through ImageMagick, a loader for
// every format there is, which the engine does not let near a file.
constexpr std::array<Format, 20> FORMATS{{
    {"jpg", TypeMedia::image, "VipsForeignLoadJpeg"},
    {"jpeg", TypeMedia::image, "VipsForeignLoadJpeg"},
    {"png", TypeMedia::image, "VipsForeignLoadPng"},
    {"webp", TypeMedia::image, "VipsForeignLoadWebp"},
    {"tif", TypeMedia::image, "VipsForeignLoadTiff"},
    {"tiff", TypeMedia::image, "VipsForeignLoadTiff"},
    {"gif", TypeMedia::image, "VipsForeignLoadNsgif"},
    {"heic", TypeMedia::image, "VipsForeignLoadHeif"},
    {"heif", TypeMedia::image, "VipsForeignLoadHeif"},
    {"avif", TypeMedia::image, "VipsForeignLoadHeif"},
    {"jxl", TypeMedia::image, "VipsForeignLoadJxl"},
    {"mp4", TypeMedia::video, "mov"},
    {"mov", TypeMedia::video, "mov"},
    {"m4v", TypeMedia::video, "mov"},
    {"3gp", TypeMedia::video, "mov"},
    {"mkv", TypeMedia::video, "matroska"},
    {"webm", TypeMedia::video, "matroska"},
    {"avi", TypeMedia::video, "avi"},
    {"mts", TypeMedia::video, "mpegts"},
    {"m2ts", TypeMedia::video, "mpegts"},
}};

constexpr const char* CONTENU_AUTRE = "Le contenu de ce fichier ne correspond pas à son extension.";

// ISO base media (MP4, QuickTime, 3GP): a file starts with one of these boxes.
bool boite_iso(std::string_view tete) {
    if (tete.size() < 8) return false;
    // Bytes 0 to 3 hold the box's length, which is not checked; the type follows in bytes 4 to 7.
    const std::string_view type = tete.substr(4, 4);
    for (std::string_view b : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
        if (type == b) return true;
    return false;
}

// MPEG transport stream: a sync byte every 188 bytes, or every 192 after a
// 4-byte time stamp as camcorders write it.
bool flux_transport(std::string_view tete) {
    // Three sync bytes in a row are asked for, as a lone 0x47 is just the letter G and could open
    // a text file. A head too short to hold the third gives false.
    auto synchro = [&](std::size_t debut, std::size_t pas) {
        for (std::size_t i = 0; i < 3; ++i)
            if (tete.size() <= debut + i * pas || tete[debut + i * pas] != 0x47) return false;
        return true;
    };
    return synchro(0, 188) || synchro(4, 192);
}

bool signature_video(std::string_view tete, std::string_view demuxeur) {
    if (demuxeur == "mov") return boite_iso(tete);
    if (demuxeur == "matroska") return tete.starts_with("\x1a\x45\xdf\xa3");
    if (demuxeur == "avi") return tete.starts_with("RIFF") && tete.substr(8, 4) == "AVI ";
    if (demuxeur == "mpegts") return flux_transport(tete);
    return false;
}

std::string tete_du_fichier(const fs::path& chemin, std::size_t taille) {
    std::string tete(taille, '\0');
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
    int fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::size_t lus = 0;
    while (lus < taille) {
        ssize_t n = read(fd, tete.data() + lus, taille - lus);
        if (n <= 0) break;
        lus += static_cast<std::size_t>(n);
    }
    close(fd);
    // Cut to what was read, so that the size checks see a short file's real length and not padding
    // zeros.
    tete.resize(lus);
    return tete;
}

}  // namespace

std::optional<Format> format_selon_extension(const fs::path& chemin) {
    std::string ext = chemin.extension().string();
    // extension() keeps the dot: "a.JPG" gives ".JPG", which becomes "jpg" below. A name without
    // an extension, or ending in a dot, stops here.
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& f : FORMATS)
        if (f.extension == ext) return f;
    return std::nullopt;
}

nlohmann::ordered_json formats_acceptes() {
    nlohmann::ordered_json f;
    // Made before the loop so that both arrays exist, in this order, whatever the table holds.
    f["input"]["image"] = nlohmann::ordered_json::array();
    f["input"]["video"] = nlohmann::ordered_json::array();
    for (const auto& format : FORMATS)
        f["input"][nom_type(format.type)].push_back(std::string(format.extension));
    f["output"]["image"] = {"jpg", "webp", "png"};
    f["output"]["video"] = {"mp4"};
    return f;
}

std::vector<std::string_view> chargeurs_photo() {
    std::vector<std::string_view> chargeurs;
    // Extensions that share a loader count once: the 11 photo rows give 7 names, in table order.
    for (const auto& f : FORMATS)
        if (f.type == TypeMedia::image &&
            std::find(chargeurs.begin(), chargeurs.end(), f.decodeur) == chargeurs.end())
            chargeurs.push_back(f.decodeur);
    return chargeurs;
}

std::optional<std::string> contenu_refuse(const fs::path& chemin, const Format& format) {
    if (format.type == TypeMedia::image) {
        // The loader's class for files is its family's name followed by "File".
        auto chargeur = chargeur_photo(chemin);
        // A JPEG renamed x.png gets VipsForeignLoadJpegFile where VipsForeignLoadPngFile is
        // expected, and is refused.
        if (!chargeur || *chargeur != std::string(format.decodeur) + "File") return CONTENU_AUTRE;
        return std::nullopt;
    }
    // 400 bytes cover the farthest byte looked at, the third sync of the 192-byte form at 4 + 2 *
    // 192 = 388.
    if (!signature_video(tete_du_fichier(chemin, 400), format.decodeur)) return CONTENU_AUTRE;
    return std::nullopt;
}

}  // namespace quorel::moteur
