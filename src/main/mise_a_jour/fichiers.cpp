/*
 * Puts an installer's bytes on disk in a folder of their own. `ecrire_installateur` has the folder
 * made, writes the file into it and gives back the file's path, with both names built from the
 * application's name and version. Filesystem errors come back as messages for the caller, and a
 * failed write leaves no path to use.
 */
#include <fstream>
#include <random>

#include "main/mise_a_jour/installation.h"
#include "shell/expected.h"

namespace quorel::maj {

std::string nom_dossier_temporaire(std::string_view nom, std::string_view version,
                                   std::string_view aleatoire) {
    return std::string(nom) + "-" + std::string(version) + "-updater-" + std::string(aleatoire);
}

std::string nom_fichier_installateur(std::string_view nom, std::string_view version,
                                     std::string_view ext) {
    return std::string(nom) + "-" + std::string(version) + "-installer." + std::string(ext);
}

std::string_view extension(Genre genre) {
    switch (genre) {
        case Genre::Nsis:
            return "exe";
        case Genre::Msi:
            return "msi";
        case Genre::Deb:
            return "deb";
    }
    return "";
}

std::expected<std::filesystem::path, std::string> creer_dossier_temporaire(
    const std::filesystem::path& base, std::string_view nom, std::string_view version) {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device hasard;
    // `sizeof` counts the closing NUL: 62 characters make 63, so the last index drawn is 61.
    std::uniform_int_distribution<int> tirage(0, sizeof alphabet - 2);
    // A taken name leads to another draw, sixteen in all; a real error, told apart by `ec`, ends
    // the loop at once.
    for (int essai = 0; essai < 16; ++essai) {
        std::string suffixe(10, ' ');
        for (char& c : suffixe) c = alphabet[tirage(hasard)];
        auto dossier = base / nom_dossier_temporaire(nom, version, suffixe);
        std::error_code ec;
        // create_directory is false when the name is taken: draw another.
        if (std::filesystem::create_directory(dossier, ec)) {
            // The rights are narrowed while the folder is still empty, before its path is handed
            // out. A folder that cannot be narrowed is removed rather than used.
            std::filesystem::permissions(dossier, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            if (ec) {
                std::filesystem::remove(dossier, ec);
                return std::unexpected("Dossier temporaire impossible à protéger.");
            }
            return dossier;
        }
        if (ec) return std::unexpected("Dossier temporaire impossible à créer.");
    }
    return std::unexpected("Dossier temporaire impossible à créer.");
}

std::expected<void, std::string> ecrire_fichier(const std::filesystem::path& chemin,
                                                std::string_view octets) {
    std::ofstream sortie(chemin, std::ios::binary | std::ios::trunc);
    sortie.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    // Closing flushes what is still buffered, so a full disk shows in the stream's state before
    // the test below. A failed open marks the same state, hence one test for all the steps.
    sortie.close();
    if (!sortie) return std::unexpected("Le programme d'installation n'a pas pu être écrit.");
    return {};
}

std::expected<std::filesystem::path, std::string> ecrire_installateur(
    const ContexteInstallation& contexte, Genre genre, std::string_view octets) {
    auto dossier = creer_dossier_temporaire(contexte.dossier_temporaire, contexte.nom_application,
                                            contexte.version);
    QUOREL_TRY(dossier);
    auto fichier = *dossier / nom_fichier_installateur(contexte.nom_application, contexte.version,
                                                       extension(genre));
    if (auto ok = ecrire_fichier(fichier, octets); !ok) {
        std::error_code ec;
        // Takes a partly written file away with its folder. `ec` goes unread so that the caller
        // gets the write's error.
        std::filesystem::remove_all(*dossier, ec);
        return std::unexpected(ok.error());
    }
    return fichier;
}

}  // namespace quorel::maj
