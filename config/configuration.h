#pragma once
// The application's one configuration. It is compiled in (see
// configuration_compilee) and handed around as a value, so that tests can run
// the very same code against another front end or another update server.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// Settings of the self-updater. Every option the updater knows is here; this
// build sets only the endpoints, the public key and the install mode.
struct ReglagesMaj {
    std::vector<std::string> endpoints;    // tried in order
    std::string pubkey;                    // base64 of the whole minisign .pub file
    std::string install_mode = "passive";  // "basicUi", "quiet" or "passive"
    std::vector<std::string> installer_args;
    bool allow_downgrades = false;
    bool require_signed_version = false;
    bool insecure_transport = false;
    bool accept_invalid_certificates = false;
    bool accept_invalid_hostnames = false;
};

struct Configuration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_url;  // the hosted application's default address, path "/"
    std::vector<std::string> icons;
    std::vector<std::string> external_binaries;
    std::vector<std::string> asset_scope;  // empty: nothing is served until a folder is released
    // The updater facility's settings as the JSON object that the build
    // writes; read (and checked) when the application is built.
    std::string updater_settings;
    // The largest update download accepted, in bytes.
    std::uint64_t update_size_limit = 1ull << 30;
};

// The configuration of this build.
Configuration configuration_compilee();

// Reads the updater facility's settings. A missing or malformed endpoint list,
// public key or install mode is an error; an empty endpoint list is not.
std::expected<ReglagesMaj, std::string> lire_reglages_maj(std::string_view json_text);

}  // namespace quorel
