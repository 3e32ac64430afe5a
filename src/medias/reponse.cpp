/*
 * Turns the raw bytes of an engine answer into something the relay can hand on. The relay passes a
 * received body through texte_utf8 first; extraire_jeton then cuts the token out of the engine's
 * page, while lire_reponse maps a status and a body to JSON or to an error message. No state is
 * kept between calls, and failures come back as values.
 */
#include "reponse.h"

namespace quorel::medias {

namespace {

constexpr std::string_view MARQUE_JETON = "const token='";
constexpr const char* ERREUR_MOTEUR = "Erreur de Variantes médias.";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0; when 0,
// `invalide` tells how many bytes form the ill-formed part to replace.
std::size_t sequence_utf8(std::string_view s, std::size_t& invalide) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    invalide = 1;
    if (c < 0x80) return 1;
    std::size_t longueur;
    // These bound the second byte alone; later ones span 0x80 to 0xBF. After 0xE0 the floor rises
    // to 0xA0, so the overlong E0 80 80 is refused, and after 0xED the ceiling of 0x9F keeps
    // surrogates out.
    unsigned char min = 0x80, max = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        longueur = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        longueur = 3;
        if (c == 0xe0) min = 0xa0;
        if (c == 0xed) max = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        longueur = 4;
        if (c == 0xf0) min = 0x90;
        if (c == 0xf4) max = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < longueur; ++i) {
        if (i >= s.size()) return 0;
        const unsigned char suite = b(i);
        if (suite < (i == 1 ? min : 0x80) || suite > (i == 1 ? max : 0xbf)) return 0;
        // Counts the bytes accepted so far: for E2 82 41 it stands at 2 when 0x41 fails, so
        // texte_utf8 replaces two bytes with one U+FFFD and reads the 41 again.
        invalide = i + 1;
    }
    return longueur;
}

}  // namespace

std::string texte_utf8(std::string octets) {
    std::string_view reste = octets;
    std::size_t invalide = 0;
    while (!reste.empty()) {
        const std::size_t n = sequence_utf8(reste, invalide);
        if (n == 0) break;
        reste.remove_prefix(n);
    }
    if (reste.empty()) return octets;

    std::string texte(octets.data(), octets.size() - reste.size());
    while (!reste.empty()) {
        const std::size_t n = sequence_utf8(reste, invalide);
        if (n > 0) {
            texte.append(reste.data(), n);
            reste.remove_prefix(n);
        } else {
            texte += "\xEF\xBF\xBD";
            reste.remove_prefix(invalide);
        }
    }
    return texte;
}

std::expected<std::string, shell::ErrorText> extraire_jeton(std::string_view page) {
    const auto debut = page.find(MARQUE_JETON);
    if (debut == std::string_view::npos)
        return std::unexpected(shell::ErrorText("jeton du moteur introuvable"));
    const auto depart = debut + MARQUE_JETON.size();
    const auto fin = page.find('\'', depart);
    if (fin == std::string_view::npos)
        return std::unexpected(shell::ErrorText("jeton du moteur illisible"));
    return std::string(page.substr(depart, fin - depart));
}

std::expected<shell::Json, std::string> lire_reponse(long statut, std::string_view corps) {
    // Depth is tested on the raw text, before the parser builds any nested value.
    if (!shell::nesting_within(corps)) return std::unexpected(ERREUR_MOTEUR);
    shell::Json valeur = shell::parse_untrusted(corps);
    if (valeur.is_discarded()) valeur = nullptr;
    if (statut <= 399) return valeur;
    if (valeur.is_object()) {
        const auto message = valeur.find("error");
        if (message != valeur.end() && message->is_string())
            return std::unexpected(message->get<std::string>());
    }
    return std::unexpected(ERREUR_MOTEUR);
}

}  // namespace quorel::medias
