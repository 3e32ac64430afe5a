// What the relay makes of an engine's answer: its body as text, its JSON,
// its status.
#include "fuzz.h"
#include "medias/reponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long statut = data[0] * 4 + data[1] % 4;  // 0 to 1023: every class of status
    const auto brut = quorel::fuzz::texte(data + 2, size - 2);

    // The text is valid UTF-8: reading it again changes nothing, and only
    // ill-formed bytes were replaced (by U+FFFD).
    const std::string texte = quorel::medias::texte_utf8(std::string(brut));
    TENIR(quorel::medias::texte_utf8(texte) == texte);
    if (texte.find("\xEF\xBF\xBD") == std::string::npos) TENIR(texte == brut);

    const auto resultat = quorel::medias::lire_reponse(statut, texte);
    if (resultat) {
        TENIR(statut <= 399);
        // The page gets a value it can be sent: bounded, and written as
        // strict UTF-8 without a fault.
        const std::string ecrit = resultat->dump();
        TENIR(quorel::shell::nesting_within(ecrit));
    } else {
        TENIR(!resultat.error().empty() || statut >= 400);
        (void)quorel::shell::Json(resultat.error()).dump();
    }
    return 0;
}
