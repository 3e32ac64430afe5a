// The updater's download of a 256 MiB package from a loopback HTTPS server,
// verified against a prehashed minisign signature as it arrives, beside
// `curl -o` of the same file followed by `minisign -V` on it, in the same
// run. Prints:
//   update_seconds, curl_minisign_seconds  best times, request to "verified"
//   update_ratio_vs_curl_minisign  ours over theirs
//   update_memory_growth_mib  peak resident memory growth of this process
//                             (the updater) during its download and check
// The server runs in a process of its own, so that its memory is not ours.
#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/mise_a_jour/http.h"
#include "main/mise_a_jour/signature.h"
#include "main/mise_a_jour/telechargement.h"
#include "paquet_signe.h"

namespace {

using Horloge = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quorel::bench;

// A field of /proc/self/status, in kB.
long statut_kb(const char* champ) {
    std::ifstream in("/proc/self/status");
    std::string ligne;
    while (std::getline(in, ligne))
        if (ligne.starts_with(champ)) return std::stol(ligne.substr(std::string(champ).size()));
    return -1;
}

// Serves `fichier` at /paquet.deb from a child process; its pid, the port
// written to `port`.
pid_t servir(const fs::path& dossier, const fs::path& fichier, int& port) {
    int tube[2];
    if (pipe(tube) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(tube[0]);
        auto cert = (dossier / "cert.pem").string(), cle = (dossier / "cle.pem").string();
        httplib::SSLServer serveur(cert.c_str(), cle.c_str());
        const auto taille = fs::file_size(fichier);
        int fd = open(fichier.c_str(), O_RDONLY);
        serveur.Get("/paquet.deb", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(
                taille, "application/octet-stream",
                [fd](std::size_t debut, std::size_t n, httplib::DataSink& sortie) {
                    static thread_local std::string tampon(1 << 18, '\0');
                    auto lu = pread(fd, tampon.data(), std::min(n, tampon.size()),
                                    static_cast<off_t>(debut));
                    return lu > 0 && sortie.write(tampon.data(), static_cast<std::size_t>(lu));
                });
        });
        int p = serveur.bind_to_any_port("127.0.0.1");
        if (write(tube[1], &p, sizeof p) != sizeof p) _exit(1);
        close(tube[1]);
        serveur.listen_after_bind();
        _exit(0);
    }
    close(tube[1]);
    if (read(tube[0], &port, sizeof port) != sizeof port) port = -1;
    close(tube[0]);
    return pid;
}

}  // namespace

int main() {
    auto signe = paquet_signe("paquet.deb");
    if (!signe || !executer("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                            "-nodes -days 2 -subj /CN=127.0.0.1 -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout " +
                            cite(signe->dossier / "cle.pem") + "-out " +
                            cite(signe->dossier / "cert.pem") + "2>/dev/null")) {
        std::fprintf(stderr, "minisign or openssl unavailable\n");
        return 1;
    }
    const fs::path d = signe->dossier;
    const fs::path paquet = signe->fichier;
    const std::string& cle = signe->cle;
    const std::string& signature = signe->signature;
    int port = -1;
    pid_t serveur = servir(d, paquet, port);
    if (serveur <= 0 || port <= 0) return 1;
    const std::string adresse = "https://127.0.0.1:" + std::to_string(port) + "/paquet.deb";

    quorel::maj::OptionsHttp http;
    http.agent = quorel::maj::agent_utilisateur("0.2.4");
    http.autorites = d / "cert.pem";
    const std::string curl = "curl -sf --cacert " + cite(d / "cert.pem") + "-o " +
                             cite(d / "curl.deb") + "'" + adresse + "'";
    const std::string verifier = "minisign -V -q -p " + cite(d / "cle.pub") + "-x " +
                                 cite(d / "sig") + "-m " + cite(d / "curl.deb");

    double nous = 1e9, eux = 1e9;
    long croissance_kb = 0;
    for (int essai = 0; essai < 3; ++essai) {
        fs::remove(d / "nous.deb");
        // The peak resident size starts again from what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long avant = statut_kb("VmRSS:");
        auto t0 = Horloge::now();
        auto verification =
            quorel::maj::VerificationMinisign::preparer(cle, signature, "0.2.5", false);
        bool ok = verification && quorel::maj::telecharger_verifie(adresse, http, 1ull << 30,
                                                                   d / "nous.deb", *verification);
        auto t1 = Horloge::now();
        croissance_kb = std::max(croissance_kb, statut_kb("VmHWM:") - avant);
        if (!ok) {
            std::fprintf(stderr, "our download or verification failed\n");
            return 1;
        }
        nous = std::min(nous, std::chrono::duration<double>(t1 - t0).count());

        fs::remove(d / "curl.deb");
        auto t2 = Horloge::now();
        if (!executer(curl) || !executer(verifier)) {
            std::fprintf(stderr, "curl or minisign -V failed\n");
            return 1;
        }
        eux = std::min(eux, std::chrono::duration<double>(Horloge::now() - t2).count());
    }
    kill(serveur, SIGKILL);
    waitpid(serveur, nullptr, 0);
    fs::remove_all(d);
    std::printf("update_seconds %.4f\n", nous);
    std::printf("curl_minisign_seconds %.4f\n", eux);
    std::printf("update_ratio_vs_curl_minisign %.3f\n", nous / eux);
    std::printf("update_memory_growth_mib %.1f\n", static_cast<double>(croissance_kb) / 1024.0);
    return 0;
}
