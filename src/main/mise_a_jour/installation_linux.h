#pragma once
// The Linux install step: the verified Debian package goes to dpkg, through
// pkexec unless this process is already root.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/mise_a_jour/installation.h"

namespace quorel::maj {

struct InstallationLinux {
    // The installer program and its first arguments; "-i <file>" follows.
    std::vector<std::string> dpkg = {"/usr/bin/dpkg"};
    std::string pkexec = "/usr/bin/pkexec";
    std::optional<bool> root;  // unset: asked of the system
};

std::vector<std::string> commande_installation(const InstallationLinux& installation, bool root,
                                               const std::filesystem::path& paquet);

// Runs the installer on the verified package and waits for it; success when
// it exits with status 0. What it prints goes nowhere: the application's own
// streams are not its to write on.
std::expected<void, std::string> installer_paquet_debian(const std::filesystem::path& paquet,
                                                         const InstallationLinux& installation);

}  // namespace quorel::maj
