/*
 * Routes page commands to their bodies and sends each outcome back through the call's reply.
 * gestionnaire_commandes matches the name; medias_reveler runs and answers on the spot, while the
 * other commands go through en_tache to a worker. The executer_ functions, manifeste aside,
 * extract string arguments with texte, call the body and wrap its result as JSON, which repondre
 * then delivers. The Contexte is held by reference throughout, so it must outlive both the handler
 * and every task it spawns.
 */
#include "commandes.h"

#include <memory>
#include <utility>

#include "relais.h"

namespace quorel::medias {

namespace {

using shell::Json;
using Resultat = std::expected<Json, std::string>;

constexpr const char* REQUETE_REFUSEE = "Requête refusée.";
constexpr const char* MANIFESTE_INDISPONIBLE =
    "L\u2019import des réglages internes n\u2019est pas disponible dans Studio.";

// Names the JSON kind for texte's type error. texte calls it only for non-strings, so the default
// branch never has to describe a string.
std::string nature(const Json& valeur) {
    switch (valeur.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        default:
            return "value";
    }
}

// A string argument, or the text the page gets when it is missing or is not
// a string.
std::expected<std::string, shell::ErrorText> texte(const Json& args, const std::string& commande,
                                                   const std::string& cle) {
    const std::string prefixe = "invalid args `" + cle + "` for command `" + commande + "`: ";
    const auto valeur = args.is_object() ? args.find(cle) : args.end();
    // Arguments that are not an object at all, such as null or an array, are reported as a missing
    // key rather than as a type error.
    if (!args.is_object() || valeur == args.end())
        return std::unexpected(
            shell::ErrorText(prefixe + "command " + commande + " missing required key " + cle));
    // With {"mode": 3} for medias_choisir, the text ends in "invalid type: number, expected a
    // string".
    if (!valeur->is_string())
        return std::unexpected(
            shell::ErrorText(prefixe + "invalid type: " + nature(*valeur) + ", expected a string"));
    return valeur->get<std::string>();
}

// `corps` never fails: absent and null both mean no body.
std::optional<Json> corps_optionnel(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto valeur = args.find("corps");
    // Only absence and null are dropped: false, 0, "" and {} still reach medias_api as a body.
    if (valeur == args.end() || valeur->is_null()) return std::nullopt;
    return *valeur;
}

// A value resolves the promise and an error rejects it, never both; the error text is wrapped so
// that the page receives a JSON string.
void repondre(shell::Reply& reponse, Resultat resultat) {
    if (resultat)
        reponse.resolve(std::move(*resultat));
    else
        reponse.reject(Json(std::move(resultat.error())));
}

// methode is read before chemin, so a call lacking both is told about methode only.
Resultat executer_api(Contexte& contexte, const Json& args) {
    QUOREL_TRY_ASSIGN(const auto methode, texte(args, "medias_api", "methode"));
    QUOREL_TRY_ASSIGN(const auto chemin, texte(args, "medias_api", "chemin"));
    return medias_api(contexte, methode, chemin, corps_optionnel(args));
}

Resultat executer_choisir(Contexte& contexte, const Json& args) {
    QUOREL_TRY_ASSIGN(const auto mode, texte(args, "medias_choisir", "mode"));
    QUOREL_TRY_ASSIGN(auto chemins, medias_choisir(contexte, mode));
    return Json(std::move(chemins));
}

Resultat executer_autoriser(Contexte& contexte, const Json& args) {
    QUOREL_TRY_ASSIGN(const auto tache, texte(args, "medias_autoriser", "tache"));
    QUOREL_TRY_ASSIGN(auto dossier, medias_autoriser(contexte, tache));
    return Json(std::move(dossier));
}

// Gives the same refusal whatever the arguments, which are not read.
Resultat executer_manifeste(Contexte&, const Json&) {
    return std::unexpected(MANIFESTE_INDISPONIBLE);
}

Resultat executer_reveler(Contexte& contexte, const Json& args) {
    QUOREL_TRY_ASSIGN(const auto chemin, texte(args, "medias_reveler", "chemin"));
    QUOREL_TRY(medias_reveler(contexte, chemin));
    // Success carries no value, so the promise resolves with null.
    return Json(nullptr);
}

using Corps = Resultat (*)(Contexte&, const Json&);

// The call leaves the UI thread at once; the page's promise waits for the
// worker's answer. Arguments are read there too, in the body's own order.
void en_tache(Contexte& contexte, shell::Invocation& appel, Corps corps) {
    // The task may run after this function returns, so it owns the arguments and its own copy of
    // the reply handle instead of referring to appel. appel.args is moved from and must not be
    // read afterwards.
    contexte.taches.spawn([&contexte, corps, args = std::move(appel.args),
                           reponse = appel.reply]() { repondre(*reponse, corps(contexte, args)); });
}

}  // namespace

std::expected<Json, std::string> medias_api(Contexte& contexte, const std::string& methode,
                                            const std::string& chemin,
                                            const std::optional<Json>& corps) {
    // The filter comes first, so a refused request never reaches appeler_moteur and the page gets
    // only the generic text.
    if (!filtrer_requete(contexte.etat, methode, chemin, corps))
        return std::unexpected(REQUETE_REFUSEE);
    return appeler_moteur(contexte.etat, contexte.moteur, methode, chemin, corps);
}

shell::CommandHandler gestionnaire_commandes(Contexte& contexte) {
    return [&contexte](shell::Invocation& appel) -> bool {
        // Exact, byte-for-byte names: "Medias_api" is not a command.
        const std::string& nom = appel.command;
        if (nom == "medias_api") {
            en_tache(contexte, appel, &executer_api);
        } else if (nom == "medias_choisir") {
            en_tache(contexte, appel, &executer_choisir);
        } else if (nom == "medias_autoriser") {
            en_tache(contexte, appel, &executer_autoriser);
        } else if (nom == "medias_manifeste") {
            en_tache(contexte, appel, &executer_manifeste);
        } else if (nom == "medias_reveler") {
            // Quick, and answered before the handler returns, on the UI thread.
            repondre(*appel.reply, executer_reveler(contexte, appel.args));
        } else {
            // An unknown name leaves the reply untouched.
            return false;
        }
        // True means the name was recognised, not that the command succeeded: a failure travels
        // through the reply.
        return true;
    };
}

}  // namespace quorel::medias
