/*
 * Carries a self-update from the compiled settings to a started installer. The settings are first
 * parsed into an Actualisateur, which the later calls take as const and which holds what they
 * share: endpoints, key, HTTP options and size limit. The check turns a manifest into a MiseAJour,
 * and the caller hands that record back to have it downloaded. The last call prepares the
 * signature check before fetching, then recognises the downloaded file, renames it and passes it
 * to the platform's installation step.
 */
#include "main/mise_a_jour/protocole.h"

#include "main/mise_a_jour/reconnaissance.h"
#include "main/mise_a_jour/signature.h"
#include "main/mise_a_jour/telechargement.h"
#include "shell/expected.h"

namespace quorel::maj {

std::expected<Actualisateur, std::string> construire_actualisateur(const Configuration& config,
                                                                   OptionsMaj options) {
    auto reglages = lire_reglages_maj(config.updater_settings);
    QUOREL_TRY(reglages);
    if (reglages->endpoints.empty())
        return std::unexpected("Aucune adresse de mise à jour n'est configurée.");
    // The parsed key is dropped: this call makes an unreadable key fail at construction.
    // telecharger_et_installer hands the same text to VerificationMinisign::preparer, which parses
    // it again.
    QUOREL_TRY(lire_cle_publique(reglages->pubkey));
    auto courante = lire_version(config.version);
    QUOREL_TRY(courante);
    auto mode = lire_mode(reglages->install_mode);
    QUOREL_TRY(mode);
    // Designated initialisers run in order, so plateforme is copied out of options before options
    // is moved. After this statement reglages and options are moved from, and the lines below must
    // read a.reglages and a.options.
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
    a.taille_max = config.update_size_limit;
    return a;
}

std::expected<std::optional<MiseAJour>, std::string> verifier(const Actualisateur& a) {
    auto manifeste = chercher_manifeste(
        a.reglages.endpoints, a.version_courante, a.plateforme, a.http.http_permis,
        [&](const std::string& adresse) { return obtenir(adresse, "application/json", a.http); });
    QUOREL_TRY(manifeste);
    if (!*manifeste) return std::nullopt;
    const Manifeste& m = **manifeste;
    // Asked before the platform entry is looked up, so a manifest that is no update for this
    // version gives nullopt even when it has no entry for this platform.
    if (!est_mise_a_jour(m.version, a.courante, a.reglages.allow_downgrades)) return std::nullopt;
    auto entree = entree_plateforme(m, a.plateforme);
    QUOREL_TRY(entree);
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
    // The address comes out of the manifest, not out of the configured endpoints, so it has to
    // pass the scheme rule too, under the same insecure_transport setting.
    if (auto ok = verifier_adresse(maj.url, a.http.http_permis); !ok) return ok;
    // A signature that cannot hold whatever the bytes (other key, other
    // version, forged comment) stops the update before anything is asked.
    auto verification = VerificationMinisign::preparer(
        a.reglages.pubkey, maj.signature, maj.version, a.reglages.require_signed_version);
    QUOREL_TRY(verification);
    auto dossier =
        creer_dossier_temporaire(a.options.dossier_temporaire, a.nom_application, maj.version);
    QUOREL_TRY(dossier);
    // Whatever happens from here, the folder and all it holds go, unless a
    // Windows installer was started and the process has ended.
    struct Menage {
        std::filesystem::path dossier;
        ~Menage() {
            std::error_code ec;
            std::filesystem::remove_all(dossier, ec);
        }
    } menage{*dossier};
    auto telechargement = *dossier / (a.nom_application + "-" + maj.version + "-download");
    auto recu = telecharger_verifie(maj.url, a.http, a.taille_max, telechargement, *verification);
    QUOREL_TRY(recu);
    // Reached only when telecharger_verifie has succeeded, so no archive is opened before that.
    // taille_max bounds the download and then, separately, what a ZIP entry may extract to.
    auto installateur = reconnaitre_fichier(telechargement, systeme_courant(), a.taille_max);
    QUOREL_TRY(installateur);
    auto fichier = *dossier / nom_fichier_installateur(a.nom_application, maj.version,
                                                       extension(installateur->genre));
    std::error_code ec;
    std::filesystem::rename(installateur->fichier, fichier, ec);
    if (ec) return std::unexpected("Le programme d'installation n'a pas pu être écrit.");
#ifdef _WIN32
    if (installateur->genre == Genre::Deb)
        return std::unexpected("Ce paquet Debian ne peut pas servir sur ce système.");
    std::string arguments =
        installateur->genre == Genre::Msi
            ? arguments_msi(fichier, a.mode, true, a.options.arguments, a.reglages.installer_args)
            : arguments_nsis(a.mode, true, a.options.arguments, a.reglages.installer_args);
    if (a.options.avant_sortie) a.options.avant_sortie();
    return demarrer_installateur(installateur->genre, fichier, arguments);
#else
    // The application goes on running until the user restarts it, so the
    // before-exit clean-up has no place here. The root step checks the
    // signature again on its own copy: it is handed the text, beside the file.
    auto signature = *dossier / (a.nom_application + "-" + maj.version + "-signature");
    if (auto ok = ecrire_fichier(signature, maj.signature); !ok) return ok;
    // menage is destroyed after this call returns, so the package and its signature file stay on
    // disk while the installation step runs.
    return installer_paquet_debian(fichier, signature, a.options.installation);
#endif
}

}  // namespace quorel::maj
