/*
 * Serves the engine's page and its JSON API over HTTP. A request first meets the pre-routing
 * handler, which checks the Host header, the token and the announced body; a route then reads its
 * body through avec_corps, validates it, and works on the catalogue or the tasks held by the
 * shared Contexte. Answers leave through repondre or erreur, so failures share the same {"error":
 * ...} shape. When bytes of a request may remain unread, the connection is closed after the
 * answer, because they would otherwise be taken for the next request.
 */
#include "api.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "page.h"
#include "requetes.h"
#include "serveur.h"

namespace quorel::moteur {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

void repondre(httplib::Response& res, int statut, const ordered_json& corps) {
    res.status = statut;
    // File names need not be UTF-8; a bad byte must not turn an answer into a crash.
    res.set_content(corps.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void erreur(httplib::Response& res, int statut, const std::string& message) {
    repondre(res, statut, {{"error", message}});
}

// A POST route's handler, given its body read within bounds. The body is read
// only when the request announces one, and only here: a request that the
// router refused never has its body read.
using Traitement = std::function<void(Contexte&, const json&, httplib::Response&)>;

// Wraps a route function into a handler that reads and parses the body first. The context is
// captured by reference and must outlive the server; the route function is copied, so a temporary
// lambda may be passed.
httplib::Server::HandlerWithContentReader avec_corps(Contexte& c, Traitement traitement,
                                                     bool vide_permis = false) {
    return [&c, traitement, vide_permis](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& lecteur) {
        std::string texte;
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            bool trop = false;
            bool lu = lecteur([&](const char* octets, std::size_t n) {
                // The size is tested before appending, so the text never grows past
                // TAILLE_CORPS_MAX. Returning false makes the reader stop and report failure,
                // which leads to the branch below.
                trop = texte.size() + n > TAILLE_CORPS_MAX;
                if (!trop) texte.append(octets, n);
                return !trop;
            });
            if (!lu) {
                // What is left of the body stays unread: the connection ends.
                fermer_apres_reponse();
                res.set_header("Connection", "close");
                // Two limits can end here: the one counted above, and the library's own payload
                // limit, which sets status 413 by itself.
                if (trop || res.status == 413) return erreur(res, 413, "Requête trop volumineuse.");
                return erreur(res, 400, "Requête invalide : le corps n’a pas pu être lu.");
            }
        }
        // The body says nothing for some routes; an empty one is as good as "{}".
        if (texte.empty() && vide_permis) return traitement(c, json::object(), res);
        auto corps = lire_corps(texte);
        // The status is chosen by comparing the message text, so this wording must stay identical
        // to the one lire_corps returns, or an oversized body would be answered with 400.
        if (!corps)
            return erreur(res, corps.error() == "Requête trop volumineuse." ? 413 : 400,
                          corps.error());
        traitement(c, *corps, res);
    };
}

// Describes the engine to the page. The settings come from a default-constructed Reglages, so they
// are the starting values and not those of some task.
void info(Contexte& c, httplib::Response& res) {
    ordered_json j;
    j["studio_contract_version"] = VERSION_CONTRAT;
    j["name"] = "quorel-media";
    j["edition"] = "linux";
    j["capabilities"]["formats"] = formats_acceptes();
    j["capabilities"]["preview"] = true;
    j["capabilities"]["settings"] = en_json(Reglages{});
    j["destination"] = c.destination.string();
    repondre(res, 200, j);
}

// Paths that cannot be taken do not fail the request: they are listed under "ignorees" with their
// reason, and the status stays 200 even when no source was accepted.
void ajouter_sources(Contexte& c, const json& corps, httplib::Response& res) {
    auto chemins = lire_chemins(corps);
    if (!chemins) return erreur(res, 400, chemins.error());
    auto ajout = c.catalogue.ajouter(*chemins);
    ordered_json j;
    j["sources"] = ordered_json::array();
    for (const auto& s : ajout.sources) j["sources"].push_back(en_json(s));
    j["ignorees"] = ordered_json::array();
    for (const auto& i : ajout.ignorees)
        j["ignorees"].push_back({{"nom", i.nom}, {"raison", i.raison}});
    repondre(res, 200, j);
}

void retirer_sources(Contexte& c, const json& corps, httplib::Response& res) {
    auto selection = lire_selection(corps);
    if (!selection) return erreur(res, 400, selection.error());
    // A request for everything wins over a list of ids, which is then not looked at.
    std::size_t retirees =
        selection->tout ? c.catalogue.retirer_tout() : c.catalogue.retirer(selection->ids);
    repondre(res, 200, {{"removed", retirees}});
}

// Resolves the ids into copies of the sources before the task is created, so a later removal from
// the catalogue does not touch the request. One unknown id refuses the whole task, and nothing has
// been started at that point.
void creer_tache(Contexte& c, const json& corps, httplib::Response& res) {
    auto creation = lire_creation(corps);
    if (!creation) return erreur(res, 400, creation.error());
    Demande d;
    for (const auto& id : creation->sources) {
        auto source = c.catalogue.trouver(id);
        if (!source) return erreur(res, 400, "Source inconnue : " + id + ".");
        d.sources.push_back(std::move(*source));
    }
    d.destination = std::move(creation->destination);
    std::error_code ec;
    // A destination that does not exist yet is accepted; only an existing path that is something
    // other than a folder is refused. The error_code overloads keep a failed lookup from throwing.
    if (fs::exists(d.destination, ec) && !fs::is_directory(d.destination, ec))
        return erreur(res, 400, "La destination n’est pas un dossier.");
    d.reglages = std::move(creation->reglages);
    d.apercu = creation->apercu;
    auto id = c.taches.creer(std::move(d));
    if (!id) return erreur(res, 429, id.error());
    repondre(res, 200, {{"id", *id}});
}

void annuler_tache(Contexte& c, const std::string& id, httplib::Response& res) {
    // The shape of the id is checked before the task list is asked; a malformed id and an unknown
    // one get the same 404.
    auto instantane = id_de_tache(id) ? c.taches.annuler(id) : std::nullopt;
    if (!instantane) return erreur(res, 404, "Tâche inconnue.");
    repondre(res, 200, *instantane);
}

}  // namespace

// Differences are gathered with OR over the whole length instead of stopping at the first: 'a'
// against 'b' leaves 0x03, which no later byte can clear. An empty expected token matches nothing,
// so a missing header cannot pass against an unset token.
bool jeton_egal(const std::string& attendu, const std::string& recu) {
    if (attendu.size() != recu.size() || attendu.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < attendu.size(); ++i)
        difference |= static_cast<unsigned char>(attendu[i] ^ recu[i]);
    return difference == 0;
}

// Strips the port, then compares the name. "localhost:8080" is cut at its last colon; "[::1]:8080"
// is cut after the bracket, since its address contains colons itself. With no closing bracket,
// npos + 1 wraps to 0, the name becomes empty and is refused.
bool hote_local(const std::string& entete) {
    if (entete.empty()) return true;  // HTTP/1.0 sends none; browsers always do
    std::string hote = entete;
    if (hote.starts_with('[')) {
        hote = hote.substr(0, hote.find(']') + 1);
    } else if (auto deux_points = hote.rfind(':'); deux_points != std::string::npos) {
        hote.resize(deux_points);
    }
    return hote == "127.0.0.1" || hote == "localhost" || hote == "[::1]";
}

// Tries the environment variable, then the user-dirs.dirs file, then falls back to "Images" under
// the home folder. The path is only computed here, not created.
fs::path destination_proposee() {
    const char* home = std::getenv("HOME");
    fs::path maison = home && *home ? home : "/";
    if (const char* v = std::getenv("XDG_PICTURES_DIR"); v && fs::path(v).is_absolute())
        return fs::path(v) / "Quorel";
    // The folder that xdg-user-dirs set up, in the user's language.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path reglages =
        (config && fs::path(config).is_absolute() ? fs::path(config) : maison / ".config") /
        "user-dirs.dirs";
    std::ifstream in(reglages);
    for (std::string ligne; std::getline(in, ligne);) {
        const std::string cle = "XDG_PICTURES_DIR=\"";
        // The key ends with the opening quote, so a line holding nothing but the key would also
        // end in '"'. Asking for one more character makes sure that the closing quote is a
        // different one.
        if (!ligne.starts_with(cle) || ligne.size() < cle.size() + 1 || ligne.back() != '"')
            continue;
        // For XDG_PICTURES_DIR="$HOME/Photos", 31 characters long with an 18-character key, this
        // takes 31 - 18 - 1 = 12 characters: $HOME/Photos. With HOME=/home/u the result is
        // /home/u/Photos/Quorel.
        std::string valeur = ligne.substr(cle.size(), ligne.size() - cle.size() - 1);
        if (valeur.starts_with("$HOME/")) return maison / valeur.substr(6) / "Quorel";
        if (fs::path(valeur).is_absolute()) return fs::path(valeur) / "Quorel";
    }
    return maison / "Images" / "Quorel";
}

// The handlers keep a reference to the context, which must therefore live as long as the server
// can answer.
void installer_api(httplib::Server& serveur, Contexte& c) {
    // 1 << 20 is 1,048,576 bytes, or 1 MiB.
    serveur.set_payload_max_length(1 << 20);
    // Who calls was settled when the connection was accepted (ServeurMoteur).
    serveur.set_pre_routing_handler([&c](const httplib::Request& req, httplib::Response& res) {
        auto refuser = [&res](int statut, const std::string& message) {
            fermer_apres_reponse();
            res.set_header("Connection", "close");
            erreur(res, statut, message);
            return httplib::Server::HandlerResponse::Handled;
        };
        // Checked for every path, "/" included, because that page carries the token.
        if (!hote_local(req.get_header_value("Host")))
            return refuser(403, "Accès refusé : adresse non locale.");
        // The slash matters: "/api/info" needs the token, whereas "/apix" is not part of the API
        // and ends as an ordinary 404.
        const bool api = req.path == "/api" || req.path.starts_with("/api/");
        const bool jeton_valide = jeton_egal(c.jeton, req.get_header_value("X-Quorel-Token"));
        if (api && !jeton_valide) return refuser(403, "Accès refusé : jeton absent ou invalide.");
        if (auto refus = refus_du_corps(req.method, req.path, req.has_header("Transfer-Encoding"),
                                        req.get_header_value("Content-Length"), jeton_valide))
            return refuser(refus->statut, refus->message);
        return httplib::Server::HandlerResponse::Unhandled;
    });

    serveur.Get("/", [&c](const httplib::Request&, httplib::Response& res) {
        // The page embeds the token, so no cache may keep a copy of it.
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; "
                       "style-src 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'");
        res.set_content(page_html(c.jeton), "text/html; charset=utf-8");
    });
    serveur.Get("/api/info",
                [&c](const httplib::Request&, httplib::Response& res) { info(c, res); });
    serveur.Post("/api/sources", avec_corps(c, ajouter_sources));
    serveur.Post("/api/sources/remove", avec_corps(c, retirer_sources));
    serveur.Get("/api/jobs", [&c](const httplib::Request&, httplib::Response& res) {
        repondre(res, 200, {{"jobs", c.taches.liste(50)}});
    });
    serveur.Post("/api/jobs", avec_corps(c, creer_tache));
    serveur.Get(R"(/api/jobs/([^/]+))", [&c](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        auto instantane = id_de_tache(id) ? c.taches.instantane(id) : std::nullopt;
        if (!instantane) return erreur(res, 404, "Tâche inconnue.");
        repondre(res, 200, *instantane);
    });
    serveur.Post(R"(/api/jobs/([^/]+)/cancel)", [&c](const httplib::Request& req,
                                                     httplib::Response& res,
                                                     const httplib::ContentReader& lecteur) {
        const std::string id = req.matches[1];
        // The wrapper is built anew for each request because its lambda needs this request's id.
        // Capturing the id by reference holds, as the wrapper is called before this handler
        // returns. The body may be empty here, since the id comes from the path.
        avec_corps(
            c,
            [&id](Contexte& c, const json&, httplib::Response& res) { annuler_tache(c, id, res); },
            true)(req, res, lecteur);
    });

    // Whatever else goes wrong still answers JSON with a French message.
    serveur.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // An answer that already has a body was written by a route or by the pre-routing
            // handler, and keeps its own message.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            // The library's own refusals (a head it could not parse, a body
            // it could not read) may leave bytes unread.
            fermer_apres_reponse();
            if (res.status == 404)
                erreur(res, 404, "Ressource inconnue.");
            else if (res.status == 413)
                erreur(res, 413, "Requête trop volumineuse.");
            else
                erreur(res, res.status, "Requête invalide.");
            return httplib::Server::HandlerResponse::Handled;
        }));
    serveur.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            // The exception's own text is not passed on to the client.
            erreur(res, 500, "Erreur interne du moteur.");
        });
}

}  // namespace quorel::moteur
