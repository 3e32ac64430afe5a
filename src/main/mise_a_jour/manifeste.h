#pragma once
// What the update server answers: endpoint addresses, the manifest, the entry
// for this platform, and the loop over the configured endpoints. All pure; the
// transport is handed in.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/mise_a_jour/version.h"

namespace quorel::maj {

// The values substituted into endpoint addresses and used to pick the
// manifest entry.
struct Plateforme {
    std::string cible;
    std::string arch;
    std::string type_paquet;
};

Plateforme plateforme_linux();    // linux, x86_64, deb
Plateforme plateforme_windows();  // windows, x86_64, nsis
Plateforme plateforme_courante();

// The endpoint with its placeholders filled in (percent-encoded forms first).
std::string remplir_adresse(std::string adresse, std::string_view version_courante,
                            const Plateforme& plateforme);

// The address parsed again: it must be an absolute https address (plain http
// only when the insecure transport is allowed).
std::expected<void, std::string> verifier_adresse(std::string_view adresse, bool http_permis);

// RFC 3339 date-time, with its calendar checked.
bool date_rfc3339_valide(std::string_view texte);

struct Entree {
    std::string url;
    std::string signature;  // base64 of a minisign signature file
};

struct Manifeste {
    Version version;
    std::string version_texte;  // leading "v" gone
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<nlohmann::json> platforms;  // the `platforms` object, when given
    std::optional<Entree> plate;              // the flat form otherwise
    nlohmann::json brut;
};

std::expected<Manifeste, std::string> decoder_manifeste(std::string_view corps);

// The platform keys tried, in order: with the bundle type, then without.
std::vector<std::string> cles_plateforme(const Plateforme& plateforme);
std::expected<Entree, std::string> entree_plateforme(const Manifeste& manifeste,
                                                     const Plateforme& plateforme);

// Whether the announced version is an update for the running one.
bool est_mise_a_jour(const Version& annoncee, const Version& courante, bool retour_arriere_permis);

// One answer of an endpoint, or a transport failure.
struct Reponse {
    long statut = 0;
    std::string corps;
    std::optional<std::uint64_t> taille_annoncee;  // Content-Length, when valid
};
using Obtenir = std::function<std::expected<Reponse, std::string>(const std::string& adresse)>;

// Asks each endpoint in turn. nullopt: an answer 204, there is no update.
std::expected<std::optional<Manifeste>, std::string> chercher_manifeste(
    const std::vector<std::string>& points, std::string_view version_courante,
    const Plateforme& plateforme, bool http_permis, const Obtenir& obtenir);

}  // namespace quorel::maj
