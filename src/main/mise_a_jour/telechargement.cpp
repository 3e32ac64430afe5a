/*
 * Streams a download through a bounded queue: `recevoir` hands each piece to `pousser`, and the
 * thread running `boucle` takes it out, hashes it, writes it and gives its buffer back for reuse.
 * One mutex guards the queue, the spare buffers and both flags, and one condition variable wakes
 * either side. While that thread runs, the verification belongs to it alone, so `terminer` must
 * join it before the file is closed and the signature concluded.
 */
#include "main/mise_a_jour/telechargement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/expected.h"

namespace quorel::maj {

namespace {

const std::string kEcriture = "Le programme d'installation n'a pas pu être écrit.";

struct Descripteur {
    int fd = -1;
    ~Descripteur() {
        if (fd >= 0) ::close(fd);
    }
};

// `write` may take only part of the bytes: if 4 of 10 go out, the loop comes back with the other
// 6. An interrupted call is retried; a return of 0 counts as failure, so the loop can't spin.
bool tout_ecrire(int fd, std::string_view octets) {
    while (!octets.empty()) {
        ssize_t n = ::write(fd, octets.data(), octets.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Hashing and writing run on a thread of their own, fed through a few
// buffers: the transfer's thread only copies each piece, so the hash of one
// piece overlaps the arrival of the next. At most kEnVol pieces wait.
class Ecriture {
  public:
    Ecriture(int fd, VerificationMinisign& verification)
        : fd_(fd), verification_(verification), fil_([this] { boucle(); }) {}
    ~Ecriture() { terminer(); }
    Ecriture(const Ecriture&) = delete;
    Ecriture& operator=(const Ecriture&) = delete;

    // False once a write has failed: the transfer should stop.
    bool pousser(std::string_view morceau) {
        std::unique_lock verrou(m_);
        // A full queue blocks the transfer here; testing `echec_` too keeps it from waiting on a
        // writer that has failed.
        cv_.wait(verrou, [&] { return attente_.size() < kEnVol || echec_; });
        if (echec_) return false;
        std::string tampon;
        if (!libres_.empty()) {
            tampon = std::move(libres_.back());
            libres_.pop_back();
        }
        // The copy is needed because the piece is only a view of the caller's bytes; a recycled
        // buffer usually has the capacity already.
        tampon.assign(morceau);
        attente_.push_back(std::move(tampon));
        cv_.notify_all();
        return true;
    }

    // Waits until every piece is hashed and written; true when all was written.
    bool terminer() {
        {
            std::lock_guard verrou(m_);
            fin_ = true;
            cv_.notify_all();
        }
        // Called explicitly and again by the destructor, so the second call finds nothing to join.
        // After the join, `echec_` can be read without the lock.
        if (fil_.joinable()) fil_.join();
        return !echec_;
    }

  private:
    static constexpr std::size_t kEnVol = 8;

    void boucle() {
        std::unique_lock verrou(m_);
        while (true) {
            cv_.wait(verrou, [&] { return !attente_.empty() || fin_; });
            // `fin_` alone doesn't stop the loop: pieces still queued are handled first.
            if (attente_.empty()) return;
            std::string tampon = std::move(attente_.front());
            attente_.pop_front();
            // Hashing and writing run unlocked so that `pousser` can queue meanwhile. A single
            // consumer keeps the pieces in order for both the hash and the file.
            verrou.unlock();
            verification_.ajouter(tampon);
            bool ecrit = tout_ecrire(fd_, tampon);
            verrou.lock();
            if (!ecrit) {
                echec_ = true;
                attente_.clear();
            }
            libres_.push_back(std::move(tampon));
            cv_.notify_all();
        }
    }

    int fd_;
    VerificationMinisign& verification_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> attente_;
    std::vector<std::string> libres_;
    bool fin_ = false;
    bool echec_ = false;
    std::thread fil_;  // last: it starts once everything it uses is ready
};

}  // namespace

std::expected<void, std::string> telecharger_verifie(const std::string& adresse,
                                                     const OptionsHttp& http, std::uint64_t limite,
                                                     const std::filesystem::path& fichier,
                                                     VerificationMinisign& verification) {
    // O_EXCL makes an existing path an error, so nothing already there is overwritten.
    Descripteur sortie{
        ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (sortie.fd < 0) return std::unexpected(kEcriture);
    // Declared after `sortie`, hence destroyed first: the thread is joined before the descriptor
    // closes on every return path.
    Ecriture ecriture(sortie.fd, verification);
    auto statut = recevoir(adresse, "application/octet-stream", http, limite,
                           [&](std::string_view morceau) { return ecriture.pousser(morceau); });
    // Tested before `statut`, because a failed write also stops the transfer and the write error
    // is the one to report.
    if (!ecriture.terminer()) return std::unexpected(kEcriture);
    QUOREL_TRY(statut);
    if (*statut < 200 || *statut > 299)
        return std::unexpected("Le téléchargement de la mise à jour a échoué (HTTP " +
                               std::to_string(*statut) + ").");
    // `close` can report a late write error. The exchange leaves -1 behind so the destructor
    // doesn't close the descriptor twice.
    if (::close(std::exchange(sortie.fd, -1)) != 0) return std::unexpected(kEcriture);
    return verification.conclure(fichier);
}

}  // namespace quorel::maj
