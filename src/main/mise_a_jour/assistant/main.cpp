// The root step of an update: quorel's own helper, run by pkexec (or
// directly by the application when it already runs as root).
//
//   installer-mise-a-jour <signature> <paquet>
//
// Whoever calls it is treated as hostile: any process of the user could have
// swapped the package after the application checked it, or could call this
// helper with files of its own choosing. So it takes two absolute paths and
// nothing else (no option ever reaches dpkg), opens both with the caller's
// own rights and without following a link, reads each once from its
// descriptor into a folder that only root can write, checks the package's
// signature there against the key built into this program, and only then
// hands that very copy to dpkg.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "main/mise_a_jour/signature.h"
#include "valeurs.h"

namespace {

// Exit statuses: the application only tells 0 from the rest; these tell a
// test, or someone at a terminal, where it stopped.
enum Statut : int {
    kInstalle = 0,
    kArguments = 2,
    kLecture = 3,
    kDossier = 4,
    kSignature = 5,
    kDpkg = 6,
};

namespace textes {
constexpr const char* usage =
    "Usage : installer-mise-a-jour <signature> <paquet> (deux chemins absolus).";
constexpr const char* pas_root = "Cette étape demande les droits de l’administrateur.";
constexpr const char* appelant = "L’utilisateur qui demande l’installation est inconnu.";
constexpr const char* paquet_illisible = "Le paquet de la mise à jour est illisible.";
constexpr const char* signature_illisible = "La signature de la mise à jour est illisible.";
constexpr const char* trop_gros = "Le paquet de la mise à jour dépasse la taille permise.";
constexpr const char* dossier = "Le dossier de travail de l’installation n’a pas pu être créé.";
constexpr const char* copie = "Le paquet de la mise à jour n’a pas pu être copié.";
constexpr const char* dpkg_absent = "dpkg n’a pas pu être lancé.";
constexpr const char* dpkg_echec = "dpkg n’a pas pu installer la mise à jour.";
}  // namespace textes

// A signature file is a few hundred bytes of base64.
constexpr std::size_t kTailleSignatureMax = 4096;
// Reading and copying the package may not take longer than this: the
// caller's file could sit on a file system that never answers.
constexpr unsigned kDelaiCopieS = 600;
constexpr const char* kDossierBase = "/var/cache/quorel-mise-a-jour-XXXXXX";
constexpr const char* kCheminDpkg = "/usr/bin/dpkg";

int echouer(int statut, std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return statut;
}

struct Descripteur {
    int fd = -1;
    explicit Descripteur(int f) : fd(f) {}
    ~Descripteur() {
        if (fd >= 0) ::close(fd);
    }
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
};

// Who asked: pkexec names the user it authenticated; run directly, only root
// can have started this program.
struct Appelant {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool lire_appelant(Appelant& a) {
    const char* texte = std::getenv("PKEXEC_UID");
    if (!texte) return true;
    std::string_view v(texte);
    unsigned long uid = 0;
    auto [fin, erreur] = std::from_chars(v.data(), v.data() + v.size(), uid);
    if (erreur != std::errc() || fin != v.data() + v.size() || v.empty()) return false;
    const passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
    if (!pw) return false;
    a.uid = static_cast<uid_t>(uid);
    a.gid = pw->pw_gid;
    return true;
}

// Opens `chemin` with the caller's rights: root's would let the caller have
// this program read what it may not read itself. The last component must
// not be a link, and the file must be a regular one.
int ouvrir_en_appelant(const char* chemin, const Appelant& a) {
    ::setfsgid(a.gid);
    ::setfsuid(a.uid);
    int fd = -1;
    // setfsuid answers the former value only: ask again to know it took.
    if (static_cast<uid_t>(::setfsuid(a.uid)) == a.uid &&
        static_cast<gid_t>(::setfsgid(a.gid)) == a.gid)
        fd = ::open(chemin, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    ::setfsuid(0);
    ::setfsgid(0);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Regular files do not block; the flag only guarded the open.
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

bool tout_ecrire(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t e = ::write(fd, p, n);
        if (e < 0 && errno == EINTR) continue;
        if (e <= 0) return false;
        p += e;
        n -= static_cast<std::size_t>(e);
    }
    return true;
}

// The folder that only root can write, and what is in it, gone on every way out.
struct DossierRoot {
    std::string chemin;
    std::string paquet;
    ~DossierRoot() {
        if (!paquet.empty()) ::unlink(paquet.c_str());
        if (!chemin.empty()) ::rmdir(chemin.c_str());
    }
};

int executer_dpkg(const std::string& paquet) {
    // dpkg looks for its tools in PATH; nothing of the caller's environment
    // goes along. A downgrade is refused: an older signed package must not
    // become a way back to its flaws.
    char env_path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    char env_front[] = "DEBIAN_FRONTEND=noninteractive";
    char* envp[] = {env_path, env_front, nullptr};
    std::string copie = paquet;
    char a0[] = "dpkg", a1[] = "--refuse-downgrade", a2[] = "-i";
    char* argv[] = {a0, a1, a2, copie.data(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0) return echouer(kDpkg, textes::dpkg_absent);
    if (pid == 0) {
        int nul = ::open("/dev/null", O_RDONLY);
        if (nul >= 0) ::dup2(nul, 0);
        ::execve(kCheminDpkg, argv, envp);
        ::_exit(127);
    }
    int statut = 0;
    while (::waitpid(pid, &statut, 0) < 0)
        if (errno != EINTR) return echouer(kDpkg, textes::dpkg_absent);
    if (WIFEXITED(statut) && WEXITSTATUS(statut) == 127) return echouer(kDpkg, textes::dpkg_absent);
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) return echouer(kDpkg, textes::dpkg_echec);
    return kInstalle;
}

int installer(const char* chemin_signature, const char* chemin_paquet) {
    Appelant appelant;
    if (!lire_appelant(appelant)) return echouer(kArguments, textes::appelant);

    std::string signature;
    {
        Descripteur fd(ouvrir_en_appelant(chemin_signature, appelant));
        if (fd.fd < 0) return echouer(kLecture, textes::signature_illisible);
        char tampon[kTailleSignatureMax + 1];
        ssize_t n;
        while ((n = ::read(fd.fd, tampon, sizeof tampon)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return echouer(kLecture, textes::signature_illisible);
            signature.append(tampon, static_cast<std::size_t>(n));
            if (signature.size() > kTailleSignatureMax)
                return echouer(kLecture, textes::signature_illisible);
        }
    }
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r'))
        signature.pop_back();
    // What cannot hold whatever the package (other key, forged comment)
    // stops here, before a byte of the package is read.
    auto verification =
        quorel::maj::VerificationMinisign::preparer(quorel::valeurs::cle_publique_maj, signature);
    if (!verification) return echouer(kSignature, verification.error());

    Descripteur source(ouvrir_en_appelant(chemin_paquet, appelant));
    if (source.fd < 0) return echouer(kLecture, textes::paquet_illisible);

    DossierRoot dossier;
    std::string modele = kDossierBase;
    if (!::mkdtemp(modele.data())) return echouer(kDossier, textes::dossier);
    dossier.chemin = modele;
    struct stat st {};
    if (::lstat(dossier.chemin.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 077) != 0)
        return echouer(kDossier, textes::dossier);
    dossier.paquet = dossier.chemin + "/quorel.deb";
    {
        Descripteur copie(::open(dossier.paquet.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copie.fd < 0) return echouer(kDossier, textes::copie);
        ::alarm(kDelaiCopieS);
        static char tampon[1 << 16];
        std::uint64_t total = 0;
        ssize_t n;
        while ((n = ::read(source.fd, tampon, sizeof tampon)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return echouer(kLecture, textes::paquet_illisible);
            total += static_cast<std::uint64_t>(n);
            if (total > quorel::valeurs::taille_max_maj)
                return echouer(kLecture, textes::trop_gros);
            verification->ajouter({tampon, static_cast<std::size_t>(n)});
            if (!tout_ecrire(copie.fd, tampon, static_cast<std::size_t>(n)))
                return echouer(kDossier, textes::copie);
        }
        ::alarm(0);
        if (::close(std::exchange(copie.fd, -1)) != 0) return echouer(kDossier, textes::copie);
    }
    // The copy, not the caller's file: nothing the caller holds reaches it.
    if (auto ok = verification->conclure(std::filesystem::path(dossier.paquet)); !ok)
        return echouer(kSignature, ok.error());
    return executer_dpkg(dossier.paquet);
}

bool chemin_absolu(const char* a) {
    std::string_view v(a);
    return v.size() > 1 && v.size() < 4096 && v.front() == '/';
}

}  // namespace

int main(int argc, char** argv) {
    ::umask(077);
    // Nothing the caller left open goes any further.
    ::close_range(3, ~0U, 0);
    if (::geteuid() != 0) return echouer(kArguments, textes::pas_root);
    if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0)
        return echouer(kArguments, textes::pas_root);
    if (argc != 3 || !chemin_absolu(argv[1]) || !chemin_absolu(argv[2]))
        return echouer(kArguments, textes::usage);
    return installer(argv[1], argv[2]);
}
