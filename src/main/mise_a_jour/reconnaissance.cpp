#include "main/mise_a_jour/reconnaissance.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quorel::maj {

Systeme systeme_courant() {
#ifdef _WIN32
    return Systeme::Windows;
#else
    return Systeme::Linux;
#endif
}

namespace {

const std::string kInconnu = "Le téléchargement n'est pas un programme d'installation reconnu.";
const std::string kWindowsSurLinux =
    "Ce programme d'installation Windows ne peut pas servir sur ce système.";

bool est_zip(std::string_view o) {
    return o.size() >= 4 && o[0] == 'P' && o[1] == 'K' &&
           ((o[2] == 3 && o[3] == 4) || (o[2] == 5 && o[3] == 6) || (o[2] == 7 && o[3] == 8));
}
bool est_exe(std::string_view o) {
    return o.starts_with("MZ");
}
bool est_msi(std::string_view o) {
    return o.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

bool finit_par(std::string_view nom, std::string_view ext) {
    return nom.size() >= ext.size() &&
           std::equal(ext.rbegin(), ext.rend(), nom.rbegin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

struct Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

std::optional<std::string> lire_entree(zip_t* zip, zip_uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    zip_file_t* f = zip_fopen_index(zip, index, 0);
    if (!f) return std::nullopt;
    std::string contenu(st.size, '\0');
    zip_int64_t lu = zip_fread(f, contenu.data(), st.size);
    zip_fclose(f);
    if (lu < 0 || static_cast<zip_uint64_t>(lu) != st.size) return std::nullopt;
    return contenu;
}

std::expected<Installateur, std::string> depuis_zip(std::string_view octets, Systeme systeme) {
    zip_error_t erreur;
    zip_error_init(&erreur);
    zip_source_t* source = zip_source_buffer_create(octets.data(), octets.size(), 0, &erreur);
    zip_error_fini(&erreur);
    if (!source) return std::unexpected(kInconnu);
    Archive archive;
    archive.zip = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (!archive.zip) {
        zip_source_free(source);
        return std::unexpected(kInconnu);
    }
    zip_int64_t n = zip_get_num_entries(archive.zip, 0);
    std::vector<zip_uint64_t> debs;
    bool windows = false;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nom = zip_get_name(archive.zip, static_cast<zip_uint64_t>(i), 0);
        if (!nom) continue;
        std::string_view s(nom);
        if (s.ends_with("/")) continue;
        std::optional<Genre> genre;
        if (finit_par(s, ".exe")) genre = Genre::Nsis;
        if (finit_par(s, ".msi")) genre = Genre::Msi;
        if (finit_par(s, ".deb")) debs.push_back(static_cast<zip_uint64_t>(i));
        if (!genre) continue;
        windows = true;
        if (systeme != Systeme::Windows) continue;
        auto contenu = lire_entree(archive.zip, static_cast<zip_uint64_t>(i));
        if (!contenu) return std::unexpected(kInconnu);
        auto extrait = std::make_shared<const std::string>(std::move(*contenu));
        return Installateur{*genre, *extrait, extrait};
    }
    if (systeme == Systeme::Linux && debs.size() == 1) {
        auto contenu = lire_entree(archive.zip, debs[0]);
        if (!contenu || !est_paquet_debian(*contenu)) return std::unexpected(kInconnu);
        auto extrait = std::make_shared<const std::string>(std::move(*contenu));
        return Installateur{Genre::Deb, *extrait, extrait};
    }
    if (systeme == Systeme::Linux && debs.empty() && windows)
        return std::unexpected(kWindowsSurLinux);
    return std::unexpected("L'archive ne contient pas de programme d'installation.");
}

}  // namespace

// An ar archive whose members include "debian-binary" (the first one, in any
// package dpkg-deb builds; we only ask that it be there).
bool est_paquet_debian(std::string_view o) {
    constexpr std::string_view magique = "!<arch>\n";
    if (!o.starts_with(magique)) return false;
    std::size_t pos = magique.size();
    while (pos + 60 <= o.size()) {
        std::string_view entete = o.substr(pos, 60);
        if (entete.substr(58, 2) != "`\n") return false;
        std::string_view nom = entete.substr(0, 16);
        while (!nom.empty() && nom.back() == ' ') nom.remove_suffix(1);
        if (nom.ends_with("/")) nom.remove_suffix(1);
        if (nom == "debian-binary") return true;
        std::string taille_texte(entete.substr(48, 10));
        char* fin = nullptr;
        unsigned long long taille = std::strtoull(taille_texte.c_str(), &fin, 10);
        if (fin == taille_texte.c_str()) return false;
        if (taille > o.size()) return false;
        pos += 60 + taille + (taille & 1);
    }
    return false;
}

std::expected<Installateur, std::string> reconnaitre(std::string_view octets, Systeme systeme) {
    if (est_zip(octets)) return depuis_zip(octets, systeme);
    if (est_exe(octets) || est_msi(octets)) {
        if (systeme != Systeme::Windows) return std::unexpected(kWindowsSurLinux);
        return Installateur{est_exe(octets) ? Genre::Nsis : Genre::Msi, octets, nullptr};
    }
    if (systeme == Systeme::Linux && est_paquet_debian(octets))
        return Installateur{Genre::Deb, octets, nullptr};
    return std::unexpected(kInconnu);
}

}  // namespace quorel::maj
