#pragma once
// The updater's HTTP client over libcurl. Certificates and host names are
// checked as usual; a test may name the one authority it trusts.
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/mise_a_jour/manifeste.h"

namespace quorel::maj {

using EnTetes = std::vector<std::pair<std::string, std::string>>;

struct OptionsHttp {
    std::string agent;  // User-Agent
    EnTetes en_tetes;   // extra request headers (none in this build)
    // Certificates of the authorities to trust instead of the system's.
    std::optional<std::filesystem::path> autorites;
    bool http_permis = false;
    bool certificats_invalides = false;
    bool noms_invalides = false;
    std::stop_token arret;  // aborts a transfer under way
};

// `en_tetes` with Accept set to `accept` unless one is there already.
EnTetes avec_accept(EnTetes en_tetes, std::string_view accept);

// A Content-Length value, when it is a plain decimal number.
std::optional<std::uint64_t> lire_taille(std::string_view valeur);

// One GET; the whole body in memory.
std::expected<Reponse, std::string> obtenir(const std::string& adresse, std::string_view accept,
                                            const OptionsHttp& options);

std::string agent_utilisateur(std::string_view version);

}  // namespace quorel::maj
