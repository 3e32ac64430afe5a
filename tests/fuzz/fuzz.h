#pragma once
// What every fuzz target shares: a property that must hold (a failure is a
// finding, reported and kept like a crash), and the input cut into fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define TENIR(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "propriété violée : %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                       \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace quorel::fuzz {

inline std::string_view texte(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each "\n--\n" into at most `n` fields (the last one keeps
// the rest); missing fields are empty. Seeds stay readable this way.
inline std::vector<std::string_view> champs(std::string_view entree, std::size_t n) {
    constexpr std::string_view SEPARATEUR = "\n--\n";
    std::vector<std::string_view> out;
    while (out.size() + 1 < n) {
        const auto at = entree.find(SEPARATEUR);
        if (at == std::string_view::npos) break;
        out.push_back(entree.substr(0, at));
        entree.remove_prefix(at + SEPARATEUR.size());
    }
    out.push_back(entree);
    out.resize(n);
    return out;
}

}  // namespace quorel::fuzz
