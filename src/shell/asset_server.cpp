#include "asset_server.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <ostream>
#include <thread>

#include "asset_path.h"
#include "byte_range.h"
#include "connection_gate.h"
#include "expected.h"
#include "tls_certificate.h"

namespace quorel::shell {

namespace {

// The certificate names the address the web engine connects to.
constexpr const char* HOST = "127.0.0.1";

// Large enough for the TLS layer to fill its records, small enough that a
// dozen parallel video streams stay well under a few MiB.
constexpr std::size_t CHUNK = 256 * 1024;
constexpr int SEND_BUFFER = 4 << 20;
// Each connection holds a worker from its handshake to its close, so the
// web engine's parallel loads (images of a grid, a video's ranges) and a
// few dozen idle ones of the user's own programs are all served at once.
constexpr int MAX_WORKERS = 128;
// What an open connection may spend doing nothing: a peer that connects and
// never completes its handshake, or a kept-alive connection left unused.
constexpr time_t HANDSHAKE_TIMEOUT_S = 1;
constexpr time_t IDLE_TIMEOUT_S = 5;
// A peer that sends a byte now and then never meets those: the handshake and
// the request head have one deadline together (the web engine needs a few
// milliseconds), and one peer holds at most a quarter of the workers.
constexpr ConnectionGate::Limits PEER_LIMITS{
    .head_deadline = std::chrono::seconds(4),
    .next_head_deadline = std::chrono::seconds(IDLE_TIMEOUT_S + 4),
    .per_peer = MAX_WORKERS / 4,
};

std::string hex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// An open file that is closed when the last response using it is done.
struct OpenFile {
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
};

// The connections' workers: GLib's pool, one thread per connection, grown as
// connections come and never beyond MAX_WORKERS. A connection's whole life
// runs on its worker; the gate hears when it ends.
class Workers final : public httplib::TaskQueue {
  public:
    explicit Workers(ConnectionGate& gate)
        : pool_(g_thread_pool_new(&Workers::run, &gate, MAX_WORKERS, FALSE, nullptr)) {}
    ~Workers() override { shutdown(); }
    void enqueue(std::function<void()> work) override {
        g_thread_pool_push(pool_, new std::function<void()>(std::move(work)), nullptr);
    }
    // Waits for the connections in hand: once the server has stopped, each
    // ends within its time-outs.
    void shutdown() override {
        if (pool_) g_thread_pool_free(pool_, FALSE, TRUE);
        pool_ = nullptr;
    }

  private:
    static void run(gpointer work, gpointer gate) {
        std::unique_ptr<std::function<void()>> w(static_cast<std::function<void()>*>(work));
        (*w)();
        static_cast<ConnectionGate*>(gate)->released();
    }
    GThreadPool* pool_;
};

// Before a handshake reads a byte: a connection made by another user of the
// machine is cut (no one else has any business here: the web engine that
// loads our files runs as us, and this way another user's idle connections
// hold no worker at all), and so is one past its peer's cap.
void admit_or_cut(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START)) return;
    auto* gate = static_cast<ConnectionGate*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const int fd = SSL_get_fd(ssl);
    if (!gate || !gate->admit(fd)) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

const char* describe(AssetServerFailure failure) {
    switch (failure) {
        case AssetServerFailure::random_source:
            return "no random secret could be drawn";
        case AssetServerFailure::tls_setup:
            return "the TLS context could not be made";
        case AssetServerFailure::bind:
            return "no loopback port could be bound";
        case AssetServerFailure::certificate:
            return "the certificate could not be made";
        case AssetServerFailure::not_ready:
            return "serving was asked before the certificate";
        case AssetServerFailure::stopped:
            return "the serving loop ended as it started";
    }
    return "unknown failure";
}

std::ostream& operator<<(std::ostream& out, AssetServerFailure failure) {
    return out << describe(failure);
}

int http_status(AssetRefusal refusal) {
    switch (refusal) {
        case AssetRefusal::missing:
            return 404;
        case AssetRefusal::range_unsatisfiable:
            return 416;
        case AssetRefusal::not_addressed:
        case AssetRefusal::outside_scope:
        case AssetRefusal::not_a_file:
            return 403;
    }
    return 403;
}

struct AssetServer::Impl {
    explicit Impl(AssetServer& s) : owner(s) {}
    AssetServer& owner;
    // Before the server: it outlives every connection.
    ConnectionGate gate{::geteuid(), PEER_LIMITS};
    std::unique_ptr<httplib::SSLServer> http;
    std::thread loop;
    int listener = -1;  // the listening socket, closed by the library once it has served
    std::mutex observer_lock;
    std::function<void(const Access&)> observer;

