#include "api.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "page.h"
#include "shell/peer_owner.h"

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

std::expected<json, std::string> lire_corps(const httplib::Request& req) {
    json corps = json::parse(req.body, nullptr, false);
    if (corps.is_discarded())
        return std::unexpected("Requête invalide : le corps n’est pas du JSON valide.");
    if (!corps.is_object()) return std::unexpected("Requête invalide : un objet JSON est attendu.");
    return corps;
}

std::optional<std::vector<std::string>> liste_de_textes(const json& valeur) {
    if (!valeur.is_array()) return std::nullopt;
    std::vector<std::string> textes;
    for (const auto& v : valeur) {
        if (!v.is_string()) return std::nullopt;
        textes.push_back(v.get<std::string>());
    }
    return textes;
}

bool id_de_tache(const std::string& id) {
    return !id.empty() && id.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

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

void ajouter_sources(Contexte& c, const httplib::Request& req, httplib::Response& res) {
    auto corps = lire_corps(req);
    if (!corps) return erreur(res, 400, corps.error());
    auto it = corps->find("paths");
    auto chemins = it == corps->end() ? std::nullopt : liste_de_textes(*it);
    if (!chemins)
        return erreur(res, 400, "Requête invalide : « paths » doit être une liste de chemins.");
    auto ajout = c.catalogue.ajouter(*chemins);
    ordered_json j;
    j["sources"] = ordered_json::array();
    for (const auto& s : ajout.sources) j["sources"].push_back(en_json(s));
    j["ignorees"] = ordered_json::array();
    for (const auto& i : ajout.ignorees)
        j["ignorees"].push_back({{"nom", i.nom}, {"raison", i.raison}});
    repondre(res, 200, j);
}

void retirer_sources(Contexte& c, const httplib::Request& req, httplib::Response& res) {
    auto corps = lire_corps(req);
    if (!corps) return erreur(res, 400, corps.error());
    auto it = corps->find("ids");
    std::size_t retirees = 0;
    if (it != corps->end() && *it == "all") {
        retirees = c.catalogue.retirer_tout();
    } else if (auto ids = it == corps->end() ? std::nullopt : liste_de_textes(*it)) {
        retirees = c.catalogue.retirer(*ids);
    } else {
        return erreur(res, 400,
                      "Requête invalide : « ids » doit être une liste d’identifiants ou « all ».");
    }
    repondre(res, 200, {{"removed", retirees}});
}

void creer_tache(Contexte& c, const httplib::Request& req, httplib::Response& res) {
    auto corps = lire_corps(req);
    if (!corps) return erreur(res, 400, corps.error());
    const json& j = *corps;
    Demande d;

    auto ids = j.contains("sources") ? liste_de_textes(j["sources"]) : std::nullopt;
    if (!ids || ids->empty())
        return erreur(
            res, 400,
            "Requête invalide : « sources » doit être une liste non vide d’identifiants.");
    for (const auto& id : *ids) {
        auto source = c.catalogue.trouver(id);
        if (!source) return erreur(res, 400, "Source inconnue : " + id + ".");
        d.sources.push_back(std::move(*source));
    }

    if (!j.contains("destination") || !j["destination"].is_string())
        return erreur(res, 400,
                      "Requête invalide : « destination » doit être un chemin de dossier.");
    d.destination = j["destination"].get<std::string>();
    if (!d.destination.is_absolute())
        return erreur(res, 400, "Dossier de destination invalide : un chemin absolu est attendu.");
    std::error_code ec;
    if (fs::exists(d.destination, ec) && !fs::is_directory(d.destination, ec))
        return erreur(res, 400, "La destination n’est pas un dossier.");

    auto reglages = lire_reglages(j.contains("settings") ? j["settings"] : json());
    if (!reglages) return erreur(res, 400, reglages.error());
    d.reglages = *reglages;

    if (j.contains("preview")) {
        if (!j["preview"].is_boolean())
            return erreur(res, 400, "Requête invalide : « preview » doit être un booléen.");
        d.apercu = j["preview"].get<bool>();
    }
    repondre(res, 200, {{"id", c.taches.creer(std::move(d))}});
}

}  // namespace

