#pragma once
// What a job makes of one source: the settings the page may give, the widths
// that follow from them, and the exact tool command lines.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorel::moteur {

struct Reglages {
    std::vector<int> largeurs{480, 960, 1920};  // photos, in pixels
    std::vector<int> largeurs_video{1280};
    std::string format = "jpg";  // photos: jpg, webp or png; videos are always H.264 MP4
    int qualite = 82;            // 1 to 100
};

// `settings` as the page sent it; null or absent gives the defaults, and each
// member left out keeps its default.
std::expected<Reglages, std::string> lire_reglages(const nlohmann::json& settings);
nlohmann::ordered_json en_json(const Reglages& reglages);

// A preview makes one variant per source (the smallest) and, for a video,
// only its first seconds.
inline constexpr int DUREE_APERCU_S = 5;

struct Sonde {
    // As the picture is shown: a clip turned by 90° in its container, or a
    // photo tagged so, is as wide as it is stored high.
    int largeur = 0;
    int hauteur = 0;
    double duree = 0;  // seconds; 0 for a still image
    // A video's colour tags as ffprobe names them; empty when untagged.
    std::string transfert, primaires, matrice, plage;
    bool son_aac = false;  // the first sound stream is AAC-LC, which MP4 and every web engine take
};
// A video's container is opened only with the demuxer of its extension, from
// local files only: a playlist or a concat list cannot lead ffmpeg elsewhere.
std::vector<std::string> arguments_sonde(const std::filesystem::path& fichier,
                                         std::string_view demuxeur);
// A Dolby Vision video is read by its base layer; one without a base layer
// in a standard colour space is refused, its colours being beyond reach.
std::expected<Sonde, std::string> lire_sonde(std::string_view sortie);

// PQ or HLG: high dynamic range, to be tone-mapped for the web.
bool hdr(const Sonde& sonde);

// The even height of a video variant `largeur` wide, in the source's proportions.
int hauteur_video(const Sonde& sonde, int largeur);

// The widths below the source's own (never an enlargement); when none is,
// one variant at the source's width. Video widths are even, as H.264 in
// 4:2:0 requires.
std::vector<int> largeurs_a_produire(const std::vector<int>& demandees, int largeur_source,
                                     bool video, bool apercu);

// One ffmpeg for one video: the source is decoded once and its picture split
// into one scaled stream per width, each written to its own file.
// Every variant is 8-bit 4:2:0 H.264 that any web engine plays; a PQ or HLG
// source is tone-mapped to SDR BT.709 once, at the largest width, before the
// split.
struct SortieVideo {
    int largeur;
    int hauteur;
    std::filesystem::path fichier;
};
std::vector<std::string> arguments_video(const std::filesystem::path& source,
                                         std::string_view demuxeur, const Sonde& sonde,
                                         const std::vector<SortieVideo>& sorties,
                                         const Reglages& reglages, bool apercu);

// The filters that bring a PQ or HLG picture (tone-mapped) or a BT.2020 SDR
// one (gamut only), already turned upright, to SDR BT.709 8-bit 4:2:0 at
// `largeur`×`hauteur`; empty for any other source, which keeps its own tags.
std::string graphe_hdr_vers_sdr(const Sonde& sonde, int largeur, int hauteur);

// "<stem>-<width>w.<extension>", made safe as a single file name: no
// separator, no "..", no '%' (ffmpeg's image writer reads it as a pattern),
// no leading dot or dash.
std::string nom_variante(const std::string& nom_source, int largeur, std::string_view extension);

}  // namespace quorel::moteur
