#include "asset_server.h"

#include <fcntl.h>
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
#include <thread>

#include "asset_path.h"
#include "byte_range.h"
#include "peer_owner.h"
#include "tls_certificate.h"

namespace quorel::shell {

namespace {

constexpr const char* ECHEC_DEMARRAGE = "Le service des fichiers locaux n’a pas pu démarrer.";
constexpr const char* REFUS_RELATIF = "Dossier de sortie refusé : le chemin doit être absolu.";

// Large enough for the TLS layer to fill its records, small enough that a
// dozen parallel video streams stay well under a few MiB.
constexpr std::size_t MORCEAU = 256 * 1024;
constexpr int TAMPON_ENVOI = 4 << 20;
// Each connection holds a worker from its handshake to its close, so the
// web engine's parallel loads (images of a grid, a video's ranges) and a
// few dozen idle ones of the user's own programs are all served at once.
constexpr int OUVRIERS_MAX = 128;
// What an open connection may spend doing nothing: a peer that connects and
// never completes its handshake, or a kept-alive connection left unused.
constexpr time_t DELAI_POIGNEE_S = 1;
constexpr time_t DELAI_INACTIF_S = 5;

std::string hex(const unsigned char* data, std::size_t n) {
    static const char* chiffres = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += chiffres[data[i] >> 4];
        s += chiffres[data[i] & 15];
    }
    return s;
}

// An open file that is closed when the last response using it is done.
struct Fichier {
    explicit Fichier(int f) : fd(f) {}
    ~Fichier() {
        if (fd >= 0) close(fd);
    }
    Fichier(const Fichier&) = delete;
    Fichier& operator=(const Fichier&) = delete;
    int fd;
};

// The connections' workers: GLib's pool, one thread per connection, grown as
// connections come and never beyond OUVRIERS_MAX.
class Ouvriers final : public httplib::TaskQueue {
  public:
    Ouvriers()
        : pool_(g_thread_pool_new(&Ouvriers::executer, nullptr, OUVRIERS_MAX, FALSE, nullptr)) {}
    ~Ouvriers() override { shutdown(); }
    void enqueue(std::function<void()> travail) override {
        g_thread_pool_push(pool_, new std::function<void()>(std::move(travail)), nullptr);
    }
    // Waits for the connections in hand: once the server has stopped, each
    // ends within its time-outs.
    void shutdown() override {
        if (pool_) g_thread_pool_free(pool_, FALSE, TRUE);
        pool_ = nullptr;
    }

  private:
    static void executer(gpointer travail, gpointer) {
        std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(travail));
        (*t)();
    }
    GThreadPool* pool_;
};

