#include "support/maj_outils.h"

#include <sodium.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quorel::test {

// Gives the command's exit status, or -1 if the shell could not be started or was ended by a
// signal. The text is parsed by a shell, hence the single quotes around paths in the callers.
int executer(const std::string& commande) {
    int statut = std::system(commande.c_str());
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

std::string base64(const std::string& octets) {
    // The length includes the final NUL that sodium writes: 3 bytes need 5 characters here, cut to
    // 4 below.
    std::string s(sodium_base64_ENCODED_LEN(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), reinterpret_cast<const unsigned char*>(octets.data()),
                      octets.size(), sodium_base64_VARIANT_ORIGINAL);
    s.resize(s.size() - 1);  // the terminating NUL
    return s;
}

ClesMinisign::ClesMinisign() {
    auto d = dossier_.chemin().string();
    // -W leaves the secret key without a password, so neither this nor a later signing stops to
    // ask for one.
    if (executer("minisign -G -W -p '" + d + "/cle.pub' -s '" + d + "/cle.key' >/dev/null") != 0)
        throw std::runtime_error("minisign -G");
}

// Copies an existing pair instead of generating one, so that several objects can sign with the
// same key. Both files must be there under these names, or the copy throws.
ClesMinisign::ClesMinisign(const std::filesystem::path& dossier) {
    for (const char* nom : {"cle.pub", "cle.key"})
        std::filesystem::copy(dossier / nom, dossier_ / nom);
}

std::string ClesMinisign::publique_base64() const {
    return base64(lire_fichier(publique()));
}

// Each call reuses the files "a-signer" and "sig", so calls on one object must not overlap.
// `commentaire` is put between single quotes and cannot contain one; `legacy` adds minisign's -l
// option.
std::string ClesMinisign::signer(const std::string& contenu, const std::string& commentaire,
                                 bool legacy) const {
    auto d = dossier_.chemin().string();
    ecrire_fichier(dossier_ / "a-signer", contenu);
    std::string commande = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + d +
                           "/cle.key' -m '" + d + "/a-signer' -x '" + d + "/sig' -t '" +
                           commentaire + "' >/dev/null";
    if (executer(commande) != 0) throw std::runtime_error("minisign -S");
    return base64(lire_fichier(dossier_ / "sig"));
}

ServeurHttps::ServeurHttps() {
    certificat_ = dossier_ / "cert.pem";
    auto cle = dossier_ / "cle.pem";
    std::string commande =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        cle.string() + "' -out '" + certificat_.string() + "' 2>/dev/null";
    if (executer(commande) != 0) throw std::runtime_error("openssl req");
    serveur_ = std::make_unique<httplib::SSLServer>(certificat_.c_str(), cle.c_str());
    serveur_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard l(verrou_);
        requetes_.push_back(
            {req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
    });
}

// Binding happens on the caller's thread, so port_ is known and a taken port throws here. Port 0
// lets the system choose.
void ServeurHttps::demarrer(int port) {
    if (port == 0)
        port_ = serveur_->bind_to_any_port("127.0.0.1");
    else
        port_ = serveur_->bind_to_port("127.0.0.1", port) ? port : -1;
    if (port_ <= 0) throw std::runtime_error("bind");
    // The wait after this matters to the destructor too: httplib's stop() acts only on a running
    // server, and the join would otherwise hang.
    fil_ = std::thread([this] { serveur_->listen_after_bind(); });
    while (!serveur_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ServeurHttps::~ServeurHttps() {
    serveur_->stop();
    // Not joinable when demarrer was never called or threw before starting the thread.
    if (fil_.joinable()) fil_.join();
}

std::string ServeurHttps::adresse(const std::string& chemin) const {
    return "https://127.0.0.1:" + std::to_string(port_) + chemin;
}

std::vector<RequeteVue> ServeurHttps::requetes() const {
    std::lock_guard l(verrou_);
    return requetes_;
}

}  // namespace quorel::test

namespace quorel::test {

std::string archive_zip(const std::vector<std::pair<std::string, std::string>>& entrees) {
    DossierTemporaire dossier;
    auto chemin = dossier / "a.zip";
    int erreur = 0;
    zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erreur);
    // The last 0 of zip_source_buffer leaves the bytes with the caller and makes no copy. libzip
    // reads them at zip_close, so `entrees` must live until then.
    for (const auto& [nom, contenu] : entrees)
        zip_file_add(z, nom.c_str(), zip_source_buffer(z, contenu.data(), contenu.size(), 0), 0);
    zip_close(z);
    return lire_fichier(chemin);
}

// The version goes both into the control data and into an installed file, so the two can be
// compared after an installation.
std::string paquet_debian_essai(const std::string& version) {
    DossierTemporaire d;
    std::filesystem::create_directories(d / "pk/DEBIAN");
    std::filesystem::create_directories(d / "pk/usr/share/quorel-essai");
    ecrire_fichier(d / "pk/DEBIAN/control",
                   "Package: quorel-essai\nVersion: " + version +
                       "\nArchitecture: all\nMaintainer: Quorel <essai@quorel.invalid>\n"
                       "Description: paquet d'essai\n");
    ecrire_fichier(d / "pk/usr/share/quorel-essai/version", version + "\n");
    if (executer("dpkg-deb --root-owner-group -Zgzip --build '" + (d / "pk").string() + "' '" +
                 (d / "essai.deb").string() + "' >/dev/null") != 0)
        throw std::runtime_error("dpkg-deb --build");
    return lire_fichier(d / "essai.deb");
}

// The script logs its arguments one per line, copies the last one's file to "copie" and exits with
// `statut` whatever happened before. Called with "-i x.deb", it logs two lines and copies x.deb,
// which is still readable afterwards if the caller deletes its own.
std::filesystem::path faux_assistant(const DossierTemporaire& dossier, int statut) {
    auto script = dossier / "dpkg";
    ecrire_fichier(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dossier / "journal").string() +
                               "'\nfor a; do f=\"$a\"; done\ncp \"$f\" '" +
                               (dossier / "copie").string() + "'\nexit " + std::to_string(statut) +
                               "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}  // namespace quorel::test

namespace quorel::test {

ServeurMaj::ServeurMaj(int port) {
    // The route is set before demarrer, so the first request already finds it. A path with no
    // entry gets 404.
    https_.serveur().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard l(verrou_);
        auto it = reponses_.find(req.path);
        if (it == reponses_.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.statut;
        if (it->second.statut == 204) return;
        if (!it->second.fragmentee) return res.set_content(it->second.corps, it->second.type);
        // The provider runs after this handler has returned and released the lock, so it holds its
        // own copy of the body. A body of 10000 bytes goes out as 4096, 4096 and 1808, then done()
        // ends it; an empty one ends at once.
        res.set_chunked_content_provider(
            it->second.type,
            [corps = it->second.corps](std::size_t debut, httplib::DataSink& sortie) {
                if (debut < corps.size())
                    sortie.write(corps.data() + debut,
                                 std::min<std::size_t>(corps.size() - debut, 4096));
                else
                    sortie.done();
                return true;
            });
    });
    https_.demarrer(port);
}

// Replaces an earlier answer for the same path; requests handled from then on see the new one.
void ServeurMaj::repondre(const std::string& chemin, Reponse reponse) {
    std::lock_guard l(verrou_);
    reponses_[chemin] = std::move(reponse);
}

// Builds the JSON by hand, without escaping, so `cle` and the paths must hold no quotes or
// backslashes. `extra` follows a closed object directly and must be empty or start with a comma,
// as in ,"a":1.
std::string ServeurMaj::reglages(const std::vector<std::string>& chemins, const std::string& cle,
                                 const std::string& extra) const {
    std::string points;
    for (const auto& c : chemins) points += (points.empty() ? "\"" : ",\"") + adresse(c) + "\"";
    return "{\"endpoints\":[" + points + "],\"pubkey\":\"" + cle +
           "\",\"windows\":{\"installMode\":\"passive\"}" + extra + "}";
}

}  // namespace quorel::test
