#pragma once
// What the update client keeps of an answer's header lines, as the transfer
// hands them over one by one: the status and the announced size. Pure, so
// that any line a server sends can be tried on it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorel::maj {

// A Content-Length value, when it is a plain decimal number.
std::optional<std::uint64_t> lire_taille(std::string_view valeur);

bool reussi(long statut);  // a 2xx status

// Header names compare without regard to letter case.
bool egal_sans_casse(std::string_view a, std::string_view b);

struct EnTetesRecus {
    long statut = 0;  // of the answer whose headers are coming in; 0 when unreadable
    std::optional<std::uint64_t> taille;

    // Takes one header line (its line end included). A status line starts a
    // new answer: the earlier size is gone. False once a 2xx answer
    // announces more than `limite`.
    bool lire_ligne(std::string_view ligne, std::uint64_t limite);
};

}  // namespace quorel::maj
