#include "relais.h"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>

#include "moteur.h"
#include "reponse.h"
#include "shell/peer_owner.h"

namespace quorel::medias {

namespace {

constexpr long DELAI_REQUETE_MS = 60'000;
constexpr curl_off_t TAILLE_MAX_CORPS = 10 * 1024 * 1024;

struct Reponse {
    long statut = 0;
    std::string corps;
};

struct Reception {
    std::string corps;
    bool trop_gros = false;
};

std::size_t recevoir(char* donnees, std::size_t taille, std::size_t nombre, void* cible) {
    auto& reception = *static_cast<Reception*>(cible);
    const std::size_t n = taille * nombre;
    // The announced length is checked by libcurl itself; this catches bodies
    // sent without one (chunked, or up to the end of the connection).
    if (reception.corps.size() + n > static_cast<std::size_t>(TAILLE_MAX_CORPS)) {
        reception.trop_gros = true;
        return 0;
    }
    reception.corps.append(donnees, n);
    return n;
}

// A header value may not carry control characters (other than a tab): sent
// as is, a line break would end the header and start another one.
bool valeur_d_en_tete_valide(std::string_view valeur) {
    for (const unsigned char c : valeur)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// The socket of the exchange, noted when libcurl makes it (its own record of
// the active socket is only kept once the transfer is over), and why its
// peer was refused, when the kernel could not even be asked.
struct Prise {
    curl_socket_t fd = CURL_SOCKET_BAD;
    std::optional<int> noyau_muet;
};

int noter_prise(void* prise, curl_socket_t fd, curlsocktype) {
    static_cast<Prise*>(prise)->fd = fd;
    return CURL_SOCKOPT_OK;
}

// Runs once the connection is made and before a byte of the request leaves.
// The engine's listener was checked before the start, but the port may have
// changed hands since (our engine gone, another user's program bound in its
// place): the socket at the other end of this very connection must be our
// own user's, or it gets neither the token nor the user's paths.
int verifier_pair(void* donnees, char*, char*, int, int) {
    auto& prise = *static_cast<Prise*>(donnees);
    if (prise.fd == CURL_SOCKET_BAD) return CURL_PREREQFUNC_ABORT;
    const auto proprietaire = shell::ask_loopback_peer_owner(prise.fd);
    if (!proprietaire) {
        prise.noyau_muet = proprietaire.error();
        return CURL_PREREQFUNC_ABORT;
    }
    return *proprietaire == ::geteuid() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

using Poignee = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Entetes = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One exchange with the engine, on a client of its own: no connection
// outlives the request. `jeton` absent: no token header; `corps` absent: GET.
std::expected<Reponse, std::string> echanger(const std::string& adresse,
                                             const std::optional<std::string>& jeton,
                                             const std::optional<std::string>& corps) {
    Poignee poignee(curl_easy_init(), &curl_easy_cleanup);
    if (!poignee) return std::unexpected(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* c = poignee.get();

    Entetes entetes(nullptr, &curl_slist_free_all);
    const auto ajouter = [&](const std::string& ligne) {
        if (auto* suite = curl_slist_append(entetes.get(), ligne.c_str())) {
            entetes.release();
            entetes.reset(suite);
            return true;
        }
        return false;
    };
    if (jeton) {
        if (!valeur_d_en_tete_valide(*jeton))
            return std::unexpected("invalid value for header X-Quorel-Token");
        // "Name;" is libcurl's way of sending a header whose value is empty.
        const std::string ligne = jeton->empty() ? "X-Quorel-Token;" : "X-Quorel-Token: " + *jeton;
        if (!ajouter(ligne)) return std::unexpected(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    if (corps) {
        // No "Expect: 100-continue" pause before large bodies.
        if (!ajouter("Content-Type: application/json") || !ajouter("Expect:"))
            return std::unexpected(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }

    char erreur[CURL_ERROR_SIZE] = {};
    Reception reception;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erreur);
    curl_easy_setopt(c, CURLOPT_URL, adresse.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The path goes to the engine exactly as the page wrote it.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // The engine listens on the loopback interface: a proxy could only fail
    // to reach it, and would be handed the token and the user's paths.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, DELAI_REQUETE_MS);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, TAILLE_MAX_CORPS);
    Prise prise;
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &noter_prise);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &prise);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &verifier_pair);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &prise);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &recevoir);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reception);
    if (entetes) curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes.get());
    if (corps) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        long port = 0;
        curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &port);
        const auto numero = static_cast<std::uint16_t>(port);
        return std::unexpected(prise.noyau_muet
                                   ? proprietaire_du_port_inconnu(numero, *prise.noyau_muet)
                                   : port_d_un_autre_utilisateur(numero));
    }
    if (reception.trop_gros || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
    if (code != CURLE_OK)
        return std::unexpected(erreur[0] != '\0' ? std::string(erreur)
                                                 : std::string(curl_easy_strerror(code)));
    Reponse reponse;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reponse.statut);
    reponse.corps = texte_utf8(std::move(reception.corps));
    return reponse;
}

}  // namespace

std::expected<std::string, shell::ErrorText> lire_jeton(const ReglagesMoteur& reglages) {
    // The status is not looked at: only the page's text matters.
    auto page = echanger(adresse_moteur(reglages) + "/", std::nullopt, std::nullopt);
    if (!page) return std::unexpected(shell::ErrorText(std::move(page).error()));
    return extraire_jeton(page->corps);
}

std::expected<shell::Json, std::string> appeler_moteur(Etat& etat, const ReglagesMoteur& reglages,
                                                       std::string_view methode,
                                                       std::string_view chemin,
                                                       const std::optional<shell::Json>& corps) {
    QUOREL_TRY(demarrer_moteur(etat, reglages));

    const std::string adresse = adresse_moteur(reglages) + std::string(chemin);
    std::optional<std::string> texte_corps;
    if (methode != "GET") {
        const bool present = corps && !corps->is_null();
        texte_corps = present ? corps->dump(-1, ' ', false, shell::Json::error_handler_t::replace)
                              : std::string("{}");
    }

    bool renouvellement_permis = true;
    bool renouveler = false;
    for (;;) {
        std::optional<std::string> jeton;
        if (!renouveler) jeton = etat.jeton.avec([](const auto& j) { return j; });
        if (!jeton) {
            QUOREL_TRY_ASSIGN(std::string lu, lire_jeton(reglages));
            etat.jeton.avec([&](auto& j) { j = lu; });
            jeton = std::move(lu);
        }

        QUOREL_TRY_ASSIGN(const Reponse reponse, echanger(adresse, jeton, texte_corps));

        // A 403 most often means the engine was restarted with a new token.
        if (reponse.statut == 403 && renouvellement_permis) {
            renouvellement_permis = false;
            renouveler = true;
            continue;
        }

        return lire_reponse(reponse.statut, reponse.corps);
    }
}

}  // namespace quorel::medias