// Before a handshake reads a byte: a connection made by another user of the
// machine is cut. No one else has any business here (the web engine that
// loads our files runs as us), and this way another user's idle connections
// hold no worker at all.
void filtrer_pair(const SSL* ssl, int moment, int) {
    if (!(moment & SSL_CB_HANDSHAKE_START)) return;
    const int fd = SSL_get_fd(ssl);
    const auto proprietaire = loopback_peer_owner(fd);
    if (!proprietaire || *proprietaire != geteuid()) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

struct AssetServer::Impl {
    explicit Impl(AssetServer& s) : proprietaire(s) {}
    AssetServer& proprietaire;
    std::unique_ptr<httplib::SSLServer> serveur;
    std::thread boucle;
    int ecoute = -1;  // the listening socket, closed by the library once it has served
    std::mutex observateur_lock;
    std::function<void(const Access&)> observateur;

    void signaler(const Access& a) {
        std::function<void(const Access&)> o;
        {
            std::lock_guard l(observateur_lock);
            o = observateur;
        }
        if (o) o(a);
    }

    void servir(httplib::Request& req, httplib::Response& res);
};

void AssetServer::Impl::servir(httplib::Request& req, httplib::Response& res) {
    // The library would apply Range on its own, but it clamps neither end to
    // the file and so announces bytes that do not exist. Ranges are answered
    // here; its parsed copy goes.
    req.ranges.clear();
    Access acces{req.method, 0, std::nullopt};
    auto finir = [&](int status) {
        res.status = status;
        acces.status = status;
        signaler(acces);
    };

    const auto demande = asset_request_path(req.target, proprietaire.secret_);
    if (!demande) return finir(403);

    // Resolve first, then test: "..", symlinks and bind tricks all end up as
    // the real location, and nothing is opened unless that lies in scope.
    char* reel = realpath(demande->c_str(), nullptr);
    if (!reel) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            std::error_code ec;
            auto faible = std::filesystem::weakly_canonical(*demande, ec);
            return finir(!ec && proprietaire.allows(faible) ? 404 : 403);
        }
        return finir(403);
    }
    const std::filesystem::path canonique(reel);
    std::free(reel);
    if (!proprietaire.allows(canonique)) return finir(403);

    // O_NONBLOCK: a FIFO planted in a released folder must not hang a thread.
    const int fd =
        open(canonique.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return finir(errno == ENOENT ? 404 : 403);
    auto fichier = std::make_shared<Fichier>(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return finir(403);
    // A component may have been swapped for a symlink between the test and
    // the open: test what was actually opened.
    char lien[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), lien, sizeof lien - 1);
    if (n <= 0 || !proprietaire.allows(std::filesystem::path(std::string(lien, n))))
        return finir(403);

    const auto taille = static_cast<std::uint64_t>(st.st_size);
    const std::string type = content_type_for(canonique);
    res.set_header("Accept-Ranges", "bytes");
    const auto plage =
        req.has_header("Range") ? read_range(req.get_header_value("Range"), taille) : RangeAnswer{};
    if (plage.kind == RangeAnswer::Kind::unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(taille));
        return finir(416);
    }
    std::uint64_t debut = 0, longueur = taille;
    int status = 200;
    if (plage.kind == RangeAnswer::Kind::part) {
        const auto [premier, dernier] = plage.part;
        debut = premier;
        longueur = dernier - premier + 1;
        status = 206;
        acces.range = std::pair{premier, dernier};
        res.set_header("Content-Range", "bytes " + std::to_string(premier) + "-" +
                                            std::to_string(dernier) + "/" + std::to_string(taille));
    }
    if (longueur == 0) {
        res.set_content("", type);
        return finir(status);
    }
    auto tampon = std::make_shared<std::vector<char>>(MORCEAU);
    res.set_content_provider(
        longueur, type,
        [fichier, tampon, debut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t voulu = std::min(length, tampon->size());
            const ssize_t lu =
                pread(fichier->fd, tampon->data(), voulu, static_cast<off_t>(debut + offset));
            // A file that shrank mid-way ends the connection rather than
            // sending fewer bytes than announced.
            if (lu <= 0) return false;
            return sink.write(tampon->data(), static_cast<std::size_t>(lu));
        });
    finir(status);
}

std::string encode_uri_component(std::string_view text) {
    static const char* chiffres = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool garde = (c < 0x80 && std::isalnum(c)) || (c != 0 && std::strchr("-_.!~*'()", c));
        if (garde) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += chiffres[c >> 4];
            out += chiffres[c & 15];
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

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::reserve() {
    std::unique_ptr<AssetServer> s(new AssetServer());
    // The kernel's generator: the TLS library is not even loaded this early.
    unsigned char alea[32];
    if (getrandom(alea, sizeof alea, 0) != static_cast<ssize_t>(sizeof alea))
        return std::unexpected(ECHEC_DEMARRAGE);
    s->secret_ = hex(alea, sizeof alea);
    OPENSSL_cleanse(alea, sizeof alea);

    s->impl_ = std::make_unique<Impl>(*s);
    auto& srv = s->impl_->serveur;
    srv = std::make_unique<httplib::SSLServer>([](SSL_CTX& ctx) {
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_info_callback(&ctx, filtrer_pair);
        return true;
    });
    if (!srv->is_valid()) return std::unexpected(ECHEC_DEMARRAGE);

    srv->set_default_headers({
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-cache"},
    });
    srv->new_task_queue = [] { return new Ouvriers; };
    // The handshake and a request's headers arrive at once from the web
    // engine: a second is plenty, and bounds a peer that sends nothing.
    srv->set_read_timeout(DELAI_POIGNEE_S, 0);
    srv->set_keep_alive_timeout(DELAI_INACTIF_S);
    // A grid of results is hundreds of requests on a few connections.
    srv->set_keep_alive_max_count(1000);
    // Without it, the tail of each write waits for the peer's delayed ACK.
    srv->set_tcp_nodelay(true);
    // Accepted sockets inherit the listener's send buffer. The library backs
    // off for a millisecond whenever the socket is full; with a few MiB in
    // flight, the reader never runs dry in that time. (This also replaces the
    // library's default options: no SO_REUSEADDR/SO_REUSEPORT on our port.)
    int ecoute = -1;
    srv->set_socket_options([&ecoute](int sock) {
        ecoute = sock;
        int taille = TAMPON_ENVOI;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &taille, sizeof taille);
    });

    Impl* impl = s->impl_.get();
    // The request object is the server's own, not a constant: dropping its
    // parsed ranges is how this handler takes Range over (see servir).
    srv->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->servir(const_cast<httplib::Request&>(req), res);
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
            impl->servir(const_cast<httplib::Request&>(req), res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    srv->Options(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Range");
        res.set_header("Access-Control-Max-Age", "600");
        impl->signaler({req.method, res.status, std::nullopt});
    });

    int port = srv->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(ECHEC_DEMARRAGE);
    // The library listens with a queue of 5: a burst of connections (a page
    // of images, or someone's idle ones) would have the rest retry a second
    // later. Listening again only lengthens the queue.
    if (ecoute >= 0) ::listen(ecoute, SOMAXCONN);
    s->impl_->ecoute = ecoute;
    srv->set_socket_options([](int) {});
    s->port_ = static_cast<std::uint16_t>(port);
    return s;
}

