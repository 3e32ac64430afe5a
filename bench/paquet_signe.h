#pragma once
// What the update benchmarks share: a 256 MiB file of random bytes in a
// fresh folder, signed by the minisign tool with a key made for the run.
#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorel::bench {

inline bool executer(const std::string& commande) {
    int statut = std::system(commande.c_str());
    return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

inline std::string lire(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string base64(const std::string& octets) {
    std::string s(sodium_base64_ENCODED_LEN(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), reinterpret_cast<const unsigned char*>(octets.data()),
                      octets.size(), sodium_base64_VARIANT_ORIGINAL);
    s.resize(s.size() - 1);
    return s;
}

// A path quoted for the shell, with a space after it.
// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on
// "literal" + std::string&&.
inline std::string cite(const std::filesystem::path& p) {
    std::string s = "'";
    s += p.string();
    s += "' ";
    return s;
}

struct PaquetSigne {
    std::filesystem::path dossier;  // cle.pub, cle.key, sig and the file
    std::filesystem::path fichier;
    std::string cle;        // base64 of cle.pub, as the configuration holds it
    std::string signature;  // base64 of the prehashed signature, trusted comment version:0.2.5
};

// `nom` in a new folder under the temporary directory; nullopt when minisign
// is missing.
inline std::optional<PaquetSigne> paquet_signe(const std::string& nom) {
    if (sodium_init() < 0) return std::nullopt;
    std::string modele = (std::filesystem::temp_directory_path() / "quorel-bench-XXXXXX").string();
    if (!mkdtemp(modele.data())) return std::nullopt;
    PaquetSigne p{modele, std::filesystem::path(modele) / nom, {}, {}};
    {
        std::string bloc(1 << 20, '\0');
        randombytes_buf(bloc.data(), bloc.size());
        std::ofstream out(p.fichier, std::ios::binary);
        for (int i = 0; i < 256; ++i) {
            bloc[0] = static_cast<char>(i);
            out.write(bloc.data(), static_cast<std::streamsize>(bloc.size()));
        }
    }
    const auto& d = p.dossier;
    if (!executer("minisign -G -W -p " + cite(d / "cle.pub") + "-s " + cite(d / "cle.key") +
                  ">/dev/null") ||
        !executer("minisign -S -t version:0.2.5 -s " + cite(d / "cle.key") + "-x " +
                  cite(d / "sig") + "-m " + cite(p.fichier) + ">/dev/null"))
        return std::nullopt;
    p.cle = base64(lire(d / "cle.pub"));
    p.signature = base64(lire(d / "sig"));
    return p;
}

}  // namespace quorel::bench
