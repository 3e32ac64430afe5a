// The Range header against a file size.
#include <cstring>
#include <string>

#include "fuzz.h"
#include "shell/byte_range.h"

using quorel::shell::RangeAnswer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first eight bytes give the file size (small ones most often).
    if (size < 8) return 0;
    std::uint64_t taille;
    std::memcpy(&taille, data, 8);
    if (data[0] & 1) taille %= 4096;
    const auto entete = quorel::fuzz::texte(data + 8, size - 8);

    const auto r = quorel::shell::read_range(entete, taille);
    if (r.kind == RangeAnswer::Kind::part) {
        // Only bytes that exist, at least one.
        TENIR(r.part.first <= r.part.last);
        TENIR(r.part.last < taille);
        // The range as a server writes it back reads the same.
        const std::string ecrit =
            "bytes=" + std::to_string(r.part.first) + "-" + std::to_string(r.part.last);
        const auto relu = quorel::shell::read_range(ecrit, taille);
        TENIR(relu.kind == RangeAnswer::Kind::part && relu.part.first == r.part.first &&
              relu.part.last == r.part.last);
    }
    // Nothing but a byte range can be partial or unsatisfiable.
    if (r.kind != RangeAnswer::Kind::whole) {
        TENIR(entete.size() > 6 && entete.find('=') == 5);
        TENIR(entete.find_first_not_of("0123456789-, \t", 6) == std::string_view::npos);
    }
    return 0;
}
