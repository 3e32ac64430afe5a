#pragma once
// The self-updater: built from the compiled settings, it checks the update
// endpoints, then downloads, verifies and installs an announced release.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "configuration.h"
#include "main/mise_a_jour/http.h"
#include "main/mise_a_jour/installation.h"
#include "main/mise_a_jour/installation_linux.h"
#include "main/mise_a_jour/manifeste.h"

namespace quorel::maj {

// What the caller may set besides the compiled configuration.
struct OptionsMaj {
    Plateforme plateforme = plateforme_courante();
    // Authorities trusted instead of the system's (tests only).
    std::optional<std::filesystem::path> autorites;
    InstallationLinux installation;
    std::filesystem::path dossier_temporaire = std::filesystem::temp_directory_path();
    std::vector<std::string> arguments;  // the application's start-up arguments
    std::function<void()> avant_sortie;  // the shell's clean-up before exit (Windows)
    std::stop_token arret;               // abandons a check or a download under way
};

struct Actualisateur {
    ReglagesMaj reglages;
    std::string nom_application;
    std::string version_courante;
    Version courante;
    ModeInstallation mode;
    Plateforme plateforme;
    OptionsHttp http;
    OptionsMaj options;
    std::uint64_t taille_max = 0;  // the largest download accepted, in bytes
};

// The update record of one announced release.
struct MiseAJour {
    std::string version;  // leading "v" gone
    std::string version_courante;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    nlohmann::json manifeste;
};

// Fails when the settings are unusable (an empty endpoint list among them).
std::expected<Actualisateur, std::string> construire_actualisateur(const Configuration& config,
                                                                   OptionsMaj options);

// An update record, nullopt when there is none, or the reason of the failure.
std::expected<std::optional<MiseAJour>, std::string> verifier(const Actualisateur& a);

// Downloads into a private temporary folder, verifying on the way, then
// installs; nothing is installed or run before the signature holds, and the
// folder goes whatever the outcome. On Windows it does not return once the
// installer runs.
std::expected<void, std::string> telecharger_et_installer(const Actualisateur& a,
                                                          const MiseAJour& mise_a_jour);

}  // namespace quorel::maj
