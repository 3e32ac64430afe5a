/*
 * Runs one HTTP GET through libcurl and reports its status or a message. `obtenir` and `recevoir`
 * both go through `transferer` and differ in where the body goes: into a string, or to the
 * caller's function. During the transfer libcurl calls back with a shared `Transfert`: header
 * lines set the status and size first, then the body callback relies on that status to keep or
 * drop the bytes. The callbacks can't return a reason for stopping, so they leave it in flags that
 * are read after the transfer.
 */
#include "main/mise_a_jour/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "shell/expected.h"

namespace quorel::maj {

namespace {

// State of one transfer, reached by the callbacks through a `void*`. The pointers are borrowed:
// what they point to has to outlive `curl_easy_perform`. `recus` counts 2xx body bytes and stays
// at or below `limite`.
struct Transfert {
    const OptionsHttp* options;
    std::uint64_t limite;
    const Morceau* morceau;
    EnTetesRecus en_tetes;
    std::uint64_t recus = 0;
    bool trop_grand = false;
    bool arrete = false;
};

std::size_t recevoir_corps(char* donnees, std::size_t, std::size_t n, void* p) {
    auto* t = static_cast<Transfert*>(p);
    // The body of an error (or of a redirect) is nobody's business.
    if (!reussi(t->en_tetes.statut)) return n;
    // Written as a subtraction so that nothing can overflow: with a limit of 100 and 90 received,
    // a piece of 10 passes and one of 11 is refused before it is handed on.
    if (n > t->limite - t->recus) {
        t->trop_grand = true;
        return 0;
    }
    t->recus += n;
    if (!(*t->morceau)(std::string_view(donnees, n))) {
        t->arrete = true;
        return 0;
    }
    return n;
}

std::size_t entete(char* donnees, std::size_t, std::size_t n, void* p) {
    auto* t = static_cast<Transfert*>(p);
    if (!t->en_tetes.lire_ligne(std::string_view(donnees, n), t->limite)) {
        t->trop_grand = true;
        return 0;
    }
    return n;
}

// libcurl calls this regularly, even when no data moves, so a stop request is noticed on a silent
// connection too. Any value but 0 aborts the transfer.
int progression(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfert*>(p)->options->arret.stop_requested() ? 1 : 0;
}

struct Liberer {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

EnTetes avec_accept(EnTetes en_tetes, std::string_view accept) {
    // An Accept given by the caller wins, whatever its letter case; otherwise two would be sent.
    bool present = std::any_of(en_tetes.begin(), en_tetes.end(),
                               [](const auto& e) { return egal_sans_casse(e.first, "accept"); });
    if (!present) en_tetes.emplace_back("Accept", accept);
    return en_tetes;
}

std::string agent_utilisateur(std::string_view version) {
    return "quorel-mise-a-jour/" + std::string(version);
}

namespace {

std::expected<long, std::string> transferer(const std::string& adresse, std::string_view accept,
                                            const OptionsHttp& options, std::uint64_t limite,
                                            const Morceau& morceau,
                                            std::optional<std::uint64_t>& taille) {
    std::unique_ptr<CURL, Liberer> curl(curl_easy_init());
    if (!curl) return std::unexpected("Client HTTP indisponible.");
    std::unique_ptr<curl_slist, Liberer> liste;
    for (const auto& [nom, valeur] : avec_accept(options.en_tetes, accept)) {
        std::string ligne = nom + ": " + valeur;
        curl_slist* suite = curl_slist_append(liste.get(), ligne.c_str());
        // On failure the old list is untouched and `liste` still frees it.
        if (!suite) return std::unexpected("Client HTTP indisponible.");
        (void)liste.release();
        // Appending to a list that is not empty gives back the same head. Without the release
        // above, `reset` would free the very list it is about to hold.
        liste.reset(suite);
    }
    Transfert t{.options = &options, .limite = limite, .morceau = &morceau};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, adresse.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // The same rule for redirects as for the first address.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.http_permis ? "https,http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options.http_permis ? "https,http" : "https");
    // Keeps libcurl from using signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Large reads: a package of hundreds of megabytes goes through in fewer,
    // bigger pieces.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    // A server that stops sending does not hold the task for ever: less than
    // one byte a second for a minute ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir_corps);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, entete);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Progress calls are off by default; without this line `progression` would not run and a stop
    // request would go unseen.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progression);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    std::string autorites;
    if (options.autorites) {
        autorites = options.autorites->string();
        curl_easy_setopt(c, CURLOPT_CAINFO, autorites.c_str());
        // Drops the default certificate directory, so that the named file alone decides.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // The certificate chain and the host name are two separate checks, both on by default; each
    // flag turns off its own.
    if (options.certificats_invalides) curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    if (options.noms_invalides) curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    CURLcode r = curl_easy_perform(c);
    // The flags go before `r`: a callback that stops the transfer shows up there as a plain
    // libcurl error, which would hide the reason.
    if (t.trop_grand) return std::unexpected(TROP_GRAND);
    if (t.arrete) return std::unexpected("Le téléchargement a été interrompu.");
    if (r != CURLE_OK)
        return std::unexpected(
            "Serveur de mise à jour injoignable : " + std::string(curl_easy_strerror(r)) + ".");
    long statut = 0;
    // After redirects this is the status of the last answer. A 404 is no failure here: the caller
    // has to look at the status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
    taille = t.en_tetes.taille;
    return statut;
}

}  // namespace

std::expected<Reponse, std::string> obtenir(const std::string& adresse, std::string_view accept,
                                            const OptionsHttp& options) {
    Reponse reponse;
    // Appends without a check of its own, because `recevoir_corps` has already held the piece
    // against the limit.
    Morceau garder = [&reponse](std::string_view m) {
        reponse.corps.append(m);
        return true;
    };
    std::optional<std::uint64_t> taille;
    auto statut = transferer(adresse, accept, options, TAILLE_MAX_REPONSE, garder, taille);
    QUOREL_TRY(statut);
    reponse.statut = *statut;
    reponse.taille_annoncee = taille;
    return reponse;
}

std::expected<long, std::string> recevoir(const std::string& adresse, std::string_view accept,
                                          const OptionsHttp& options, std::uint64_t limite,
                                          const Morceau& morceau) {
    std::optional<std::uint64_t> taille;
    return transferer(adresse, accept, options, limite, morceau, taille);
}

}  // namespace quorel::maj
