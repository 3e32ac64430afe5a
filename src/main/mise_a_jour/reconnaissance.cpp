/*
 * Decides what a download is from its leading bytes and yields the installer this system can run.
 * A ZIP goes through the choice of one entry by its name; other content is judged directly by its
 * signature. These decisions are shared by two entry points: one works on bytes in memory and
 * returns a view with its owner, the other works on a file and extracts to a sibling path without
 * loading the entry whole. A Debian package taken from a ZIP also has its contents checked, since
 * its name alone proves nothing.
 */
#include "main/mise_a_jour/reconnaissance.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "shell/expected.h"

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

// Only the characters of nom are lower-cased, so ext must be given in lower case: "SETUP.EXE" ends
// with ".exe" here. The length test comes first because std::equal reads as many characters of nom
// as ext has.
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

// An entry whose announced size passes the limit is refused before a byte is
// read; one that inflates past what it announced fails in libzip's own check.
std::optional<std::string> lire_entree(zip_t* zip, zip_uint64_t index, std::uint64_t limite) {
    zip_stat_t st;
    // The size must be known and within the limit before it sets the allocation below.
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > limite)
        return std::nullopt;
    zip_file_t* f = zip_fopen_index(zip, index, 0);
    if (!f) return std::nullopt;
    std::string contenu(st.size, '\0');
    zip_int64_t lu = zip_fread(f, contenu.data(), st.size);
    char reste;
    // One more read has to return 0, the end of the entry. A result of 1 means the entry is longer
    // than announced and -1 a read error; both leave fin false.
    const bool fin = zip_fread(f, &reste, 1) == 0;
    zip_fclose(f);
    if (lu < 0 || static_cast<zip_uint64_t>(lu) != st.size || !fin) return std::nullopt;
    return contenu;
}

// Which entry of the archive is the installer for this system.
std::expected<std::pair<Genre, zip_uint64_t>, std::string> choisir_entree(zip_t* zip,
                                                                          Systeme systeme) {
    zip_int64_t n = zip_get_num_entries(zip, 0);
    std::vector<zip_uint64_t> debs;
    bool windows = false;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nom = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!nom) continue;
        std::string_view s(nom);
        if (s.ends_with("/")) continue;
        std::optional<Genre> genre;
        if (finit_par(s, ".exe")) genre = Genre::Nsis;
        if (finit_par(s, ".msi")) genre = Genre::Msi;
        if (finit_par(s, ".deb")) debs.push_back(static_cast<zip_uint64_t>(i));
        if (!genre) continue;
        windows = true;
        if (systeme == Systeme::Windows) return std::pair{*genre, static_cast<zip_uint64_t>(i)};
    }
    // Several .deb entries are refused as ambiguous: with two of them, both Linux branches are
    // skipped and the general error is returned. A lone .deb is taken even if Windows installers
    // sit beside it.
    if (systeme == Systeme::Linux && debs.size() == 1) return std::pair{Genre::Deb, debs[0]};
    if (systeme == Systeme::Linux && debs.empty() && windows)
        return std::unexpected(kWindowsSurLinux);
    return std::unexpected("L'archive ne contient pas de programme d'installation.");
}

std::expected<Installateur, std::string> depuis_zip(std::string_view octets, Systeme systeme,
                                                    std::uint64_t limite) {
    zip_error_t erreur;
    zip_error_init(&erreur);
    zip_source_t* source = zip_source_buffer_create(octets.data(), octets.size(), 0, &erreur);
    zip_error_fini(&erreur);
    if (!source) return std::unexpected(kInconnu);
    Archive archive;
    archive.zip = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (!archive.zip) {
        // zip_open_from_source takes over the source only when it succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        return std::unexpected(kInconnu);
    }
    auto choix = choisir_entree(archive.zip, systeme);
    QUOREL_TRY(choix);
    auto contenu = lire_entree(archive.zip, choix->second, limite);
    if (!contenu || (choix->first == Genre::Deb && !est_paquet_debian(*contenu)))
        return std::unexpected(kInconnu);
    // The view in octets points into this string, so the Installateur carries the shared_ptr to
    // keep the bytes alive. The string sits on the heap before the view is taken, so moving the
    // result does not shift it.
    auto extrait = std::make_shared<const std::string>(std::move(*contenu));
    return Installateur{choix->first, *extrait, extrait};
}

