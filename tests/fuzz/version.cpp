// Semantic versions and their precedence: the only ground for an update.
#include "main/mise_a_jour/version.h"
#include "fuzz.h"
#include "main/mise_a_jour/manifeste.h"

using namespace quorel::maj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 3);
    const auto a = lire_version(sans_v(f[0]));
    const auto b = lire_version(f[1]);
    const auto c = lire_version(f[2]);
    const auto signe = [](int x) { return (x > 0) - (x < 0); };
    if (a) {
        // Written out and read back, a version is the same version.
        const auto relue = lire_version(a->texte());
        TENIR(relue && relue->texte() == a->texte() && comparer(*relue, *a) == 0);
        // And the other way: strict text is read as it is written.
        TENIR(a->texte() == sans_v(f[0]));
        TENIR(comparer(*a, *a) == 0);
        TENIR(!sans_v(f[0]).starts_with('v'));
    }
    if (a && b) {
        TENIR(signe(comparer(*a, *b)) == -signe(comparer(*b, *a)));
        // An update only ever goes forward unless going back is allowed, and
        // every step forward is one.
        TENIR(est_mise_a_jour(*a, *b, false) == (comparer(*a, *b) > 0));
        TENIR(est_mise_a_jour(*b, *a, false) == (comparer(*b, *a) > 0));
        TENIR(est_mise_a_jour(*a, *b, true) == (comparer(*a, *b) != 0));
    }
    if (a && b && c && comparer(*a, *b) <= 0 && comparer(*b, *c) <= 0) TENIR(comparer(*a, *c) <= 0);
    return 0;
}
