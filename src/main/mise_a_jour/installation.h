#pragma once
// Handing a verified installer to the system: the temporary files, the
// installer's arguments and, per platform, the start. Standard C++ only, so
// the Windows build compiles the same code.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::maj {

enum class Genre { Nsis, Msi, Deb };

enum class ModeInstallation { BasicUi, Quiet, Passive };
std::expected<ModeInstallation, std::string> lire_mode(std::string_view texte);

// Everything the install step needs besides the installer's bytes.
struct ContexteInstallation {
    std::string nom_application;         // "Quorel"
    std::string version;                 // the announced version
    std::vector<std::string> arguments;  // the application's start-up arguments, program excluded
    ModeInstallation mode = ModeInstallation::Passive;
    std::vector<std::string> arguments_installateur;  // appended as they are
    bool relancer = true;
    std::function<void()> avant_sortie;  // the shell's clean-up before the process ends
    std::filesystem::path dossier_temporaire = std::filesystem::temp_directory_path();
};

// "<nom>-<version>-updater-<aleatoire>" and "<nom>-<version>-installer.<ext>".
std::string nom_dossier_temporaire(std::string_view nom, std::string_view version,
                                   std::string_view aleatoire);
std::string nom_fichier_installateur(std::string_view nom, std::string_view version,
                                     std::string_view extension);
std::string_view extension(Genre genre);  // "exe", "msi", "deb"

// A new folder, readable by this user only, with a random suffix.
std::expected<std::filesystem::path, std::string> creer_dossier_temporaire(
    const std::filesystem::path& base, std::string_view nom, std::string_view version);
std::expected<void, std::string> ecrire_fichier(const std::filesystem::path& chemin,
                                                std::string_view octets);
// The installer written under its temporary names; its path.
std::expected<std::filesystem::path, std::string> ecrire_installateur(
    const ContexteInstallation& contexte, Genre genre, std::string_view octets);

// One argument quoted the way the Windows command-line parser splits it back.
std::string echapper_ligne_commande(std::string_view argument);
// One start-up argument as it sits inside a quoted MSI property value.
std::string echapper_propriete_msi(std::string_view argument);

std::string arguments_nsis(ModeInstallation mode, bool relancer,
                           const std::vector<std::string>& arguments,
                           const std::vector<std::string>& supplementaires);
std::string arguments_msi(const std::filesystem::path& installateur, ModeInstallation mode,
                          bool relancer, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& supplementaires);

#ifdef _WIN32
// ShellExecuteW "open" on the NSIS installer, or on msiexec for an MSI. Does
// not return when the installer has started: the process ends with status 0.
std::expected<void, std::string> demarrer_installateur(Genre genre,
                                                       const std::filesystem::path& fichier,
                                                       const std::string& arguments);
// Writes the installer, runs the before-exit hook, then starts it.
std::expected<void, std::string> installer_windows(const ContexteInstallation& contexte,
                                                   Genre genre, std::string_view octets);
#endif

}  // namespace quorel::maj
