/*
 * Checks a request in stages, from raw bytes to typed values. The head is counted against its
 * bounds as it arrives, then the method, path, token and length decide whether a body may follow,
 * and lastly the body is parsed as JSON and each route's members are taken from it. Only the head
 * reader keeps state between calls; the rest depends on its arguments alone. Refusals come back as
 * values carrying a French message.
 */
#include "requetes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "shell/json.h"

namespace quorel::moteur {

using nlohmann::json;

// Counters and the previous byte outlive the call, so a head cut anywhere, even between '\r' and
// '\n', is judged as if it came whole. "GET / HTTP/1.1\r\n\r\n" gives 18 and sets finie_; bytes
// after it are left to the caller.
std::size_t LectureTete::accepter(std::string_view octets) {
    std::size_t pris = 0;
    for (const char c : octets) {
        if (finie_ || depassee_) break;
        // Past the last header allowed, only the blank line may come.
        const bool blanche =
            (ligne_ == 0 && c == '\r') || (ligne_ == 1 && precedent_ == '\r' && c == '\n');
        // Tested before the byte is counted, so a refused byte enters neither taille_ nor the
        // result. With a line bound of 8194, byte 8194 passes and byte 8195 is refused.
        if (taille_ + 1 > bornes_.taille || ligne_ + 1 > bornes_.ligne ||
            (lignes_ >= bornes_.lignes && !(lignes_ > 0 && blanche))) {
            depassee_ = true;
            break;
        }
        ++taille_;
        ++ligne_;
        ++pris;
        if (c == '\n') {
            // The blank line after the request line ends the head; a bare
            // "\n" ends nothing (the parser skips it) but counts as a line.
            if (lignes_ > 0 && ligne_ == 2 && precedent_ == '\r')
                finie_ = true;
            else
                ++lignes_;
            ligne_ = 0;
        }
        precedent_ = c;
    }
    return pris;
}

bool id_de_tache(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           id.find_first_not_of("0123456789abcdefABCDEF-") == std::string_view::npos;
}

bool route_avec_corps(std::string_view methode, std::string_view chemin) {
    if (methode != "POST") return false;
    if (chemin == "/api/sources" || chemin == "/api/sources/remove" || chemin == "/api/jobs")
        return true;
    constexpr std::string_view JOBS = "/api/jobs/", CANCEL = "/cancel";
    // The two parts can share a slash: "/api/jobs/cancel" matches both ends with 16 characters
    // where 17 are needed, and the unsigned subtraction below would wrap. "/api/jobs//cancel" gets
    // through here, but its empty id is refused.
    if (!chemin.starts_with(JOBS) || !chemin.ends_with(CANCEL) ||
        chemin.size() < JOBS.size() + CANCEL.size())
        return false;
    return id_de_tache(chemin.substr(JOBS.size(), chemin.size() - JOBS.size() - CANCEL.size()));
}

std::optional<Refus> refus_du_corps(std::string_view methode, std::string_view chemin,
                                    bool fragmente, std::string_view longueur, bool jeton_valide) {
    // With no body announced, neither route nor token matters here.
    if (!fragmente && (longueur.empty() || longueur == "0")) return std::nullopt;
    if (!jeton_valide || !route_avec_corps(methode, chemin))
        return Refus{400, "Requête invalide : cette adresse ne prend pas de corps."};
    std::uint64_t octets = 0;
    auto [fin, ec] = std::from_chars(longueur.data(), longueur.data() + longueur.size(), octets);
    // The whole text must be digits: "12a" stops at 'a' and is refused. A number too big for 64
    // bits also ends here, with 400 rather than 413. A chunked body without a length keeps octets
    // at 0 and passes.
    if (!longueur.empty() && (ec != std::errc{} || fin != longueur.data() + longueur.size()))
        return Refus{400, "Requête invalide : longueur du corps illisible."};
    if (octets > TAILLE_CORPS_MAX) return Refus{413, "Requête trop volumineuse."};
    return std::nullopt;
}

std::expected<json, std::string> lire_corps(std::string_view texte) {
    if (texte.size() > TAILLE_CORPS_MAX) return std::unexpected("Requête trop volumineuse.");
    json corps = shell::parse_untrusted<json>(texte);
    if (corps.is_discarded())
        return std::unexpected("Requête invalide : le corps n’est pas du JSON valide.");
    if (!corps.is_object()) return std::unexpected("Requête invalide : un objet JSON est attendu.");
    return corps;
}

namespace {

// One element that isn't a string voids the whole list. An empty array is a valid, empty result,
// distinct from nothing, so each caller decides whether to accept it.
std::optional<std::vector<std::string>> liste_de_textes(const json& objet, const char* cle) {
    auto it = objet.find(cle);
    if (it == objet.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> textes;
    for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        textes.push_back(v.get<std::string>());
    }
    return textes;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> lire_chemins(const json& corps) {
    auto chemins = liste_de_textes(corps, "paths");
    if (!chemins)
        return std::unexpected("Requête invalide : « paths » doit être une liste de chemins.");
    return std::move(*chemins);
}

std::expected<Selection, std::string> lire_selection(const json& corps) {
    // Only the bare string selects everything; ["all"] is a list holding one id.
    if (auto it = corps.find("ids"); it != corps.end() && *it == "all") return Selection{true, {}};
    auto ids = liste_de_textes(corps, "ids");
    if (!ids)
        return std::unexpected(
            "Requête invalide : « ids » doit être une liste d’identifiants ou « all ».");
    return Selection{false, std::move(*ids)};
}

std::expected<Creation, std::string> lire_creation(const json& j) {
    Creation c;
    auto ids = liste_de_textes(j, "sources");
    if (!ids || ids->empty())
        return std::unexpected(
            "Requête invalide : « sources » doit être une liste non vide d’identifiants.");
    c.sources = std::move(*ids);

    auto destination = j.find("destination");
    if (destination == j.end() || !destination->is_string())
        return std::unexpected(
            "Requête invalide : « destination » doit être un chemin de dossier.");
    c.destination = destination->get<std::string>();
    if (!c.destination.is_absolute())
        return std::unexpected("Dossier de destination invalide : un chemin absolu est attendu.");

    auto settings = j.find("settings");
    // Absent settings are handed over as JSON null, so lire_reglages alone decides what that
    // means.
    auto reglages = lire_reglages(settings == j.end() ? json() : *settings);
    if (!reglages) return std::unexpected(reglages.error());
    c.reglages = std::move(*reglages);

    // When absent, apercu stays false; an explicit null is refused, as it isn't a boolean.
    if (auto apercu = j.find("preview"); apercu != j.end()) {
        if (!apercu->is_boolean())
            return std::unexpected("Requête invalide : « preview » doit être un booléen.");
        c.apercu = apercu->get<bool>();
    }
    return c;
}

}  // namespace quorel::moteur
