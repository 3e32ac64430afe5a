#include "variantes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/expected.h"
#include "shell/json.h"

namespace quorel::moteur {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int LARGEUR_MIN = 16;
constexpr int LARGEUR_MAX = 8192;
constexpr std::size_t MAX_LARGEURS = 8;

std::expected<std::vector<int>, std::string> lire_largeurs(const json& valeur, const char* cle) {
    const std::string erreur = std::string("Réglage « ") + cle +
                               " » invalide : une liste de 1 à 8 largeurs entières entre 16 et "
                               "8192 pixels est attendue.";
    if (!valeur.is_array() || valeur.empty() || valeur.size() > MAX_LARGEURS)
        return std::unexpected(erreur);
    std::vector<int> largeurs;
    for (const auto& v : valeur) {
        if (!v.is_number_integer()) return std::unexpected(erreur);
        auto n = v.get<long long>();
        if (n < LARGEUR_MIN || n > LARGEUR_MAX) return std::unexpected(erreur);
        largeurs.push_back(static_cast<int>(n));
    }
    std::sort(largeurs.begin(), largeurs.end());
    largeurs.erase(std::unique(largeurs.begin(), largeurs.end()), largeurs.end());
    return largeurs;
}

// Paths go to ffmpeg behind "file:" so that no name can read as an option or
// as another protocol.
std::string fichier(const fs::path& chemin) {
    return "file:" + chemin.string();
}

}  // namespace

std::expected<Reglages, std::string> lire_reglages(const json& settings) {
    Reglages r;
    if (settings.is_null()) return r;
    if (!settings.is_object())
        return std::unexpected("Requête invalide : « settings » doit être un objet.");
    if (auto it = settings.find("widths"); it != settings.end()) {
        auto l = lire_largeurs(*it, "widths");
        QUOREL_TRY(l);
        r.largeurs = *l;
    }
    if (auto it = settings.find("video_widths"); it != settings.end()) {
        auto l = lire_largeurs(*it, "video_widths");
        QUOREL_TRY(l);
        r.largeurs_video = *l;
    }
    if (auto it = settings.find("format"); it != settings.end()) {
        if (!it->is_string() || (*it != "jpg" && *it != "webp" && *it != "png"))
            return std::unexpected(
                "Réglage « format » invalide : « jpg », « webp » ou « png » est attendu.");
        r.format = it->get<std::string>();
    }
    if (auto it = settings.find("quality"); it != settings.end()) {
        if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 100)
            return std::unexpected(
                "Réglage « quality » invalide : un entier de 1 à 100 est attendu.");
        r.qualite = it->get<int>();
    }
    return r;
}

nlohmann::ordered_json en_json(const Reglages& r) {
    return {{"widths", r.largeurs},
            {"video_widths", r.largeurs_video},
            {"format", r.format},
            {"quality", r.qualite}};
}

namespace {

// How a tool opens a source: with its container's demuxer only, from a local
// file only (no playlist, list or other protocol can lead it elsewhere).
std::vector<std::string> ouverture_restreinte(std::string_view demuxeur) {
    return {"-f",
            std::string(demuxeur),
            "-format_whitelist",
            std::string(demuxeur),
            "-protocol_whitelist",
            "file"};
}

// A Dolby Vision stream carries a base layer that players without Dolby
// Vision show, and what that picture is: HDR10 (1, and 6 as Blu-ray discs
// write it), SDR (2) or HLG (4). That picture is converted like any other;
// with none (0, profile 5), the picture is in Dolby's own colour space,
// which no filter here reads: converted, it would come out green and purple.
// An untagged base layer takes the tags its signal stands for.
bool base_dolby_vision(const json& configuration, Sonde& s) {
    auto entier = [&](const char* cle) {
        auto it = configuration.find(cle);
        return it != configuration.end() && it->is_number_integer() ? it->get<long long>() : -1;
    };
    if (entier("bl_present_flag") == 0) return false;
    const long long compatibilite = entier("dv_bl_signal_compatibility_id");
    if (compatibilite == 2) return true;
    if (compatibilite != 1 && compatibilite != 4 && compatibilite != 6) return false;
    if (s.transfert.empty()) s.transfert = compatibilite == 4 ? "arib-std-b67" : "smpte2084";
    if (s.primaires.empty()) s.primaires = "bt2020";
    if (s.matrice.empty()) s.matrice = "bt2020nc";
    return true;
}

}  // namespace

std::vector<std::string> arguments_sonde(const fs::path& chemin, std::string_view demuxeur) {
    std::vector<std::string> a = {"-v", "error"};
    const auto ouverture = ouverture_restreinte(demuxeur);
    a.insert(a.end(), ouverture.begin(), ouverture.end());
    a.insert(a.end(), {"-show_entries",
                       "stream=codec_type,codec_name,profile,width,height,sample_aspect_ratio,"
                       "color_transfer,color_primaries,"
                       "color_space,color_range:"
                       "stream_side_data=rotation,side_data_type,dv_profile,"
                       "dv_bl_signal_compatibility_id,bl_present_flag:format=duration",
                       "-of", "json", fichier(chemin)});
    return a;
}

