/*
 * Keeps the status and the announced size of an HTTP answer, fed one header line at a time.
 * `lire_ligne` tells a status line from a Content-Length and skips the rest. The status has to
 * come first, since a size is held against the limit when the status already read is 2xx.
 */
#include "main/mise_a_jour/entetes_http.h"

#include <algorithm>
#include <cctype>

namespace quorel::maj {

bool egal_sans_casse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::uint64_t> lire_taille(std::string_view v) {
    // Nineteen digits at most: 9999999999999999999 is still below 2^64, so the sum below cannot
    // wrap. A sign or a space gives nothing.
    if (v.empty() || v.size() > 19 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

bool reussi(long statut) {
    return statut >= 200 && statut <= 299;
}

bool EnTetesRecus::lire_ligne(std::string_view ligne, std::uint64_t limite) {
    // A new status line (after a redirect or a 100): the earlier headers are gone.
    if (ligne.starts_with("HTTP/")) {
        taille.reset();
        auto espace = ligne.find(' ');
        // "HTTP/1.1 404 Not Found" gives 404. Without a space, or with a non-digit among the three
        // characters, it is 0, which `reussi` refuses.
        statut = espace == std::string_view::npos
                     ? 0
                     : static_cast<long>(lire_taille(ligne.substr(espace + 1, 3)).value_or(0));
        return true;
    }
    auto deux_points = ligne.find(':');
    if (deux_points == std::string_view::npos) return true;
    if (egal_sans_casse(ligne.substr(0, deux_points), "content-length")) {
        auto valeur = ligne.substr(deux_points + 1);
        while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t'))
            valeur.remove_prefix(1);
        // This also takes off the line end: a "\r" left behind would make `lire_taille` refuse the
        // number.
        while (!valeur.empty() && std::isspace(static_cast<unsigned char>(valeur.back())))
            valeur.remove_suffix(1);
        taille = lire_taille(valeur);
        // An announced size past the limit ends the transfer before its body.
        if (reussi(statut) && taille && *taille > limite) return false;
    }
    return true;
}

}  // namespace quorel::maj
