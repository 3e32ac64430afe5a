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
// (symlinks resolved) lies within an allowed folder; anything else is refused
// (see AssetRefusal) and nothing outside is read. Responses stream in
// constant memory and honour HTTP Range.
//
// Idle or slow peers cannot stall it: a connection of another user is closed
// before its handshake, a silent handshake has about a second, the handshake
// and the request head a few seconds together however slowly they trickle,
// an idle kept-alive connection a few seconds, each connection has a worker
// of its own, and one peer holds a bounded number of them
// (connection_gate.h).
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gobject.h"
#include "services.h"

namespace quorel::shell {

// Why the server could not start.
enum class AssetServerFailure {
    random_source,  // no secret could be drawn
    tls_setup,      // the TLS context could not be made
    bind,           // no loopback port could be bound
    certificate,    // the certificate could not be made or loaded
    not_ready,      // serve() before make_certificate()
    stopped,        // the serving loop ended as it started
};
// An English description, for diagnostics and test failures.
const char* describe(AssetServerFailure failure);
std::ostream& operator<<(std::ostream& out, AssetServerFailure failure);

// Why a request gets no file. Each maps to one HTTP status (http_status).
enum class AssetRefusal {
    not_addressed,        // wrong secret, malformed escape, or not an absolute path
    outside_scope,        // the canonical path lies in no allowed folder
    missing,              // in scope, but nothing there
    not_a_file,           // a folder, a FIFO, a device: nothing to stream
    range_unsatisfiable,  // a valid range past the end of the file
};
int http_status(AssetRefusal refusal);

class AssetServer final : public AssetScope {
  public:
    // Draws the secret and binds 127.0.0.1 on a port chosen by the system:
    // the port and base_url() are known, nothing is served yet, and no
    // certificate exists. Well under a millisecond of the start-up's time.
    static std::expected<std::unique_ptr<AssetServer>, AssetServerFailure> reserve();
    // Makes this run's certificate (certificate() is then set). Any thread;
    // a few milliseconds, the first use of the TLS library included.
    std::expected<void, AssetServerFailure> make_certificate();
    // Starts serving, after make_certificate(). Connections made before
    // waited in the listening queue and are served now.
    std::expected<void, AssetServerFailure> serve();
    // Calls `then` once, on the main context, when a first connection waits
    // on the reserved port and nothing serves it yet: the certificate and the
    // serving can wait until something asks for a file. Main thread.
    void when_first_connected(std::function<void()> then);
    // For a start that failed (no certificate, not trusted, not served):
    // every connection waiting in the queue, and every later one, is reset at
    // once, so that nothing waits for a server that will not come. The port
    // stays ours. Final for this server. Main thread.
    void refuse_connections();
    // All three at once. The scope starts empty.
    static std::expected<std::unique_ptr<AssetServer>, AssetServerFailure> start();
    ~AssetServer() override;  // stops serving and joins its threads
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // AssetScope. Refuses a folder that is not an absolute path (an empty one
    // included).
    std::expected<void, ScopeRefusal> allow_directory(const std::filesystem::path& folder,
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
    GTlsCertificate* certificate() const { return certificate_.get(); }
    const std::string& certificate_pem() const { return certificate_pem_; }

    // How fast a response that feeds a media element (a request whose
    // Sec-Fetch-Dest is video or audio) goes out: `burst` bytes at once, then
    // `bytes_per_second`. The web engine reads such a response as fast as it
    // comes, with nothing to hold it back, and a seek then waits until all it
    // had read ahead has passed through the page's process; at a pace above
    // what any playback needs, seeks stay quick. Other responses go out as
    // fast as the peer takes them, and so do these with a rate of 0.
    struct MediaPace {
        std::uint64_t bytes_per_second = 64ull << 20;
        std::uint64_t burst = 1ull << 20;
    };
    void pace_media(MediaPace pace);

    // What the server answered to one request: for diagnostics and tests.
    // Carries no path. Called on the server's threads.
    struct Access {
        std::string method;
        int status = 0;
        // Why no file was served, when none was.
        std::optional<AssetRefusal> refusal;
        // The byte range served, both ends included, for a 206.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    };
    void observe(std::function<void(const Access&)> observer);

    struct Impl;

  private:
    AssetServer() = default;

    std::unique_ptr<Impl> impl_;
    guint first_connection_ = 0;  // the main-context source of when_first_connected
    guint refusing_ = 0;          // the main-context source of refuse_connections
    std::uint16_t port_ = 0;
    std::string secret_;
    std::string certificate_pem_;
    GObjectPtr<GTlsCertificate> certificate_;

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
