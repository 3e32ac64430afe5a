#pragma once
// The Linux install step: the verified Debian package and its signature go to
// our root helper (through pkexec unless this process is already root), which
// copies the package where only root writes, checks the signature again on
// that copy and only then hands it to dpkg. Our own check guards the user;
// the helper's guards root, since any process of this user could swap the
// file in our folder after we checked it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/mise_a_jour/installation.h"

namespace quorel::maj {

// Where the package installs the helper; the polkit action names this path.
inline constexpr const char* kAssistantInstallation = "/usr/libexec/quorel/installer-mise-a-jour";

struct InstallationLinux {
    // The helper program and its first arguments; "<signature> <package>"
    // follow.
    std::vector<std::string> assistant = {kAssistantInstallation};
    std::string pkexec = "/usr/bin/pkexec";
    std::optional<bool> root;  // unset: asked of the system
};

std::vector<std::string> commande_installation(const InstallationLinux& installation, bool root,
                                               const std::filesystem::path& signature,
                                               const std::filesystem::path& paquet);

// Runs the helper on the verified package and waits for it; success when it
// exits with status 0. What it prints goes nowhere: the application's own
// streams are not its to write on. `signature`: a file holding the
// signature's text as the manifest gave it.
std::expected<void, std::string> installer_paquet_debian(const std::filesystem::path& paquet,
                                                         const std::filesystem::path& signature,
                                                         const InstallationLinux& installation);

}  // namespace quorel::maj