std::expected<Sonde, std::string> lire_sonde(std::string_view sortie) {
    // Warnings may surround the JSON document; take the outermost braces.
    auto debut = sortie.find('{');
    auto fin = sortie.rfind('}');
    if (debut == std::string_view::npos || fin == std::string_view::npos || fin < debut)
        return std::unexpected("Fichier illisible ou format non reconnu.");
    json j = shell::parse_untrusted<json>(sortie.substr(debut, fin - debut + 1));
    if (j.is_discarded() || !j.contains("streams") || !j["streams"].is_array())
        return std::unexpected("Fichier illisible ou format non reconnu.");
    // The first stream of each kind, as "0:v:0" and "0:a:0" pick them.
    const json* video = nullptr;
    const json* audio = nullptr;
    for (const auto& f : j["streams"]) {
        if (!f.is_object() || !f.contains("codec_type")) continue;
        if (!video && f["codec_type"] == "video") video = &f;
        if (!audio && f["codec_type"] == "audio") audio = &f;
    }
    if (!video) return std::unexpected("Fichier illisible ou format non reconnu.");
    const json& flux = *video;
    Sonde s;
    // Compared as JSON: a value of another type is merely not equal, where
    // reading it as a string would throw.
    auto vaut = [](const json& f, const char* cle, const char* attendu) {
        auto it = f.find(cle);
        return it != f.end() && *it == attendu;
    };
    s.son_aac = audio && vaut(*audio, "codec_name", "aac") && vaut(*audio, "profile", "LC");
    if (flux.contains("width") && flux["width"].is_number_integer())
        s.largeur = flux["width"].get<int>();
    if (flux.contains("height") && flux["height"].is_number_integer())
        s.hauteur = flux["height"].get<int>();
    if (s.largeur <= 0 || s.hauteur <= 0 || s.largeur > 65536 || s.hauteur > 65536)
        return std::unexpected("Fichier illisible ou format non reconnu.");
    // Pixels that are not square (a camcorder's 1440×1080 shown 1920 wide):
    // the picture is as wide as it is shown, and made with square pixels.
    if (auto it = flux.find("sample_aspect_ratio"); it != flux.end() && it->is_string()) {
        int num = 0, den = 0;
        if (std::sscanf(it->get<std::string>().c_str(), "%d:%d", &num, &den) == 2 && num > 0 &&
            den > 0 && num <= 10 * den && den <= 10 * num && num != den)
            s.largeur =
                std::max(2, static_cast<int>(std::lround(double(s.largeur) * num / den / 2.0) * 2));
    }
    auto texte = [&](const char* cle) {
        auto it = flux.find(cle);
        return it != flux.end() && it->is_string() && *it != "unknown" ? it->get<std::string>()
                                                                       : std::string();
    };
    s.transfert = texte("color_transfer");
    s.primaires = texte("color_primaries");
    s.matrice = texte("color_space");
    s.plage = texte("color_range");
    if (auto it = flux.find("side_data_list"); it != flux.end() && it->is_array()) {
        for (const auto& donnee : *it) {
            if (!donnee.is_object()) continue;
            if (vaut(donnee, "side_data_type", "DOVI configuration record")) {
                if (!base_dolby_vision(donnee, s))
                    return std::unexpected(
                        "Vidéo Dolby Vision sans image de base compatible : "
                        "elle ne peut pas être convertie.");
                continue;
            }
            // A display matrix turning the picture by a quarter: ffmpeg shows
            // it upright, so it is as wide as it is coded high.
            if (!donnee.contains("rotation") || !donnee["rotation"].is_number()) continue;
            const double angle = donnee["rotation"].get<double>();
            if (!(std::abs(angle) <= 360)) continue;
            if (std::lround(angle / 90.0) % 2 != 0) std::swap(s.largeur, s.hauteur);
        }
    }
    if (j.contains("format") && j["format"].is_object() && j["format"].contains("duration") &&
        j["format"]["duration"].is_string()) {
        try {
            s.duree = std::stod(j["format"]["duration"].get<std::string>());
        } catch (...) {
            s.duree = 0;
        }
        // "nan", "inf" or a negative number would make a nonsense of progress.
        if (!std::isfinite(s.duree) || s.duree < 0) s.duree = 0;
    }
    return s;
}

bool hdr(const Sonde& s) {
    return s.transfert == "smpte2084" || s.transfert == "arib-std-b67";
}

int hauteur_video(const Sonde& s, int largeur) {
    // The nearest even height, rounded as ffmpeg's "scale=w:-2" rounds it.
    const long long moitie =
        (static_cast<long long>(largeur) * s.hauteur + s.largeur) / (2LL * s.largeur);
    return std::max(2, static_cast<int>(moitie * 2));
}

