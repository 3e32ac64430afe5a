// An update server's manifest and the entry chosen for each platform.
#include "main/mise_a_jour/manifeste.h"
#include "fuzz.h"
#include "shell/json.h"

using namespace quorel::maj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto m = decoder_manifeste(quorel::fuzz::texte(data, size));
    if (!m) return 0;
    // A manifest taken is an object with a strict version, small enough in
    // depth to be copied into the update record and written out.
    TENIR(m->brut.is_object());
    const auto relue = lire_version(m->version_texte);
    TENIR(relue && comparer(*relue, m->version) == 0);
    const nlohmann::json copie = m->brut;
    TENIR(quorel::shell::nesting_within(
        copie.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    TENIR(m->platforms.has_value() != m->plate.has_value());
    if (m->pub_date) TENIR(date_rfc3339_valide(*m->pub_date));

    for (const auto& plateforme : {plateforme_linux(), plateforme_windows()}) {
        const auto entree = entree_plateforme(*m, plateforme);
        if (!entree || !m->platforms) continue;
        // The entry comes from one of this platform's own keys, never another's.
        bool trouvee = false;
        for (const auto& cle : cles_plateforme(plateforme)) {
            const auto it = m->platforms->find(cle);
            trouvee |= it != m->platforms->end() && it->is_object() && it->contains("url") &&
                       it->at("url") == entree->url;
        }
        TENIR(trouvee);
    }
    return 0;
}
