#pragma once
// The asset protocol on Linux: released files served over HTTPS on the
// loopback interface. WebKitGTK plays no <video> from a custom URI scheme, and
// an https page may not fetch plain http from 127.0.0.1, so the files go out
// over TLS with a certificate made for this run, which only the application's
// own web context is told to trust. Each URL carries a fresh random secret,
// so no other user of the machine and no page in a browser can read a
// released folder.
//
// A file is served only when the secret matches and its canonical path
// (symlinks resolved) lies within an allowed folder; anything else is 403
// (404 when the file is missing) and nothing outside is read. Responses
// stream in constant memory and honour HTTP Range.
//
// Idle or slow peers cannot stall it: a connection of another user is closed
// before its handshake, a handshake has about a second, an idle kept-alive
// connection a few seconds, and each connection has a worker of its own.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services.h"

namespace quorel::shell {

class AssetServer final : public AssetScope {
  public:
    // Draws the secret and binds 127.0.0.1 on a port chosen by the system:
    // the port and base_url() are known, nothing is served yet, and no
    // certificate exists. Well under a millisecond of the start-up's time.
    static std::expected<std::unique_ptr<AssetServer>, std::string> reserve();
    // Makes this run's certificate (certificate() is then set). Any thread;
    // a few milliseconds, the first use of the TLS library included.
    std::expected<void, std::string> make_certificate();
    // Starts serving, after make_certificate(). Connections made before
    // waited in the listening queue and are served now.
    std::expected<void, std::string> serve();
    // All three at once. The scope starts empty.
    static std::expected<std::unique_ptr<AssetServer>, std::string> start();
    ~AssetServer() override;  // stops serving and joins its threads
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // AssetScope. Refuses a folder that is not an absolute path (an empty one
    // included) with a French display text.
    std::expected<void, std::string> allow_directory(const std::filesystem::path& folder,
                                                     bool recursive) override;
    bool allows(const std::filesystem::path& canonical) const override;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>/<secret>/"
    std::string base_url() const;
    // base_url() followed by the path encoded as by encodeURIComponent.
    std::string url_for(const std::string& path) const;
    // The server's certificate, for
    // webkit_web_context_allow_tls_certificate_for_host(ctx, cert, "127.0.0.1").
    // Owned by the server: add a reference to keep it longer.
    GTlsCertificate* certificate() const { return certificate_; }
    const std::string& certificate_pem() const { return certificate_pem_; }

    // What the server answered to one request: for diagnostics and tests.
    // Carries no path. Called on the server's threads.
    struct Access {
        std::string method;
        int status = 0;
        // The byte range served, both ends included, for a 206.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    };
    void observe(std::function<void(const Access&)> observer);

    struct Impl;

  private:
    AssetServer() = default;

    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::string secret_;
    std::string certificate_pem_;
    GTlsCertificate* certificate_ = nullptr;

    struct Folder {
        std::filesystem::path path;
        bool recursive;
    };
    mutable std::mutex folders_lock_;
    std::vector<Folder> folders_;
};

// encodeURIComponent: every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX.
std::string encode_uri_component(std::string_view text);

// MIME type from the file name's extension, in any letter case.
std::string content_type_for(const std::filesystem::path& path);

}  // namespace quorel::shell