std::string graphe_hdr_vers_sdr(const Sonde& s, int largeur, int hauteur) {
    const bool grande_gamme = s.primaires == "bt2020";
    if (!hdr(s) && !grande_gamme) return {};
    // zscale is told what the source is rather than left to guess from
    // frames that may be untagged: BT.2020 unless said otherwise.
    const std::string primaires = s.primaires.empty() ? "bt2020" : s.primaires;
    std::string entree = "zscale=w=" + std::to_string(largeur) + ":h=" + std::to_string(hauteur) +
                         ":pin=" + primaires +
                         ":min=" + (s.matrice.empty() ? "bt2020nc" : s.matrice) +
                         ":rin=" + (s.plage == "pc" ? "pc" : "tv");
    if (!hdr(s))
        return entree + ":tin=" + (s.transfert.empty() ? "bt709" : s.transfert) +
               ":p=bt709:t=bt709:m=bt709:r=tv,format=yuv420p";
    // To linear light (100 nits as reference white), to BT.709 primaries,
    // then Hable's curve: it rolls the highlights off softly and keeps
    // colours saturated (desat=0), where the others either flatten the top
    // or wash out bright colours. The primaries are kept as said, not taken
    // from untagged frames, which zscale finds no way from.
    return entree + ":tin=" + s.transfert + ":p=" + primaires +
           ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
           "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
}

std::vector<int> largeurs_a_produire(const std::vector<int>& demandees, int largeur_source,
                                     bool video, bool apercu) {
    std::vector<int> largeurs;
    for (int l : demandees) {
        if (video) l &= ~1;
        if (l < largeur_source) largeurs.push_back(l);
    }
    if (largeurs.empty())
        largeurs.push_back(video ? std::max(2, largeur_source & ~1) : largeur_source);
    if (apercu) largeurs.resize(1);
    return largeurs;
}

std::vector<std::string> arguments_video(const fs::path& source, std::string_view demuxeur,
                                         const Sonde& sonde,
                                         const std::vector<SortieVideo>& sorties, const Reglages& r,
                                         bool apercu) {
    // quality 82 gives CRF 23, x264's own default.
    int crf = std::clamp(51 - static_cast<int>(std::lround(r.qualite * 0.34)), 0, 51);
    const auto plus_grande = std::max_element(
        sorties.begin(), sorties.end(),
        [](const SortieVideo& a, const SortieVideo& b) { return a.largeur < b.largeur; });
    const std::string sdr =
        plus_grande == sorties.end()
            ? std::string()
            : graphe_hdr_vers_sdr(sonde, plus_grande->largeur, plus_grande->hauteur);
    std::string graphe =
        "[0:v:0]" + (sdr.empty() ? "" : sdr + ",") + "split=" + std::to_string(sorties.size());
    for (std::size_t i = 0; i < sorties.size(); ++i) graphe += "[s" + std::to_string(i) + "]";
    for (std::size_t i = 0; i < sorties.size(); ++i)
        graphe += ";[s" + std::to_string(i) + "]scale=" + std::to_string(sorties[i].largeur) + ":" +
                  std::to_string(sorties[i].hauteur) + ",setsar=1[v" + std::to_string(i) + "]";
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    const auto ouverture = ouverture_restreinte(demuxeur);
    a.insert(a.end(), ouverture.begin(), ouverture.end());
    a.insert(a.end(),
             {"-i", fichier(source), "-filter_complex", graphe, "-progress", "pipe:1", "-nostats"});
    for (std::size_t i = 0; i < sorties.size(); ++i) {
        a.insert(a.end(),
                 {"-map", "[v" + std::to_string(i) + "]", "-map", "0:a:0?", "-c:v", "libx264",
                  "-preset", "veryfast", "-crf", std::to_string(crf), "-pix_fmt", "yuv420p",
                  "-movflags", "+faststart", "-map_metadata", "-1"});
        // AAC-LC plays everywhere as it is: copied, it is not encoded once
        // per width. Any other sound becomes AAC.
        if (sonde.son_aac)
            a.insert(a.end(), {"-c:a", "copy"});
        else
            a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k"});
        if (!sdr.empty())
            a.insert(a.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
                               "bt709", "-color_range", "tv"});
        if (apercu) a.insert(a.end(), {"-t", std::to_string(DUREE_APERCU_S)});
        a.insert(a.end(), {"-f", "mp4", fichier(sorties[i].fichier)});
    }
    return a;
}

std::string nom_variante(const std::string& nom_source, int largeur, std::string_view extension) {
    std::string tige = fs::path(nom_source).stem().string();
    std::string propre;
    for (unsigned char c : tige) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || c == ':')
            propre += '_';
        else if (c == '.' && !propre.empty() && propre.back() == '.')
            continue;
        else
            propre += static_cast<char>(c);
    }
    while (!propre.empty() && (propre.front() == '.' || propre.front() == '-')) propre.erase(0, 1);
    while (!propre.empty() && propre.back() == '.') propre.pop_back();
    if (propre.empty()) propre = "media";
    if (propre.size() > 120) {
        std::size_t coupe = 120;
        while (coupe > 0 && (static_cast<unsigned char>(propre[coupe]) & 0xC0) == 0x80) --coupe;
        propre.resize(coupe);
    }
    return propre + "-" + std::to_string(largeur) + "w." + std::string(extension);
}

}  // namespace quorel::moteur
