// The header lines of an update server's answer, as the update client reads
// them: its status and the size it announces, against the size limit.
#include <charconv>
#include <string>

#include "fuzz.h"
#include "main/mise_a_jour/entetes_http.h"

using namespace quorel::maj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The limit (a decimal number), then the header lines, one per line.
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 2);
    const std::uint64_t limite = lire_taille(f[0]).value_or(1 << 20);

    // A size is read exactly as written: only plain decimal text, back to
    // the same text.
    if (const auto n = lire_taille(f[0])) {
        TENIR(!f[0].empty() && f[0].size() <= 19);
        TENIR(f[0].find_first_not_of("0123456789") == std::string_view::npos);
        const std::string ecrit = std::to_string(*n);
        TENIR(lire_taille(ecrit) == n);
        TENIR(f[0].substr(f[0].find_first_not_of('0') == std::string_view::npos
                              ? f[0].size() - 1
                              : f[0].find_first_not_of('0')) == ecrit);
    }

    EnTetesRecus recus;
    std::string_view reste = f[1];
    while (!reste.empty()) {
        const auto fin = reste.find('\n');
        const std::string_view ligne =
            reste.substr(0, fin == std::string_view::npos ? reste.size() : fin + 1);
        reste.remove_prefix(ligne.size());
        const bool suite = recus.lire_ligne(ligne, limite);
        TENIR(recus.statut >= 0 && recus.statut <= 999);
        if (ligne.starts_with("HTTP/")) {
            // A status line: the digits after its first space, or 0; and
            // the size of the answer before it is forgotten.
            TENIR(suite && !recus.taille);
            const auto espace = ligne.find(' ');
            if (recus.statut != 0) {
                long attendu = -1;
                const auto chiffres = ligne.substr(espace + 1, 3);
                std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), attendu);
                TENIR(attendu == recus.statut);
                // A short status ("HTTP/1.1 20") is read, but never as a success.
                if (reussi(recus.statut)) TENIR(chiffres.size() == 3);
            }
        }
        // The transfer stops only on a 2xx answer announcing more than the limit.
        if (!suite) {
            TENIR(reussi(recus.statut) && recus.taille && *recus.taille > limite);
            break;
        }
    }
    return 0;
}
