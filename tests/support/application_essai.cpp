/*
 * Starts the test application as a child process with its own configuration folders, talks to it
 * over pipes, and checks how it ended. The constructor prepares the folders and environment,
 * forks, and starts a reader thread that cuts the child's output into lines. Commands go out on
 * the child's standard input, and the waiting calls pick their answers out of that shared list of
 * lines, under one mutex. The destructor closes the windows, waits for the process, stops the
 * thread, then turns an unexpected status or a sanitizer report into a test failure.
 */
#include "application_essai.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

extern char** environ;

namespace quorel::test {

namespace {

// A default browser for http and https that records what it is given.
void installer_navigateur(const std::filesystem::path& racine) {
    // These two folders must stay the ones the constructor names in XDG_CONFIG_HOME and
    // XDG_DATA_HOME, or the desktop lookup would miss this browser.
    auto config = racine / "config";
    auto apps = racine / "data" / "applications";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(apps);
    auto script = racine / "navigateur.sh";
    // Appends one address per line, the format navigateur() splits again.
    ecrire_fichier(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                               (racine / "navigateur.log").string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ecrire_fichier(
        apps / "navigateur-essai.desktop",
        "[Desktop Entry]\nType=Application\nName=Navigateur d'essai\nExec=" + script.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            "NoDisplay=true\n");
    ecrire_fichier(config / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=navigateur-essai.desktop\n"
                   "x-scheme-handler/https=navigateur-essai.desktop\n");
}

}  // namespace

ApplicationEssai::ApplicationEssai(std::map<std::string, std::string> options,
                                   std::map<std::string, std::string> env, bool ecran_propre) {
    installer_navigateur(dossier());
    // emplace keeps a value the caller already gave, so a test can override any of these defaults.
    env.emplace("XDG_CONFIG_HOME", (dossier() / "config").string());
    env.emplace("XDG_DATA_HOME", (dossier() / "data").string());
    env.emplace("XDG_DATA_DIRS", (dossier() / "data").string() + ":/usr/share");
    // Under AddressSanitizer the application checks its leaks before it
    // ends. The leaks suppressions name the libraries' set-up by function;
    // the web engine and GLib have no frame pointers, so only the slow
    // unwinder carries a stack past their allocator to the function that
    // names it (with the fast one, the JavaScript engine's start-up blocks
    // are reported with two frames and no name).
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        env.emplace("ASAN_OPTIONS", std::string(asan) + ":fast_unwind_on_malloc=0");

    std::vector<std::string> args;
    if (ecran_propre)
        args = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp"};
    args.push_back(QUOREL_FIXTURES_DIR "/quorel-essai");
    // Each option goes out as two arguments, name then value, in the map's sorted order.
    for (auto& [k, v] : options) {
        args.push_back(k);
        args.push_back(v);
    }
    std::vector<std::string> envs;
    // An inherited variable is dropped when env names it, so the child never sees two values for
    // one name. An empty value in env removes the variable: {"LANG", ""} starts the child without
    // LANG.
    for (char** e = environ; *e; ++e) {
        std::string entree = *e;
        if (!env.contains(entree.substr(0, entree.find('=')))) envs.push_back(entree);
    }
    for (auto& [k, v] : env)
        if (!v.empty()) envs.push_back(k + "=" + v);

    int vers_enfant[2], depuis_enfant[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile, where a stray copy
    // would hold back end of file. The copies dup2 makes on 0 and 1 lose the flag, so the child
    // keeps those.
    if (pipe2(vers_enfant, O_CLOEXEC) != 0 || pipe2(depuis_enfant, O_CLOEXEC) != 0) std::abort();
    auto erreurs = (dossier() / "stderr").string();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(vers_enfant[0], 0);
        dup2(depuis_enfant[1], 1);
        int e = open(erreurs.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, 2);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : envs) envp.push_back(v.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. _exit skips the exit handlers copied from the test
        // process; 127 then shows up as the status.
        _exit(127);
    }
    // The parent drops the child's ends: while it held the writing end of the output pipe, the
    // reader would never see end of file.
    close(vers_enfant[0]);
    close(depuis_enfant[1]);
    entree_ = vers_enfant[1];
    sortie_ = depuis_enfant[0];
    lecteur_ = std::thread([this] { lire_sortie(); });
}

ApplicationEssai::~ApplicationEssai() {
    // Closed the way a user closes it, so that the engine it launched ends
    // with it and the sanitizers' exit checks (LeakSanitizer's among them)
    // run; a kill would skip them. A slow end under a sanitizer is awaited.
    bool tue = false;
    // The optional is tested, not the status, so an exit with 0 counts as ended. A zero delay
    // still makes one check.
    if (!attendre_fin(std::chrono::milliseconds(0))) {
        envoyer("fermer medias");
        envoyer("fermer main");
        if (!attendre_fin(std::chrono::seconds(60))) {
            tue = true;
            kill(pid_, SIGKILL);
            attendre_fin(std::chrono::seconds(10));
        }
    }
    close(entree_);
    // Programs it started may still hold its output open: stop reading.
    arret_ = true;
    if (lecteur_.joinable()) lecteur_.join();
    // Only after the join, since the reader thread polls this descriptor until it stops.
    close(sortie_);
    const std::string sortie_erreur = erreurs();
    if (tue)
        ADD_FAILURE() << "the application did not end within 60 s of its windows being closed\n"
                      << sortie_erreur;
    else if (statut_ != statut_attendu_)
        ADD_FAILURE() << "the application ended with status " << statut_.value_or(-1) << ", not "
                      << statut_attendu_ << "\n"
                      << sortie_erreur;
    if (auto rapport = rapport_sanitizer(sortie_erreur))
        ADD_FAILURE() << "a sanitizer reported on the application:\n" << *rapport;
}

void ApplicationEssai::statut_attendu(int statut) {
    statut_attendu_ = statut;
}

void ApplicationEssai::lire_sortie() {
    std::string tampon;
    char bloc[4096];
    while (!arret_) {
        pollfd p{sortie_, POLLIN, 0};
        // The 100 ms limit lets the loop look at arret_ again even when the output is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(sortie_, bloc, sizeof bloc);
        if (n <= 0) break;
        tampon.append(bloc, static_cast<size_t>(n));
        // One read may hold several lines or part of one: after "a\nb", "a" is queued and "b"
        // waits in tampon for its line break.
        for (size_t fin; (fin = tampon.find('\n')) != std::string::npos;) {
            std::lock_guard l(m_);
            lignes_.push_back(tampon.substr(0, fin));
            tampon.erase(0, fin + 1);
            cv_.notify_all();
        }
    }
}

void ApplicationEssai::envoyer(const std::string& ligne) {
    std::string l = ligne + "\n";
    (void)!write(entree_, l.data(), l.size());
}

// Takes the oldest matching line out of the list and leaves the others for later calls, so answers
// may be awaited in another order than they came.
std::optional<std::string> ApplicationEssai::attendre_ligne(const std::string& prefixe,
                                                            std::chrono::milliseconds delai) {
    std::unique_lock l(m_);
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        for (size_t i = 0; i < lignes_.size(); ++i) {
            if (lignes_[i].starts_with(prefixe)) {
                std::string reste = lignes_[i].substr(prefixe.size());
                lignes_.erase(lignes_.begin() + static_cast<long>(i));
                return reste;
            }
        }
        // The wait releases the mutex so that the reader can add lines; each wake-up scans the
        // whole list again.
        if (cv_.wait_until(l, fin) == std::cv_status::timeout) return std::nullopt;
    }
}

std::string ApplicationEssai::fenetres() {
    envoyer("fenetres");
    return attendre_ligne("fenetres ").value_or("<rien>");
}

std::string ApplicationEssai::attendre_fenetre_medias() {
    std::string liste;
    // Up to 200 requests, 100 ms apart, so about 20 s when each is answered at once.
    for (int i = 0; i < 200 && liste.find("medias=") == std::string::npos; ++i) {
        liste = fenetres();
        if (liste.find("medias=") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return liste;
}

void ApplicationEssai::oublier(const std::string& prefixe) {
    std::lock_guard l(m_);
    std::erase_if(lignes_, [&](const std::string& ligne) { return ligne.starts_with(prefixe); });
}

// The number ties an answer to its call: one that comes after its time-out cannot pass for the
// next. The space after it keeps "js 1 " from matching "js 12 ".
std::string ApplicationEssai::js(const std::string& label, const std::string& corps,
                                 std::chrono::milliseconds delai) {
    std::string numero = std::to_string(++numero_js_);
    std::string une_ligne = corps;
    // A command is one line, so line breaks become spaces; a // comment in the body would
    // therefore swallow all that follows it.
    for (auto& c : une_ligne)
        if (c == '\n') c = ' ';
    envoyer("js " + numero + " " + label + " " + une_ligne);
    return attendre_ligne("js " + numero + " ", delai).value_or("<délai dépassé>");
}

std::optional<int> ApplicationEssai::attendre_fin(std::chrono::milliseconds delai) {
    // waitpid gives a child's status only once, so it is kept for later calls, the destructor's
    // included.
    if (statut_) return statut_;
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        int s = 0;
        pid_t r = waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            // A death by signal is told as shells do, 128 plus its number: SIGKILL, 9, gives 137.
            statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return statut_;
        }
        if (std::chrono::steady_clock::now() >= fin) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ApplicationEssai::erreurs() {
    return lire_fichier(dossier() / "stderr");
}

std::vector<std::string> ApplicationEssai::navigateur() {
    std::vector<std::string> urls;
    std::string tout = lire_fichier(dossier() / "navigateur.log");
    for (size_t debut = 0; debut < tout.size();) {
        size_t fin = tout.find('\n', debut);
        // A last line without its line break still counts; empty lines are skipped.
        if (fin == std::string::npos) fin = tout.size();
        if (fin > debut) urls.push_back(tout.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return urls;
}

}  // namespace quorel::test
