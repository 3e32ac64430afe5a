#pragma once
// The download of an update: written to a file of the private temporary
// folder as it arrives and hashed on the way, never held whole in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "main/mise_a_jour/http.h"
#include "main/mise_a_jour/signature.h"

namespace quorel::maj {

// Downloads `adresse` into `fichier` (a new file, this user's only) and checks
// it against `verification`. A status outside 2xx, a size past `limite`, a
// write failure or a bad signature fail; the file may then be left for the
// caller, who owns its folder, to remove.
std::expected<void, std::string> telecharger_verifie(const std::string& adresse,
                                                     const OptionsHttp& http, std::uint64_t limite,
                                                     const std::filesystem::path& fichier,
                                                     VerificationMinisign& verification);

}  // namespace quorel::maj