bool jeton_egal(const std::string& attendu, const std::string& recu) {
    if (attendu.size() != recu.size() || attendu.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < attendu.size(); ++i)
        difference |= static_cast<unsigned char>(attendu[i] ^ recu[i]);
    return difference == 0;
}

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
        if (!ligne.starts_with(cle) || ligne.size() < cle.size() + 1 || ligne.back() != '"')
            continue;
        std::string valeur = ligne.substr(cle.size(), ligne.size() - cle.size() - 1);
        if (valeur.starts_with("$HOME/")) return maison / valeur.substr(6) / "Quorel";
        if (fs::path(valeur).is_absolute()) return fs::path(valeur) / "Quorel";
    }
    return maison / "Images" / "Quorel";
}

void installer_api(httplib::Server& serveur, Contexte& c) {
    serveur.set_payload_max_length(1 << 20);
    serveur.set_pre_routing_handler([&c](const httplib::Request& req, httplib::Response& res) {
        // Another user of this computer gets nothing, not even the page that
        // carries the token; a peer whose socket the kernel no longer knows
        // is refused as well.
        auto proprietaire = shell::loopback_peer_owner(req.remote_addr, req.remote_port,
                                                       req.local_addr, req.local_port);
        if (!proprietaire || *proprietaire != geteuid()) {
            res.set_header("Connection", "close");
            erreur(res, 403, "Accès refusé : ce moteur appartient à un autre utilisateur.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!hote_local(req.get_header_value("Host"))) {
            erreur(res, 403, "Accès refusé : adresse non locale.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if ((req.path == "/api" || req.path.starts_with("/api/")) &&
            !jeton_egal(c.jeton, req.get_header_value("X-Quorel-Token"))) {
            erreur(res, 403, "Accès refusé : jeton absent ou invalide.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    serveur.Get("/", [&c](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; "
                       "style-src 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'");
        res.set_content(page_html(c.jeton), "text/html; charset=utf-8");
    });
    serveur.Get("/api/info",
                [&c](const httplib::Request&, httplib::Response& res) { info(c, res); });
    serveur.Post("/api/sources", [&c](const httplib::Request& req, httplib::Response& res) {
        ajouter_sources(c, req, res);
    });
    serveur.Post("/api/sources/remove", [&c](const httplib::Request& req, httplib::Response& res) {
        retirer_sources(c, req, res);
    });
    serveur.Get("/api/jobs", [&c](const httplib::Request&, httplib::Response& res) {
        repondre(res, 200, {{"jobs", c.taches.liste(50)}});
    });
    serveur.Post("/api/jobs", [&c](const httplib::Request& req, httplib::Response& res) {
        creer_tache(c, req, res);
    });
    serveur.Get(R"(/api/jobs/([^/]+))", [&c](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        auto instantane = id_de_tache(id) ? c.taches.instantane(id) : std::nullopt;
        if (!instantane) return erreur(res, 404, "Tâche inconnue.");
        repondre(res, 200, *instantane);
    });
    serveur.Post(R"(/api/jobs/([^/]+)/cancel)",
                 [&c](const httplib::Request& req, httplib::Response& res) {
                     // The body says nothing; an empty one is as good as "{}".
                     if (!req.body.empty())
                         if (auto corps = lire_corps(req); !corps)
                             return erreur(res, 400, corps.error());
                     const std::string id = req.matches[1];
                     auto instantane = id_de_tache(id) ? c.taches.annuler(id) : std::nullopt;
                     if (!instantane) return erreur(res, 404, "Tâche inconnue.");
                     repondre(res, 200, *instantane);
                 });

    // Whatever else goes wrong still answers JSON with a French message.
    serveur.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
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
            erreur(res, 500, "Erreur interne du moteur.");
        });
}

}  // namespace quorel::moteur
