/*
 * Parses, prints and orders semantic versions. `lire_version` peels the text from the right, build
 * metadata then pre-release, and validates each part, so a parsed `Version` holds only well-formed
 * identifiers. `comparer` relies on that: its numeric shortcut is right only because leading zeros
 * were refused at parsing.
 */
#include "main/mise_a_jour/version.h"

#include <algorithm>
#include <charconv>

namespace quorel::maj {

namespace {

bool est_chiffre(char c) {
    return c >= '0' && c <= '9';
}

bool est_identifiant(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return est_chiffre(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool est_numerique(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), est_chiffre);
}

// Empty parts are kept, and there is at least one part even for empty text: "1..2" gives "1", ""
// and "2". The identifier and number checks then refuse the empty ones, so "1.0.0-" is invalid.
std::vector<std::string_view> decouper(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto i = s.find(sep);
        parts.push_back(s.substr(0, i));
        if (i == std::string_view::npos) return parts;
        s.remove_prefix(i + 1);
    }
}

// Accepts "0" but not "01". A value past 64 bits, such as 18446744073709551616, is refused rather
// than wrapped.
bool lire_nombre(std::string_view s, std::uint64_t& n) {
    if (!est_numerique(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && fin == s.data() + s.size();
}

// Numeric identifiers carry no leading zeros, so length orders them first and
// arbitrarily long ones still compare right.
int comparer_identifiants(std::string_view a, std::string_view b) {
    bool na = est_numerique(a), nb = est_numerique(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // A numeric identifier ranks below an alphanumeric one, so "10" comes before "a"; two
    // alphanumeric ones compare by byte, which puts "RC" before "beta".
    if (na != nb) return na ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::expected<Version, std::string> lire_version(std::string_view texte) {
    auto invalide = [&] {
        return std::unexpected("Version invalide : « " + std::string(texte) + " ».");
    };
    Version v;
    std::string_view reste = texte;
    // The "+" must be cut first, since build metadata may itself contain "-". "1.2.3-rc.1+a-b"
    // gives the build "a-b", then the pre-release "rc" and "1", then the core "1.2.3".
    if (auto plus = reste.find('+'); plus != std::string_view::npos) {
        auto construction = reste.substr(plus + 1);
        for (auto id : decouper(construction, '.'))
            if (!est_identifiant(id)) return invalide();
        v.construction = construction;
        reste = reste.substr(0, plus);
    }
    if (auto tiret = reste.find('-'); tiret != std::string_view::npos) {
        for (auto id : decouper(reste.substr(tiret + 1), '.')) {
            if (!est_identifiant(id)) return invalide();
            // Leading zeros are refused only here: "-01" fails, while "-0" and the build "+001"
            // pass.
            if (est_numerique(id) && id.size() > 1 && id[0] == '0') return invalide();
            v.pre_version.emplace_back(id);
        }
        reste = reste.substr(0, tiret);
    }
    auto noyau = decouper(reste, '.');
    if (noyau.size() != 3 || !lire_nombre(noyau[0], v.majeur) || !lire_nombre(noyau[1], v.mineur) ||
        !lire_nombre(noyau[2], v.correctif))
        return invalide();
    return v;
}

std::string Version::texte() const {
    std::string s =
        std::to_string(majeur) + "." + std::to_string(mineur) + "." + std::to_string(correctif);
    for (std::size_t i = 0; i < pre_version.size(); ++i) s += (i ? "." : "-") + pre_version[i];
    if (!construction.empty()) s += "+" + construction;
    return s;
}

// The result is a view into `texte` and must not outlive it. A capital "V" stays, and
// `lire_version` then refuses it.
std::string_view sans_v(std::string_view texte) {
    while (!texte.empty() && texte.front() == 'v') texte.remove_prefix(1);
    return texte;
}

int comparer(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.majeur, b.majeur}, std::pair{a.mineur, b.mineur},
                        std::pair{a.correctif, b.correctif}})
        if (x != y) return x < y ? -1 : 1;
    // With equal cores, the side without a pre-release wins: 1.0.0 is above 1.0.0-rc.1.
    if (a.pre_version.empty() || b.pre_version.empty()) {
        if (a.pre_version.empty() == b.pre_version.empty()) return 0;
        return a.pre_version.empty() ? 1 : -1;
    }
    std::size_t n = std::min(a.pre_version.size(), b.pre_version.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = comparer_identifiants(a.pre_version[i], b.pre_version[i])) return c;
    // When all shared identifiers are equal, the longer list ranks higher: "rc" is below "rc.1".
    if (a.pre_version.size() == b.pre_version.size()) return 0;
    return a.pre_version.size() < b.pre_version.size() ? -1 : 1;
}

std::string encoder_version(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s;
    // The unsigned type matters: as negative chars, bytes from 0x80 up would pass for control
    // characters. "+" is 0x2B, so "1.2.3+7" becomes "1.2.3%2B7".
    for (unsigned char c : version) {
        if (c < 0x20 || c == 0x7f || c == '+') {
            s += '%';
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

}  // namespace quorel::maj
