#pragma once
// Helpers for the self-update tests: an HTTPS server on loopback whose
// certificate only the test trusts, and minisign key pairs made by the
// minisign tool itself.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/outils.h"

namespace quorel::test {

// Runs `commande` through /bin/sh; its exit status (-1 when it did not end normally).
int executer(const std::string& commande);
std::string base64(const std::string& octets);

// A minisign key pair in a folder of its own.
class ClesMinisign {
  public:
    ClesMinisign();
    // The pair "cle.pub" and "cle.key" found in `dossier`.
    explicit ClesMinisign(const std::filesystem::path& dossier);
    // base64 of the whole public key file, the form the configuration holds.
    std::string publique_base64() const;
    // base64 of the signature file that `minisign -S` writes for `contenu`.
    std::string signer(const std::string& contenu, const std::string& commentaire,
                       bool legacy = false) const;
    std::filesystem::path publique() const { return dossier_ / "cle.pub"; }

  private:
    DossierTemporaire dossier_;
};

struct RequeteVue {
    std::string chemin;
    std::string accept;
    std::string agent;
};

// Routes go in through serveur() before demarrer().
class ServeurHttps {
  public:
    ServeurHttps();
    ~ServeurHttps();
    httplib::SSLServer& serveur() { return *serveur_; }
    // On `port` of 127.0.0.1; a free one when 0.
    void demarrer(int port = 0);
    std::string adresse(const std::string& chemin) const;
    const std::filesystem::path& certificat() const { return certificat_; }
    std::vector<RequeteVue> requetes() const;

  private:
    DossierTemporaire dossier_;
    std::filesystem::path certificat_;
    std::unique_ptr<httplib::SSLServer> serveur_;
    int port_ = 0;
    std::thread fil_;
    mutable std::mutex verrou_;
    std::vector<RequeteVue> requetes_;
};

}  // namespace quorel::test

namespace quorel::test {

// A ZIP archive made with libzip, entries in the order given; its bytes.
std::string archive_zip(const std::vector<std::pair<std::string, std::string>>& entrees);

// A tiny Debian package "quorel-essai" built by dpkg-deb; its bytes.
std::string paquet_debian_essai(const std::string& version = "1.0");

// A stand-in for the root install helper: records its arguments, one a line,
// in `journal`, keeps a copy of the package it was given (its last argument)
// in `copie`, and exits with `statut`.
std::filesystem::path faux_assistant(const DossierTemporaire& dossier, int statut = 0);

}  // namespace quorel::test

namespace quorel::test {

// A loopback HTTPS update server whose answers a test sets per path, and a
// configuration pointing at it with the test's key.
class ServeurMaj {
  public:
    struct Reponse {
        int statut = 200;
        std::string corps;
        std::string type = "application/json";
        // Sent in chunks, with no Content-Length: only the received size tells.
        bool fragmentee = false;
    };
    explicit ServeurMaj(int port = 0);
    void repondre(const std::string& chemin, Reponse reponse);
    std::string adresse(const std::string& chemin) const { return https_.adresse(chemin); }
    const std::filesystem::path& certificat() const { return https_.certificat(); }
    std::vector<RequeteVue> requetes() const { return https_.requetes(); }
    // A configuration of version 0.2.4 whose endpoints are these paths.
    std::string reglages(const std::vector<std::string>& chemins, const std::string& cle,
                         const std::string& extra = "") const;

  private:
    mutable std::mutex verrou_;
    std::map<std::string, Reponse> reponses_;
    ServeurHttps https_;
};

}  // namespace quorel::test
