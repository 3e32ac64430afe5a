/*
 * Finds the update manifest and picks from it what suits this platform. `chercher_manifeste` takes
 * the addresses in order: it fills in the placeholders, checks the result, fetches it through the
 * function it is given and decodes the body. A decoded manifest then serves `entree_plateforme`,
 * for the package's address and signature, and `est_mise_a_jour`, for whether its version should
 * be offered. Decoding checks the general shape, while the platform entries are looked at when one
 * is picked.
 */
#include "main/mise_a_jour/manifeste.h"

#include <boost/url/parse.hpp>

#include "shell/expected.h"
#include "shell/json.h"

namespace quorel::maj {

Plateforme plateforme_linux() {
    return {"linux", "x86_64", "deb"};
}
Plateforme plateforme_windows() {
    return {"windows", "x86_64", "nsis"};
}
Plateforme plateforme_courante() {
#ifdef _WIN32
    return plateforme_windows();
#else
    return plateforme_linux();
#endif
}

namespace {

void remplacer_tout(std::string& s, std::string_view motif, std::string_view valeur) {
    // The search resumes after the inserted value, so a value that contains the pattern is not
    // replaced again and the loop ends.
    for (std::size_t i = s.find(motif); i != std::string::npos;
         i = s.find(motif, i + valeur.size()))
        s.replace(i, motif.size(), valeur);
}

// Reads exactly `n` digits from `debut`: "2024" goes 2, 20, 202, 2024. The length is checked
// first, so a short text is refused and not read past its end. After false, `valeur` may hold a
// partial number.
bool chiffres(std::string_view s, std::size_t debut, std::size_t n, int& valeur) {
    if (debut + n > s.size()) return false;
    valeur = 0;
    for (std::size_t i = debut; i < debut + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        valeur = valeur * 10 + (s[i] - '0');
    }
    return true;
}

// A missing key and a value of another type look the same to the caller; where the difference
// matters, `decoder_manifeste` asks `contains` first.
std::optional<std::string> texte(const nlohmann::json& objet, const char* cle) {
    auto it = objet.find(cle);
    if (it == objet.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string remplir_adresse(std::string adresse, std::string_view version_courante,
                            const Plateforme& plateforme) {
    std::string version = encoder_version(version_courante);
    // The first four patterns are the same placeholders with their braces percent-encoded, as in
    // an address that was already encoded. The views point into `version` and `plateforme`, which
    // both outlive the loop.
    const std::pair<std::string_view, std::string_view> remplacements[] = {
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", plateforme.cible},
        {"%7B%7Barch%7D%7D", plateforme.arch},
        {"%7B%7Bbundle_type%7D%7D", plateforme.type_paquet},
        {"{{current_version}}", version},
        {"{{target}}", plateforme.cible},
        {"{{arch}}", plateforme.arch},
        {"{{bundle_type}}", plateforme.type_paquet},
    };
    for (auto [motif, valeur] : remplacements) remplacer_tout(adresse, motif, valeur);
    return adresse;
}

std::expected<void, std::string> verifier_adresse(std::string_view adresse, bool http_permis) {
    auto url = boost::urls::parse_absolute_uri(adresse);
    if (!url || !url->has_authority() || url->host().empty())
        return std::unexpected("Adresse de mise à jour invalide.");
    if (url->scheme_id() == boost::urls::scheme::https ||
        (http_permis && url->scheme_id() == boost::urls::scheme::http))
        return {};
    return std::unexpected("Adresse de mise à jour non sécurisée.");
}

bool date_rfc3339_valide(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    int an, mois, jour, h, m, sec, oh, om;
    // The order matters: the size test comes before the direct reads such as `s[4]`. Twenty is the
    // shortest valid length, as in "2024-01-31T10:00:00Z", so index 19 can be read below.
    if (!chiffres(s, 0, 4, an) || s.size() < 20 || s[4] != '-' || !chiffres(s, 5, 2, mois) ||
        s[7] != '-' || !chiffres(s, 8, 2, jour) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !chiffres(s, 11, 2, h) || s[13] != ':' || !chiffres(s, 14, 2, m) || s[16] != ':' ||
        !chiffres(s, 17, 2, sec))
        return false;
    // February has 29 here, and the leap-year test takes the day back: 29 February passes in 2000
    // and 2024 but not in 1900. The month's range is tested before it serves as an index.
    static constexpr int jours[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool bissextile = (an % 4 == 0 && an % 100 != 0) || an % 400 == 0;
    // Second 60 is let through for leap seconds.
    if (mois < 1 || mois > 12 || jour < 1 || jour > jours[mois - 1] ||
        (mois == 2 && jour == 29 && !bissextile) || h > 23 || m > 59 || sec > 60)
        return false;
    std::size_t i = 19;
    if (s[i] == '.') {
        std::size_t debut = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // A point needs at least one digit after it.
        if (i == debut) return false;
    }
    if (i >= s.size()) return false;
    if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-') return false;
    // An offset such as "+02:00" takes exactly six characters and ends the text. The size is
    // compared first, which keeps `s[i + 3]` in range.
    return s.size() == i + 6 && chiffres(s, i + 1, 2, oh) && s[i + 3] == ':' &&
           chiffres(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

std::expected<Manifeste, std::string> decoder_manifeste(std::string_view corps) {
    // The manifest is copied into the update record: its nesting is bounded.
    auto brut = shell::parse_untrusted<nlohmann::json>(corps);
    if (brut.is_discarded() || !brut.is_object())
        return std::unexpected("Manifeste de mise à jour illisible.");
    Manifeste m;
    auto version = texte(brut, "version");
    if (!version) return std::unexpected("Manifeste de mise à jour sans version.");
    m.version_texte = std::string(sans_v(*version));
    auto v = lire_version(m.version_texte);
    QUOREL_TRY(v);
    m.version = std::move(*v);
    if (brut.contains("notes")) {
        m.notes = texte(brut, "notes");
        // Null counts as no notes; a number or a list makes the whole manifest fail.
        if (!m.notes && !brut["notes"].is_null())
            return std::unexpected("Notes de version illisibles.");
    }
    if (brut.contains("pub_date") && !brut["pub_date"].is_null()) {
        m.pub_date = texte(brut, "pub_date");
        if (!m.pub_date || !date_rfc3339_valide(*m.pub_date))
            return std::unexpected("Date de publication invalide.");
    }
    // Two layouts: a table of platforms, or one address and signature at the top level. With a
    // table the top-level pair is not read. A decoded manifest thus has either `platforms` or
    // `plate` set, which `entree_plateforme` relies on.
    if (brut.contains("platforms")) {
        if (!brut["platforms"].is_object())
            return std::unexpected("Liste des plateformes illisible.");
        m.platforms = brut["platforms"];
    } else {
        auto url = texte(brut, "url");
        auto signature = texte(brut, "signature");
        if (!url || !signature)
            return std::unexpected("Manifeste de mise à jour sans adresse ou sans signature.");
        m.plate = Entree{*url, *signature};
    }
    // Moved last, because the lookups above still read `brut`; that is also why `platforms` is a
    // copy.
    m.brut = std::move(brut);
    return m;
}

std::vector<std::string> cles_plateforme(const Plateforme& p) {
    // The most precise key comes first: "linux-x86_64-deb", then "linux-x86_64".
    return {p.cible + "-" + p.arch + "-" + p.type_paquet, p.cible + "-" + p.arch};
}

std::expected<Entree, std::string> entree_plateforme(const Manifeste& m, const Plateforme& p) {
    // Without a table, the single entry serves whatever platform is asked for.
    if (!m.platforms) return *m.plate;
    for (const auto& cle : cles_plateforme(p)) {
        auto it = m.platforms->find(cle);
        if (it == m.platforms->end() || !it->is_object()) continue;
        auto url = texte(*it, "url");
        auto signature = texte(*it, "signature");
        // An entry lacking its address or signature does not end the search: the more general key
        // still gets its turn.
        if (url && signature) return Entree{*url, *signature};
    }
    return std::unexpected("Aucune mise à jour pour cette plateforme.");
}

bool est_mise_a_jour(const Version& annoncee, const Version& courante, bool retour_arriere_permis) {
    int c = comparer(annoncee, courante);
    // With going back permitted, an older version counts as an update too; an equal one does not
    // in either case.
    return retour_arriere_permis ? c != 0 : c > 0;
}

std::expected<std::optional<Manifeste>, std::string> chercher_manifeste(
    const std::vector<std::string>& points, std::string_view version_courante,
    const Plateforme& plateforme, bool http_permis, const Obtenir& obtenir) {
    std::optional<std::string> derniere_erreur;
    for (const auto& point : points) {
        std::string adresse = remplir_adresse(point, version_courante, plateforme);
        if (auto ok = verifier_adresse(adresse, http_permis); !ok) {
            // A bad address costs just its own turn; the error is kept in case the later ones fail
            // too.
            derniere_erreur = ok.error();
            continue;
        }
        auto reponse = obtenir(adresse);
        if (!reponse) {
            derniere_erreur = reponse.error();
            continue;
        }
        // 204 is a full answer, "no update": the search ends as a success without a manifest, and
        // the remaining addresses are not asked.
        if (reponse->statut == 204) return std::nullopt;
        // Another status moves on without recording an error, so an earlier message stays the one
        // reported.
        if (reponse->statut < 200 || reponse->statut > 299) continue;
        auto manifeste = decoder_manifeste(reponse->corps);
        if (manifeste) return std::optional<Manifeste>(std::move(*manifeste));
        derniere_erreur = manifeste.error();
    }
    // The last recorded error is given. The general message serves when there is none, as with an
    // empty list or nothing but 404 answers.
    return std::unexpected(derniere_erreur.value_or("Aucun serveur de mise à jour n'a répondu."));
}

}  // namespace quorel::maj
