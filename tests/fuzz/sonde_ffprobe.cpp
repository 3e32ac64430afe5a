// What the engine makes of ffprobe's output: the first video stream's size
// and the duration, from a JSON document that warnings may surround.
#include <cmath>

#include "fuzz.h"
#include "moteur/variantes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto sortie = quorel::fuzz::texte(data, size);
    const auto sonde = quorel::moteur::lire_sonde(sortie);
    if (sonde) {
        TENIR(sonde->largeur > 0 && sonde->hauteur > 0);
        TENIR(std::isfinite(sonde->duree) && sonde->duree >= 0);
    } else {
        TENIR(!sonde.error().empty());
    }
    // A warning line before the document changes nothing.
    const auto avec_avertissement =
        quorel::moteur::lire_sonde("[mov @ 0x55] stream 1: unknown codec\n" + std::string(sortie));
    TENIR(avec_avertissement.has_value() == sonde.has_value());
    if (sonde)
        TENIR(avec_avertissement->largeur == sonde->largeur &&
              avec_avertissement->hauteur == sonde->hauteur &&
              (avec_avertissement->duree == sonde->duree));
    return 0;
}
