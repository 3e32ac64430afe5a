#include "main/mise_a_jour/protocole.h"

#include "main/mise_a_jour/reconnaissance.h"
#include "main/mise_a_jour/signature.h"

namespace quorel::maj {

std::expected<Actualisateur, std::string> construire_actualisateur(const Configuration& config,
                                                                   OptionsMaj options) {
    auto reglages = lire_reglages_maj(config.updater_settings);
    if (!reglages) return std::unexpected(reglages.error());
    if (reglages->endpoints.empty())
        return std::unexpected("Aucune adresse de mise à jour n'est configurée.");
    if (auto cle = lire_cle_publique(reglages->pubkey); !cle) return std::unexpected(cle.error());
    auto courante = lire_version(config.version);
    if (!courante) return std::unexpected(courante.error());
    auto mode = lire_mode(reglages->install_mode);
    if (!mode) return std::unexpected(mode.error());
    Actualisateur a{
        .reglages = std::move(*reglages),
        .nom_application = config.product_name,
        .version_courante = config.version,
        .courante = std::move(*courante),
        .mode = *mode,
        .plateforme = options.plateforme,
        .http = {},
        .options = std::move(options),
    };
    a.http.agent = agent_utilisateur(config.version);
    a.http.autorites = a.options.autorites;
    a.http.http_permis = a.reglages.insecure_transport;
    a.http.certificats_invalides = a.reglages.accept_invalid_certificates;
    a.http.noms_invalides = a.reglages.accept_invalid_hostnames;
    a.http.arret = a.options.arret;
    return a;
}

std::expected<std::optional<MiseAJour>, std::string> verifier(const Actualisateur& a) {
    auto manifeste = chercher_manifeste(
        a.reglages.endpoints, a.version_courante, a.plateforme, a.http.http_permis,
        [&](const std::string& adresse) { return obtenir(adresse, "application/json", a.http); });
    if (!manifeste) return std::unexpected(manifeste.error());
    if (!*manifeste) return std::nullopt;
    const Manifeste& m = **manifeste;
    if (!est_mise_a_jour(m.version, a.courante, a.reglages.allow_downgrades)) return std::nullopt;
    auto entree = entree_plateforme(m, a.plateforme);
    if (!entree) return std::unexpected(entree.error());
    return MiseAJour{
        .version = m.version_texte,
        .version_courante = a.version_courante,
        .notes = m.notes,
        .pub_date = m.pub_date,
        .url = entree->url,
        .signature = entree->signature,
        .manifeste = m.brut,
    };
}

std::expected<void, std::string> telecharger_et_installer(const Actualisateur& a,
                                                          const MiseAJour& maj) {
    if (auto ok = verifier_adresse(maj.url, a.http.http_permis); !ok) return ok;
    auto reponse = obtenir(maj.url, "application/octet-stream", a.http);
    if (!reponse) return std::unexpected(reponse.error());
    if (reponse->statut < 200 || reponse->statut > 299)
        return std::unexpected("Le téléchargement de la mise à jour a échoué (HTTP " +
                               std::to_string(reponse->statut) + ").");
    if (auto ok = verifier_telechargement(reponse->corps, a.reglages.pubkey, maj.signature,
                                          maj.version, a.reglages.require_signed_version);
        !ok)
        return ok;
    auto installateur = reconnaitre(reponse->corps, systeme_courant());
    if (!installateur) return std::unexpected(installateur.error());
    ContexteInstallation contexte{
        .nom_application = a.nom_application,
        .version = maj.version,
        .arguments = a.options.arguments,
        .mode = a.mode,
        .arguments_installateur = a.reglages.installer_args,
        .relancer = true,
        .avant_sortie = a.options.avant_sortie,
        .dossier_temporaire = a.options.dossier_temporaire,
    };
#ifdef _WIN32
    return installer_windows(contexte, installateur->genre, installateur->octets);
#else
    // The application goes on running until the user restarts it, so the
    // before-exit clean-up has no place here.
    return installer_paquet_debian(contexte, installateur->octets, a.options.installation);
#endif
}

}  // namespace quorel::maj
