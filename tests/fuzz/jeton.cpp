// The engine token taken from the engine's own page.
#include "fuzz.h"
#include "medias/reponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto page = quorel::fuzz::texte(data, size);
    const auto jeton = quorel::medias::extraire_jeton(page);
    constexpr std::string_view MARQUE = "const token='";
    const auto marque = page.find(MARQUE);
    if (!jeton) {
        TENIR(marque == std::string_view::npos ||
              page.find('\'', marque + MARQUE.size()) == std::string_view::npos);
        return 0;
    }
    // Exactly what stands between the first marker and the next apostrophe.
    TENIR(marque != std::string_view::npos);
    TENIR(jeton->find('\'') == std::string::npos);
    TENIR(page.substr(marque + MARQUE.size(), jeton->size() + 1) == *jeton + "'");
    return 0;
}