std::expected<void, std::string> AssetServer::make_certificate() {
    if (certificate_) return {};
    auto certificat = make_loopback_certificate();
    if (!certificat) return std::unexpected(certificat.error());
    SSL_CTX* ctx = impl_->serveur->ssl_context();
    if (SSL_CTX_use_certificate(ctx, certificat->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, certificat->key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        return std::unexpected(ECHEC_DEMARRAGE);
    GError* erreur = nullptr;
    GTlsCertificate* gio =
        g_tls_certificate_new_from_pem(certificat->certificate_pem.c_str(), -1, &erreur);
    if (!gio) {
        g_clear_error(&erreur);
        return std::unexpected(ECHEC_DEMARRAGE);
    }
    certificate_pem_ = std::move(certificat->certificate_pem);
    certificate_ = gio;
    return {};
}

std::expected<void, std::string> AssetServer::serve() {
    if (!certificate_) return std::unexpected(ECHEC_DEMARRAGE);
    if (impl_->boucle.joinable()) return {};
    auto* srv = impl_->serveur.get();
    auto fini = std::make_shared<std::atomic<bool>>(false);
    impl_->boucle = std::thread([srv, fini] {
        srv->listen_after_bind();
        *fini = true;
    });
    // The library ignores a stop() that comes before its loop runs, and the
    // loop would then never end: return only once it runs (a matter of
    // microseconds; connections already queue on the bound socket).
    while (!srv->is_running() && !*fini)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (*fini) return std::unexpected(ECHEC_DEMARRAGE);
    return {};
}

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start() {
    auto s = reserve();
    if (!s) return s;
    if (auto c = (*s)->make_certificate(); !c) return std::unexpected(c.error());
    if (auto v = (*s)->serve(); !v) return std::unexpected(v.error());
    return s;
}

AssetServer::~AssetServer() {
    if (impl_ && impl_->serveur && impl_->boucle.joinable()) {
        impl_->serveur->stop();
        impl_->boucle.join();
    } else if (impl_ && impl_->ecoute >= 0) {
        ::close(impl_->ecoute);  // bound, never served
    }
    if (certificate_) g_object_unref(certificate_);
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

void AssetServer::observe(std::function<void(const Access&)> observer) {
    std::lock_guard l(impl_->observateur_lock);
    impl_->observateur = std::move(observer);
}

std::string AssetServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + secret_ + "/";
}

std::string AssetServer::url_for(const std::string& path) const {
    return base_url() + encode_uri_component(path);
}

std::expected<void, std::string> AssetServer::allow_directory(const std::filesystem::path& folder,
                                                              bool recursive) {
    // An empty or relative folder would release whatever the working folder
    // happens to be, or with an empty prefix the whole disk.
    if (folder.empty() || !folder.is_absolute()) return std::unexpected(REFUS_RELATIF);
    std::error_code ec;
    std::filesystem::path chemin = std::filesystem::weakly_canonical(folder, ec);
    if (ec) chemin = folder.lexically_normal();
    std::lock_guard l(folders_lock_);
    for (const auto& f : folders_)
        if (f.path == chemin && f.recursive == recursive) return {};
    folders_.push_back({std::move(chemin), recursive});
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
