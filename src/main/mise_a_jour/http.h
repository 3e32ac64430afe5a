#pragma once
// The updater's HTTP client over libcurl. Certificates and host names are
// checked as usual; a test may name the one authority it trusts.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/mise_a_jour/entetes_http.h"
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

// The largest answer `obtenir` keeps: a manifest is a few kilobytes.
inline constexpr std::uint64_t TAILLE_MAX_REPONSE = 1 << 20;

// One GET; the body in memory, up to TAILLE_MAX_REPONSE.
std::expected<Reponse, std::string> obtenir(const std::string& adresse, std::string_view accept,
                                            const OptionsHttp& options);

// The failure of a transfer whose size passed its limit.
inline constexpr const char* TROP_GRAND = "La mise à jour dépasse la taille permise.";

// One GET whose body of a 2xx answer goes to `morceau` piece by piece as it
// arrives, never whole in memory; `morceau` answers false to stop. The
// transfer ends, failed with TROP_GRAND, as soon as the announced
// (Content-Length) or the received size passes `limite`. The status on
// success; a body of another status is dropped.
using Morceau = std::function<bool(std::string_view)>;
std::expected<long, std::string> recevoir(const std::string& adresse, std::string_view accept,
                                          const OptionsHttp& options, std::uint64_t limite,
                                          const Morceau& morceau);

std::string agent_utilisateur(std::string_view version);

}  // namespace quorel::maj
