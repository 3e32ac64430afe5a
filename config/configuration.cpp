/*
 * Builds the compiled-in configuration and reads back the updater part of it. The constants in
 * valeurs go into a Configuration value, with the updater settings serialised to JSON text in one
 * of its fields. The reader parses such text into a ReglagesMaj, checking types on the way and
 * stopping at the first problem with a message. The two sides share nothing but the JSON key
 * names, so a key renamed on one side must be renamed on the other.
 */
#include "configuration.h"

#include <nlohmann/json.hpp>

#include "valeurs.h"

namespace quorel {

Configuration configuration_compilee() {
    // The ordered variant keeps the keys in insertion order, so the dumped text follows the order
    // written here.
    nlohmann::ordered_json updater = {
        {"endpoints", nlohmann::json::array()},
        {"pubkey", valeurs::cle_publique_maj},
        {"windows", {{"installMode", valeurs::mode_installation}}},
    };
    // Empty entries are skipped. If all are empty the list stays [], which lire_reglages_maj
    // accepts.
    for (const char* endpoint : valeurs::points_maj) {
        if (*endpoint) updater["endpoints"].push_back(endpoint);
    }
    // Designated initialisers must follow the declaration order of the fields in Configuration.
    return Configuration{
        .product_name = valeurs::nom_produit,
        .version = valeurs::version,
        .identifier = valeurs::identifiant,
        .frontend_url = valeurs::adresse_frontal,
        .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"},
        .external_binaries = {"binaires/quorel-media", "binaires/quorel-ffmpeg",
                              "binaires/quorel-ffprobe"},
        .asset_scope = {},
        .updater_settings = updater.dump(),
        .update_size_limit = valeurs::taille_max_maj,
    };
}

namespace {

std::expected<std::vector<std::string>, std::string> liste_textes(const nlohmann::json& v,
                                                                  const char* cle) {
    if (!v.is_array()) return std::unexpected(std::string("updater: `") + cle + "` is not a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
        // One non-text element rejects the whole list; no partial result is returned.
        if (!e.is_string())
            return std::unexpected(std::string("updater: `") + cle + "` holds a non-text value");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::expected<bool, std::string> drapeau(const nlohmann::json& objet, const char* cle) {
    // Absent means false, but a key present with null is an error. The test must come first,
    // because operator[] on a const object requires the key to exist.
    if (!objet.contains(cle)) return false;
    if (!objet[cle].is_boolean())
        return std::unexpected(std::string("updater: `") + cle + "` is not a boolean");
    return objet[cle].get<bool>();
}

}  // namespace

std::expected<ReglagesMaj, std::string> lire_reglages_maj(std::string_view json_text) {
    // With exceptions turned off, malformed text yields a discarded value, tested next.
    auto v = nlohmann::json::parse(json_text, nullptr, false);
    if (v.is_discarded() || !v.is_object())
        return std::unexpected("updater: settings are not a JSON object");
    ReglagesMaj r;
    if (!v.contains("endpoints")) return std::unexpected("updater: missing field `endpoints`");
    auto endpoints = liste_textes(v["endpoints"], "endpoints");
    if (!endpoints) return std::unexpected(endpoints.error());
    r.endpoints = std::move(*endpoints);
    if (!v.contains("pubkey") || !v["pubkey"].is_string())
        return std::unexpected("updater: missing field `pubkey`");
    r.pubkey = v["pubkey"].get<std::string>();
    // Optional: without this object or its installMode, the default "passive" from ReglagesMaj
    // stays.
    if (v.contains("windows")) {
        const auto& w = v["windows"];
        if (!w.is_object()) return std::unexpected("updater: `windows` is not an object");
        if (w.contains("installMode")) {
            if (!w["installMode"].is_string())
                return std::unexpected("updater: `installMode` is not a text");
            r.install_mode = w["installMode"].get<std::string>();
            // The match is exact and case-sensitive: "quiet" passes, "Quiet" is refused.
            if (r.install_mode != "basicUi" && r.install_mode != "quiet" &&
                r.install_mode != "passive")
                return std::unexpected("updater: unknown install mode `" + r.install_mode + "`");
        }
        if (w.contains("installerArgs")) {
            auto args = liste_textes(w["installerArgs"], "installerArgs");
            if (!args) return std::unexpected(args.error());
            r.installer_args = std::move(*args);
        }
    }
    // Pairs each top-level JSON key with the member it fills, so a new flag needs only its field
    // and a row here.
    struct {
        const char* cle;
        bool ReglagesMaj::*champ;
    } const drapeaux[] = {
        {"allowDowngrades", &ReglagesMaj::allow_downgrades},
        {"requireSignedVersion", &ReglagesMaj::require_signed_version},
        {"insecureTransport", &ReglagesMaj::insecure_transport},
        {"acceptInvalidCertificates", &ReglagesMaj::accept_invalid_certificates},
        {"acceptInvalidHostnames", &ReglagesMaj::accept_invalid_hostnames},
    };
    for (const auto& d : drapeaux) {
        auto valeur = drapeau(v, d.cle);
        if (!valeur) return std::unexpected(valeur.error());
        // Written even when the key is absent, so a default of true in ReglagesMaj would be
        // overwritten with false.
        r.*d.champ = *valeur;
    }
    return r;
}

}  // namespace quorel