    void notify(const Access& a) {
        std::function<void(const Access&)> o;
        {
            std::lock_guard l(observer_lock);
            o = observer;
        }
        if (o) o(a);
    }

    void serve_request(httplib::Request& req, httplib::Response& res);

    std::atomic<std::uint64_t> pace_rate{MediaPace{}.bytes_per_second};
    std::atomic<std::uint64_t> pace_burst{MediaPace{}.burst};
};

namespace {

// A token bucket: what a response may send now, refilled with time at the
// pace's rate and never holding more than its burst.
class Pacer {
  public:
    Pacer(std::uint64_t rate, std::uint64_t burst)
        : rate_(static_cast<double>(rate)),
          burst_(static_cast<double>(burst)),
          tokens_(burst_),
          last_(std::chrono::steady_clock::now()) {}
    // The most that may go in one write.
    std::size_t largest() const { return static_cast<std::size_t>(burst_); }
    // Waits until `bytes` may be sent and takes them from the bucket.
    void take(std::size_t bytes) {
        refill();
        const double wanted = static_cast<double>(bytes);
        if (tokens_ < wanted) {
            std::this_thread::sleep_for(std::chrono::duration<double>((wanted - tokens_) / rate_));
            refill();
        }
        tokens_ -= wanted;
    }

  private:
    void refill() {
        const auto now = std::chrono::steady_clock::now();
        tokens_ =
            std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
        last_ = now;
    }
    double rate_, burst_, tokens_;
    std::chrono::steady_clock::time_point last_;
};

// The Fetch Metadata destination of a media element's loads.
bool feeds_media_element(const httplib::Request& req) {
    const auto dest = req.get_header_value("Sec-Fetch-Dest");
    return dest == "video" || dest == "audio";
}

}  // namespace

void AssetServer::Impl::serve_request(httplib::Request& req, httplib::Response& res) {
    // The library would apply Range on its own, but it clamps neither end to
    // the file and so announces bytes that do not exist. Ranges are answered
    // here; its parsed copy goes.
    req.ranges.clear();
    Access access{req.method, 0, std::nullopt, std::nullopt};
    auto finish = [&](int status) {
        res.status = status;
        access.status = status;
        notify(access);
    };
    auto refuse = [&](AssetRefusal refusal) {
        access.refusal = refusal;
        finish(http_status(refusal));
    };

    const auto requested = asset_request_path(req.target, owner.secret_);
    if (!requested) return refuse(AssetRefusal::not_addressed);

    // Resolve first, then test: "..", symlinks and bind tricks all end up as
    // the real location, and nothing is opened unless that lies in scope.
    char* real = realpath(requested->c_str(), nullptr);
    if (!real) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            std::error_code ec;
            auto weak = std::filesystem::weakly_canonical(*requested, ec);
            return refuse(!ec && owner.allows(weak) ? AssetRefusal::missing
                                                    : AssetRefusal::outside_scope);
        }
        return refuse(AssetRefusal::outside_scope);
    }
    const std::filesystem::path canonical(real);
    std::free(real);
    if (!owner.allows(canonical)) return refuse(AssetRefusal::outside_scope);

    // O_NONBLOCK: a FIFO planted in a released folder must not hang a thread.
    const int fd =
        open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return refuse(errno == ENOENT ? AssetRefusal::missing : AssetRefusal::not_a_file);
    auto file = std::make_shared<OpenFile>(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(AssetRefusal::not_a_file);
    // A component may have been swapped for a symlink between the test and
    // the open: test what was actually opened.
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0 || !owner.allows(std::filesystem::path(std::string(link, n))))
        return refuse(AssetRefusal::outside_scope);

    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string type = content_type_for(canonical);
    res.set_header("Accept-Ranges", "bytes");
    const auto range =
        req.has_header("Range") ? read_range(req.get_header_value("Range"), size) : RangeAnswer{};
    if (range.kind == RangeAnswer::Kind::unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return refuse(AssetRefusal::range_unsatisfiable);
    }
    std::uint64_t offset = 0, length = size;
    int status = 200;
    if (range.kind == RangeAnswer::Kind::part) {
        const auto [first, last] = range.part;
        offset = first;
        length = last - first + 1;
        status = 206;
        access.range = std::pair{first, last};
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(size));
    }
    if (length == 0) {
        res.set_content("", type);
        return finish(status);
    }
    auto buffer = std::make_shared<std::vector<char>>(CHUNK);
    std::shared_ptr<Pacer> pacer;
    // Read once: a pace changed meanwhile must not give this response a rate of 0.
    if (const std::uint64_t rate = pace_rate; rate > 0 && feeds_media_element(req))
        pacer = std::make_shared<Pacer>(rate, std::max<std::uint64_t>(pace_burst, 4096));
    res.set_content_provider(
        length, type,
        [file, buffer, offset, pacer](std::size_t at, std::size_t wanted, httplib::DataSink& sink) {
            std::size_t chunk = std::min(wanted, buffer->size());
            if (pacer) {
                chunk = std::min(chunk, pacer->largest());
                pacer->take(chunk);
            }
            const ssize_t got =
                pread(file->fd, buffer->data(), chunk, static_cast<off_t>(offset + at));
            // A file that shrank mid-way ends the connection rather than
            // sending fewer bytes than announced.
            if (got <= 0) return false;
            return sink.write(buffer->data(), static_cast<std::size_t>(got));
        });
    finish(status);
}

