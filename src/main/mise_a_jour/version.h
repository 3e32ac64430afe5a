#pragma once
// Semantic versions as the update server announces them, and their
// precedence: the only way the updater decides that a release is newer.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::maj {

struct Version {
    std::uint64_t majeur = 0;
    std::uint64_t mineur = 0;
    std::uint64_t correctif = 0;
    std::vector<std::string> pre_version;  // identifiers after "-", empty for a release
    std::string construction;              // after "+", ignored by precedence

    std::string texte() const;
};

// Parses strict semantic-version text (no leading "v", no leading zeros).
std::expected<Version, std::string> lire_version(std::string_view texte);

// The announced version with every leading "v" removed.
std::string_view sans_v(std::string_view texte);

// Precedence: negative, zero or positive. Build metadata is ignored and a
// pre-release ranks below its release.
int comparer(const Version& a, const Version& b);

// The running version as it is put into an endpoint address: control
// characters and "+" percent-encoded, nothing else touched.
std::string encoder_version(std::string_view version);

}  // namespace quorel::maj
