#pragma once
// What the engine reads of a request, as pure functions over bytes: the bounds
// of its head as it arrives, which routes take a body, the JSON body and the
// members that each route takes from it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "variantes.h"

namespace quorel::moteur {

// A body, once decoded (chunks joined, compression undone).
inline constexpr std::size_t TAILLE_CORPS_MAX = 1u << 20;

struct BornesTete {
    std::size_t ligne = 8192 + 2;  // the request line or one header line, CRLF included
    std::size_t lignes = 64;       // the request line and the headers
    std::size_t taille = 32u << 10;
};

// Follows a request's head byte by byte as it arrives and says how much of it
// may be read: everything up to the blank line that ends it, unless a bound is
// crossed first.
class LectureTete {
  public:
    explicit LectureTete(BornesTete bornes = {}) : bornes_(bornes) {}
    // How many of the next `octets` may be read: all of them, or up to the
    // blank line when the head ends among them, or those before the first
    // byte past a bound. Nothing once the head is over or refused.
    std::size_t accepter(std::string_view octets);
    bool finie() const { return finie_; }
    bool depassee() const { return depassee_; }
    std::size_t taille() const { return taille_; }

  private:
    BornesTete bornes_;
    std::size_t taille_ = 0;
    std::size_t lignes_ = 0;
    std::size_t ligne_ = 0;  // bytes of the line in progress
    char precedent_ = 0;
    bool finie_ = false;
    bool depassee_ = false;
};

// Whether this request may carry a body at all (the token is checked apart).
bool route_avec_corps(std::string_view methode, std::string_view chemin);

// Whether a request may bring a body, judged from its head before a byte of
// the body is read: a body comes only with the token, to a route that reads
// one, announced within the limit. The status and French message otherwise.
struct Refus {
    int statut;
    std::string message;
};
std::optional<Refus> refus_du_corps(std::string_view methode, std::string_view chemin,
                                    bool fragmente, std::string_view longueur, bool jeton_valide);

// Job ids are ASCII hexadecimal digits and '-'.
bool id_de_tache(std::string_view id);

// The body of a request: one JSON object, at most TAILLE_CORPS_MAX bytes,
// nested no deeper than the application nests its own values.
std::expected<nlohmann::json, std::string> lire_corps(std::string_view corps);

// POST /api/sources: "paths".
std::expected<std::vector<std::string>, std::string> lire_chemins(const nlohmann::json& corps);

// POST /api/sources/remove: "ids", a list or "all".
struct Selection {
    bool tout = false;
    std::vector<std::string> ids;
};
std::expected<Selection, std::string> lire_selection(const nlohmann::json& corps);

// POST /api/jobs, before its sources are looked up in the catalogue.
struct Creation {
    std::vector<std::string> sources;
    std::filesystem::path destination;  // absolute
    Reglages reglages;
    bool apercu = false;
};
std::expected<Creation, std::string> lire_creation(const nlohmann::json& corps);

}  // namespace quorel::moteur