std::string encode_uri_component(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool kept = (c < 0x80 && std::isalnum(c)) || (c != 0 && std::strchr("-_.!~*'()", c));
        if (kept) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string content_type_for(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, const char*> types[] = {
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".avif", "image/avif"},
        {".heic", "image/heic"},
        {".heif", "image/heif"},
        {".svg", "image/svg+xml"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".m4a", "audio/mp4"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".zip", "application/zip"},
    };
    for (const auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

std::expected<std::unique_ptr<AssetServer>, AssetServerFailure> AssetServer::reserve() {
    std::unique_ptr<AssetServer> s(new AssetServer());
    // The kernel's generator: the TLS library is not even loaded this early.
    unsigned char random[32];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return std::unexpected(AssetServerFailure::random_source);
    s->secret_ = hex(random, sizeof random);
    OPENSSL_cleanse(random, sizeof random);

    s->impl_ = std::make_unique<Impl>(*s);
    Impl* impl = s->impl_.get();
    auto& srv = impl->http;
    srv = std::make_unique<httplib::SSLServer>([impl](SSL_CTX& ctx) {
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_app_data(&ctx, &impl->gate);
        SSL_CTX_set_info_callback(&ctx, admit_or_cut);
        return true;
    });
    if (!srv->is_valid()) return std::unexpected(AssetServerFailure::tls_setup);

    srv->set_default_headers({
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-cache"},
    });
    srv->new_task_queue = [impl] { return new Workers(impl->gate); };
    // The handshake and a request's headers arrive at once from the web
    // engine: a second is plenty, and bounds a peer that sends nothing.
    srv->set_read_timeout(HANDSHAKE_TIMEOUT_S, 0);
    srv->set_keep_alive_timeout(IDLE_TIMEOUT_S);
    // A grid of results is hundreds of requests on a few connections.
    srv->set_keep_alive_max_count(1000);
    // Without it, the tail of each write waits for the peer's delayed ACK.
    srv->set_tcp_nodelay(true);
    // Accepted sockets inherit the listener's send buffer. The library backs
    // off for a millisecond whenever the socket is full; with a few MiB in
    // flight, the reader never runs dry in that time. (This also replaces the
    // library's default options: no SO_REUSEADDR/SO_REUSEPORT on our port.)
    int listener = -1;
    srv->set_socket_options([&listener](int sock) {
        listener = sock;
        int size = SEND_BUFFER;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    });

    // A head has arrived. No request here has a body: one that announces
    // some is answered at once and its connection ends, the body unread.
    srv->set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        impl->gate.head_received();
        if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS")
            return httplib::Server::HandlerResponse::Unhandled;
        impl->gate.end_after_response();
        res.status = 405;
        res.set_header("Allow", "GET, HEAD, OPTIONS");
        impl->notify({req.method, res.status, std::nullopt, std::nullopt});
        return httplib::Server::HandlerResponse::Handled;
    });
    // Called once a response has gone out, whatever it was.
    srv->set_logger(
        [impl](const httplib::Request&, const httplib::Response&) { impl->gate.response_sent(); });
    // The request object is the server's own, not a constant: dropping its
    // parsed ranges is how this handler takes Range over (see serve_request).
    srv->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->serve_request(const_cast<httplib::Request&>(req), res);
    });
    // The library answers 416 by itself to any Range header it cannot read,
    // before a handler runs: an invalid range or another unit, which HTTP
    // says to ignore. Its bare 416 (ours always carries Content-Range) is
    // taken back here and the request served as any other.
    srv->set_error_handler(httplib::Server::HandlerWithResponse(
        [impl](const httplib::Request& req, httplib::Response& res) {
            if (res.status != 416 || res.has_header("Content-Range") ||
                (req.method != "GET" && req.method != "HEAD"))
                return httplib::Server::HandlerResponse::Unhandled;
            impl->gate.head_received();
            impl->serve_request(const_cast<httplib::Request&>(req), res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    srv->Options(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Range");
        res.set_header("Access-Control-Max-Age", "600");
        impl->notify({req.method, res.status, std::nullopt, std::nullopt});
    });

    int port = srv->bind_to_any_port(HOST);
    if (port <= 0) return std::unexpected(AssetServerFailure::bind);
    // The library listens with a queue of 5: a burst of connections (a page
    // of images, or someone's idle ones) would have the rest retry a second
    // later. Listening again only lengthens the queue.
    if (listener >= 0) ::listen(listener, SOMAXCONN);
    s->impl_->listener = listener;
    srv->set_socket_options([](int) {});
    s->port_ = static_cast<std::uint16_t>(port);
    return s;
}

std::expected<void, AssetServerFailure> AssetServer::make_certificate() {
    if (certificate_) return {};
    auto made = make_self_signed_certificate(HOST);
    if (!made) return std::unexpected(AssetServerFailure::certificate);
    SSL_CTX* ctx = impl_->http->ssl_context();
    if (SSL_CTX_use_certificate(ctx, made->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, made->key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return std::unexpected(AssetServerFailure::certificate);
    GErrorPtr error;
    GObjectPtr<GTlsCertificate> gio(
        g_tls_certificate_new_from_pem(made->certificate_pem.c_str(), -1, out_ptr(error)));
    if (!gio) return std::unexpected(AssetServerFailure::certificate);
    certificate_pem_ = std::move(made->certificate_pem);
    certificate_ = std::move(gio);
    return {};
}

std::expected<void, AssetServerFailure> AssetServer::serve() {
    if (!certificate_ || refusing_) return std::unexpected(AssetServerFailure::not_ready);
    if (impl_->loop.joinable()) return {};
    auto* srv = impl_->http.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl_->loop = std::thread([srv, ended] {
        srv->listen_after_bind();
        *ended = true;
    });
    // The library ignores a stop() that comes before its loop runs, and the
    // loop would then never end: return only once it runs (a matter of
    // microseconds; connections already queue on the bound socket).
    while (!srv->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (*ended) return std::unexpected(AssetServerFailure::stopped);
    return {};
}

std::expected<std::unique_ptr<AssetServer>, AssetServerFailure> AssetServer::start() {
    auto s = reserve();
    if (!s) return s;
    QUOREL_TRY((*s)->make_certificate());
    QUOREL_TRY((*s)->serve());
    return s;
}

void AssetServer::when_first_connected(std::function<void()> then) {
    if (first_connection_) g_source_remove(first_connection_);
    first_connection_ = 0;
    if (impl_->listener < 0 || impl_->loop.joinable()) return;
    struct Waiting {
        AssetServer* server;
        std::function<void()> then;
    };
    first_connection_ = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, impl_->listener, G_IO_IN,
        [](gint, GIOCondition, gpointer data) {
            auto* waiting = static_cast<Waiting*>(data);
            waiting->server->first_connection_ = 0;
            // Taken out first: the call may replace or end this source.
            auto then = std::move(waiting->then);
            then();
            return G_SOURCE_REMOVE;
        },
        new Waiting{this, std::move(then)},
        [](gpointer data) { delete static_cast<Waiting*>(data); });
}

void AssetServer::refuse_connections() {
    if (first_connection_) g_source_remove(first_connection_);
    first_connection_ = 0;
    if (refusing_ || impl_->listener < 0 || impl_->loop.joinable()) return;
    ::fcntl(impl_->listener, F_SETFL, ::fcntl(impl_->listener, F_GETFL) | O_NONBLOCK);
    refusing_ = g_unix_fd_add(
        impl_->listener, G_IO_IN,
        [](gint listener, GIOCondition, gpointer) -> gboolean {
            // A reset, not a close: the peer's request fails now rather than
            // after a time-out of its own.
            for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                const linger reset{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(c);
            }
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

AssetServer::~AssetServer() {
    if (first_connection_) g_source_remove(first_connection_);
    if (refusing_) g_source_remove(refusing_);
    if (impl_ && impl_->http && impl_->loop.joinable()) {
        impl_->http->stop();
        impl_->loop.join();
    } else if (impl_ && impl_->listener >= 0) {
        ::close(impl_->listener);  // bound, never served
    }
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

void AssetServer::pace_media(MediaPace pace) {
    impl_->pace_rate = pace.bytes_per_second;
    impl_->pace_burst = pace.burst;
}

void AssetServer::observe(std::function<void(const Access&)> observer) {
    std::lock_guard l(impl_->observer_lock);
    impl_->observer = std::move(observer);
}

std::string AssetServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + secret_ + "/";
}

std::string AssetServer::url_for(const std::string& path) const {
    return base_url() + encode_uri_component(path);
}

std::expected<void, ScopeRefusal> AssetServer::allow_directory(const std::filesystem::path& folder,
                                                               bool recursive) {
    if (folder.empty() || !folder.is_absolute()) return std::unexpected(ScopeRefusal::not_absolute);
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(folder, ec);
    if (ec) path = folder.lexically_normal();
    std::lock_guard l(folders_lock_);
    for (const auto& f : folders_)
        if (f.path == path && f.recursive == recursive) return {};
    folders_.push_back({std::move(path), recursive});
    return {};
}

bool AssetServer::allows(const std::filesystem::path& canonical) const {
    std::lock_guard l(folders_lock_);
    for (const auto& f : folders_) {
        if (f.recursive ? path_within(canonical, f.path) : canonical.parent_path() == f.path)
            return true;
    }
    return false;
}

}  // namespace quorel::shell
