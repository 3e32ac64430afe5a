// What the relay adds to one engine request: `appeler_moteur` GET /api/info
// against the media engine, beside a direct GET of the same address on
// one reused libcurl handle, measured turn about in the same run. The figures
// are the median and p99 of the per-pair differences.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "medias/relais.h"

namespace {

using namespace quorel::medias;
using Horloge = std::chrono::steady_clock;

constexpr int ECHAUFFEMENT = 50;
constexpr int MESURES = 2000;

std::uint16_t port_libre() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t taille = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &taille);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::size_t ecrire(char* d, std::size_t t, std::size_t n, void* cible) {
    static_cast<std::string*>(cible)->append(d, t * n);
    return t * n;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double ms(Horloge::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    const std::filesystem::path dossier = QUOREL_BIN_DIR;
    if (!std::filesystem::exists(dossier / "quorel-media")) {
        std::cerr << "bench_relais: no media engine in " << dossier << "\n";
        return 1;
    }
    Etat etat;
    ReglagesMoteur reglages;
    reglages.port = port_libre();
    reglages.dossier = dossier;

    // Starts the engine and caches the token.
    if (auto r = appeler_moteur(etat, reglages, "GET", "/api/info", std::nullopt); !r) {
        std::cerr << "bench_relais: " << r.error() << "\n";
        arreter_moteur(etat);
        return 1;
    }
    const std::string jeton = etat.jeton.avec([](const auto& j) { return j.value_or(""); });
    const std::string adresse = adresse_moteur(reglages) + "/api/info";

    CURL* direct = curl_easy_init();
    curl_slist* entetes = curl_slist_append(nullptr, ("X-Quorel-Token: " + jeton).c_str());
    std::string corps;
    curl_easy_setopt(direct, CURLOPT_URL, adresse.c_str());
    curl_easy_setopt(direct, CURLOPT_HTTPHEADER, entetes);
    curl_easy_setopt(direct, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(direct, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(direct, CURLOPT_WRITEFUNCTION, &ecrire);
    curl_easy_setopt(direct, CURLOPT_WRITEDATA, &corps);

    std::vector<double> relais, directs;
    bool echec = false;
    for (int i = 0; i < ECHAUFFEMENT + MESURES && !echec; ++i) {
        const auto t0 = Horloge::now();
        echec = !appeler_moteur(etat, reglages, "GET", "/api/info", std::nullopt).has_value();
        const auto t1 = Horloge::now();
        corps.clear();
        long statut = 0;
        echec = echec || curl_easy_perform(direct) != CURLE_OK;
        curl_easy_getinfo(direct, CURLINFO_RESPONSE_CODE, &statut);
        const auto t2 = Horloge::now();
        echec = echec || statut != 200;
        if (i >= ECHAUFFEMENT) {
            relais.push_back(ms(t1 - t0));
            directs.push_back(ms(t2 - t1));
        }
    }
    curl_slist_free_all(entetes);
    curl_easy_cleanup(direct);
    arreter_moteur(etat);
    if (echec) {
        std::cerr << "bench_relais: a request failed\n";
        return 1;
    }
    // Each relayed request is paired with the direct one right after it: the
    // figures are quantiles of those per-pair differences, so a slow moment
    // of the machine weighs on both sides of a pair rather than on one tail.
    std::vector<double> ajouts(relais.size());
    for (std::size_t i = 0; i < relais.size(); ++i) ajouts[i] = relais[i] - directs[i];
    // The references, for whoever reads the figures above.
    std::fprintf(stderr,
                 "relay median %.3f ms p99 %.3f ms, direct median %.3f ms p99 %.3f ms, over %d "
                 "pairs\n",
                 quantile(relais, 0.5), quantile(relais, 0.99), quantile(directs, 0.5),
                 quantile(directs, 0.99), MESURES);
    std::printf("relay_added_ms_median %.3f\n", quantile(ajouts, 0.5));
    std::printf("relay_added_ms_p99 %.3f\n", quantile(ajouts, 0.99));
    return 0;
}
