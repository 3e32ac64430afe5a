#pragma once
// What a verified download is, told by its first bytes, and which installer
// inside it this system can run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "main/mise_a_jour/installation.h"

namespace quorel::maj {

enum class Systeme { Windows, Linux };
Systeme systeme_courant();

struct Installateur {
    Genre genre;
    std::string_view octets;                     // into the download, or into `extrait`
    std::shared_ptr<const std::string> extrait;  // the entry taken out of a ZIP
};

// Windows: a ZIP with an ".exe" or ".msi" entry, "MZ" (NSIS), a compound file
// (MSI). Linux: a Debian package, directly or as the only ".deb" entry of a
// ZIP; a Windows installer fails there. Anything else fails, and so does a
// ZIP entry that would extract to more than `limite` bytes: the sizes an
// archive announces are its own word, not a bound.
std::expected<Installateur, std::string> reconnaitre(std::string_view octets, Systeme systeme,
                                                     std::uint64_t limite);

// The same for a download on disk: the file itself, or the installer taken
// out of the ZIP archive it is, written beside it piece by piece.
struct InstallateurFichier {
    Genre genre;
    std::filesystem::path fichier;
};
std::expected<InstallateurFichier, std::string> reconnaitre_fichier(
    const std::filesystem::path& fichier, Systeme systeme, std::uint64_t limite);

// Whether the bytes begin a Debian package (the first ones are enough).
bool est_paquet_debian(std::string_view octets);

}  // namespace quorel::maj