// The kind of a download that is itself the installer, told by its first bytes.
std::expected<Genre, std::string> genre_direct(std::string_view tete, Systeme systeme) {
    if (est_exe(tete) || est_msi(tete)) {
        if (systeme != Systeme::Windows) return std::unexpected(kWindowsSurLinux);
        return est_exe(tete) ? Genre::Nsis : Genre::Msi;
    }
    if (systeme == Systeme::Linux && est_paquet_debian(tete)) return Genre::Deb;
    return std::unexpected(kInconnu);
}

// Copies one entry of the archive into a new file, piece by piece, and stops
// once more than `limite` bytes have come out, whatever the entry announced.
bool extraire(zip_t* zip, zip_uint64_t index, const std::filesystem::path& cible,
              std::uint64_t limite) {
    zip_file_t* f = zip_fopen_index(zip, index, 0);
    if (!f) return false;
    std::ofstream sortie(cible, std::ios::binary | std::ios::trunc);
    std::vector<char> tampon(1 << 16);
    std::uint64_t total = 0;
    zip_int64_t lu;
    while ((lu = zip_fread(f, tampon.data(), tampon.size())) > 0) {
        total += static_cast<std::uint64_t>(lu);
        // Tested before the write, so cible does not grow past limite. With a limit of 100000 and
        // pieces of 65536 bytes, the second piece brings the total to 131072 and is dropped; lu is
        // still positive, so the return below reports failure.
        if (total > limite) break;
        sortie.write(tampon.data(), static_cast<std::streamsize>(lu));
    }
    zip_fclose(f);
    // Closed before good() is read, so that a failed flush of the last bytes counts as a failure.
    sortie.close();
    return lu == 0 && sortie.good();
}

}  // namespace

// An ar archive whose members include "debian-binary" (the first one, in any
// package dpkg-deb builds; we only ask that it be there).
bool est_paquet_debian(std::string_view o) {
    constexpr std::string_view magique = "!<arch>\n";
    if (!o.starts_with(magique)) return false;
    std::size_t pos = magique.size();
    // Each member starts with a 60-byte header: the name in the first 16 bytes, the decimal size
    // at 48, an end mark at 58. The walk stops when no full header remains, so a prefix of the
    // file is enough if it holds the header sought.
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
        // Refusing a size larger than the input also keeps the addition below from overflowing.
        if (taille > o.size()) return false;
        // Members start on even offsets, so an odd size is followed by one padding byte: from pos
        // 8, a size of 5 leads to 8 + 60 + 5 + 1 = 74.
        pos += 60 + taille + (taille & 1);
    }
    return false;
}

std::expected<Installateur, std::string> reconnaitre(std::string_view octets, Systeme systeme,
                                                     std::uint64_t limite) {
    if (est_zip(octets)) return depuis_zip(octets, systeme, limite);
    auto genre = genre_direct(octets, systeme);
    QUOREL_TRY(genre);
    return Installateur{*genre, octets, nullptr};
}

std::expected<InstallateurFichier, std::string> reconnaitre_fichier(
    const std::filesystem::path& fichier, Systeme systeme, std::uint64_t limite) {
    std::string tete(1 << 16, '\0');
    {
        std::ifstream entree(fichier, std::ios::binary);
        entree.read(tete.data(), static_cast<std::streamsize>(tete.size()));
        // A file shorter than the buffer puts the stream in a failed state, but gcount still tells
        // how much was read. A file that cannot be opened leaves tete empty, and genre_direct then
        // answers kInconnu.
        tete.resize(static_cast<std::size_t>(entree.gcount()));
    }
    if (!est_zip(tete)) {
        auto genre = genre_direct(tete, systeme);
        QUOREL_TRY(genre);
        return InstallateurFichier{*genre, fichier};
    }
    Archive archive;
    archive.zip = zip_open(fichier.c_str(), ZIP_RDONLY, nullptr);
    if (!archive.zip) return std::unexpected(kInconnu);
    auto choix = choisir_entree(archive.zip, systeme);
    QUOREL_TRY(choix);
    auto cible = fichier;
    cible += ".installateur";
    if (!extraire(archive.zip, choix->second, cible, limite)) {
        std::error_code ec;
        std::filesystem::remove(cible, ec);
        return std::unexpected(kInconnu);
    }
    if (choix->first == Genre::Deb) {
        std::string entete(1 << 12, '\0');
        std::ifstream entree(cible, std::ios::binary);
        entree.read(entete.data(), static_cast<std::streamsize>(entete.size()));
        entete.resize(static_cast<std::size_t>(entree.gcount()));
        if (!est_paquet_debian(entete)) return std::unexpected(kInconnu);
    }
    return InstallateurFichier{choix->first, cible};
}

}  // namespace quorel::maj
