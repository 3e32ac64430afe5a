// Verification of a 256 MiB installer signed with a prehashed minisign
// signature: our check beside `minisign -V` on the same file, in the same run.
// Prints:
//   verify_ratio_vs_minisign  our verification of the bytes in memory (the
//                             updater verifies the download it holds in
//                             memory) over the tool's time
//   verify_mapped_file_ratio_vs_minisign  ours again, with the cost of mapping
//                             the file from the page cache counted in
// Each time is the best of several runs, the two sides interleaved.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "main/mise_a_jour/signature.h"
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
    const auto& fichier = paquet->fichier;
    const std::string& cle = paquet->cle;
    const std::string& signature = paquet->signature;
    const std::string outil = "minisign -V -q -p " + cite(d / "cle.pub") + "-x " + cite(d / "sig") +
                              "-m " + cite(fichier);
    lire(fichier);  // the page cache warmed for both sides

    double nous = 1e9, nous_memoire = 1e9, lui = 1e9;
    for (int essai = 0; essai < 7; ++essai) {
        // The file's bytes as the tool gets them (mapped from the page cache), then verified.
        auto t0 = Horloge::now();
        int fd = open(fichier.c_str(), O_RDONLY);
        struct stat st;
        fstat(fd, &st);
        auto taille = static_cast<std::size_t>(st.st_size);
        void* carte = mmap(nullptr, taille, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        close(fd);
        if (carte == MAP_FAILED) return 1;
        std::string_view vue(static_cast<const char*>(carte), taille);
        bool ok =
            quorel::maj::verifier_telechargement(vue, cle, signature, "0.2.5", false).has_value();
        auto t1 = Horloge::now();
        munmap(carte, taille);
        // The updater's own case: the download already in memory.
        std::string octets = lire(fichier);
        auto t2 = Horloge::now();
        ok = ok && quorel::maj::verifier_telechargement(octets, cle, signature, "0.2.5", false)
                       .has_value();
        auto t3 = Horloge::now();
        if (!ok) {
            std::fprintf(stderr, "our verification failed\n");
            return 1;
        }
        nous = std::min(nous, secondes(t1 - t0));
        nous_memoire = std::min(nous_memoire, secondes(t3 - t2));
        auto t4 = Horloge::now();
        if (!executer(outil)) {
            std::fprintf(stderr, "minisign -V failed\n");
            return 1;
        }
        lui = std::min(lui, secondes(Horloge::now() - t4));
    }
    std::filesystem::remove_all(d);
    std::printf("verify_seconds %.4f\n", nous_memoire);
    std::printf("minisign_verify_seconds %.4f\n", lui);
    std::printf("verify_ratio_vs_minisign %.3f\n", nous_memoire / lui);
    std::printf("verify_mapped_file_ratio_vs_minisign %.3f\n", nous / lui);
    return 0;
}
