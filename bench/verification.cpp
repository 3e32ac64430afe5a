// The updater's download of a 256 MiB installer signed with a prehashed
// minisign signature, from a local HTTP server: our streamed download and
// verification (`telecharger_verifie`, the path the updater takes: written to
// its file and hashed as it arrives) beside the same work done by the
// standard tools, `curl -o` then `minisign -V`, on the same server, in the
// same run. Prints:
//   download_verify_seconds          ours
//   curl_minisign_seconds            the tools'
//   download_verify_ratio_vs_curl_minisign  ours over theirs
// Each time is the best of several runs; the side that runs first
// alternates from one run to the next.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "main/mise_a_jour/telechargement.h"
#include "paquet_signe.h"

namespace {

using Horloge = std::chrono::steady_clock;
using namespace quorel::bench;

double secondes(Horloge::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
    auto paquet = paquet_signe("Quorel-setup.exe");
    if (!paquet) {
        std::fprintf(stderr, "minisign unavailable\n");
        return 1;
    }
    const auto& d = paquet->dossier;
    const std::string octets = lire(paquet->fichier);

    httplib::Server serveur;
    serveur.Get("/paquet", [&](const httplib::Request&, httplib::Response& r) {
        // Served from the one copy in memory, as a file server would.
        r.set_content_provider(
            octets.size(), "application/octet-stream",
            [&](std::size_t debut, std::size_t longueur, httplib::DataSink& sink) {
                return sink.write(octets.data() + debut, std::min<std::size_t>(longueur, 1 << 20));
            });
    });
    const int port = serveur.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "no loopback port\n");
        return 1;
    }
    std::thread fil([&] { serveur.listen_after_bind(); });
    const std::string adresse = "http://127.0.0.1:" + std::to_string(port) + "/paquet";
    const std::string outils = "curl -sf -o " + cite(d / "par_curl") + cite(adresse) +
                               "&& minisign -V -q -p " + cite(d / "cle.pub") + "-x " +
                               cite(d / "sig") + "-m " + cite(d / "par_curl");

    quorel::maj::OptionsHttp http;
    http.agent = quorel::maj::agent_utilisateur("0.2.4");
    http.http_permis = true;  // a loopback server of this run
    auto nous_une_fois = [&]() -> bool {
        std::filesystem::remove(d / "par_nous");
        auto verification = quorel::maj::VerificationMinisign::preparer(
            paquet->cle, paquet->signature, "0.2.5", false);
        if (!verification) return false;
        return quorel::maj::telecharger_verifie(adresse, http, std::uint64_t{1} << 30,
                                                d / "par_nous", *verification)
            .has_value();
    };

    double nous = 1e9, eux = 1e9;
    bool ok = true;
    for (int essai = 0; essai < 6 && ok; ++essai) {
        for (int cote = 0; cote < 2 && ok; ++cote) {
            const bool le_notre = (essai + cote) % 2 == 0;
            std::filesystem::remove(d / "par_curl");
            const auto t0 = Horloge::now();
            ok = le_notre ? nous_une_fois() : executer(outils);
            const double t = secondes(Horloge::now() - t0);
            if (!ok)
                std::fprintf(stderr, "%s failed\n",
                             le_notre ? "our download and verification" : "curl or minisign -V");
            (le_notre ? nous : eux) = std::min(le_notre ? nous : eux, t);
        }
    }
    // Both sides wrote the whole file.
    ok = ok && lire(d / "par_nous") == octets && lire(d / "par_curl") == octets;
    serveur.stop();
    fil.join();
    std::filesystem::remove_all(d);
    if (!ok) return 1;
    std::printf("download_verify_seconds %.4f\n", nous);
    std::printf("curl_minisign_seconds %.4f\n", eux);
    std::printf("download_verify_ratio_vs_curl_minisign %.3f\n", nous / eux);
    return 0;
}
