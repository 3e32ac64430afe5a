/*
 * Answers questions about running processes by reading /proc afresh on each call. The searches by
 * parent or by text start from one pid-to-parent table, while the state and the command line of a
 * single process come from its own folder. Processes may exit between two reads, so what can no
 * longer be read is left out or comes back empty.
 */
#include "support/processus.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "support/outils.h"

namespace quorel::test {

namespace {

namespace fs = std::filesystem;

struct Stat {
    char etat = 0;
    pid_t parent = 0;
};

// The fields after the command name, which may itself hold spaces and ')'.
std::optional<Stat> lire_stat(const fs::path& dossier) {
    const std::string ligne = lire_fichier(dossier / "stat");
    // Searching from the end copes with a ')' inside the name: "42 (a) b) S 7" gives state S and
    // parent 7.
    const auto fin = ligne.rfind(')');
    if (fin == std::string::npos) return std::nullopt;
    std::istringstream reste(ligne.substr(fin + 1));
    Stat s;
    if (!(reste >> s.etat >> s.parent)) return std::nullopt;
    return s;
}

// Every process of the table and its parent.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> table;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nom = e.path().filename();
        // Only all-digit names are processes; this also keeps stoi from throwing on entries such
        // as "self".
        if (nom.empty() || nom.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto s = lire_stat(e.path())) table[std::stoi(nom)] = s->parent;
    }
    return table;
}

}  // namespace

bool vivant(pid_t pid) {
    auto s = lire_stat("/proc/" + std::to_string(pid));
    return s && s->etat != 'Z';
}

std::string ligne_de_commande(pid_t pid) {
    std::string texte = lire_fichier("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel ends each argument with a NUL; dropping the last one avoids a trailing space.
    if (!texte.empty() && texte.back() == '\0') texte.pop_back();
    std::replace(texte.begin(), texte.end(), '\0', ' ');
    return texte;
}

std::set<pid_t> enfants_de(pid_t parent) {
    std::set<pid_t> trouves;
    for (auto [pid, p] : parents())
        if (p == parent) trouves.insert(pid);
    return trouves;
}

std::set<pid_t> descendants(pid_t racine) {
    const auto table = parents();
    std::set<pid_t> tous;
    // The table is in pid order and a child may have a lower pid than its parent, so passes repeat
    // until one adds nothing. With racine 10, 30 under 10 and 20 under 30, the first pass finds
    // 30, the second 20, and the third ends the loop.
    for (bool change = true; change;) {
        change = false;
        for (auto [pid, parent] : table)
            if ((parent == racine || tous.contains(parent)) && tous.insert(pid).second)
                change = true;
    }
    return tous;
}

std::set<pid_t> processus_mentionnant(const std::string& texte) {
    std::set<pid_t> trouves;
    for (auto [pid, parent] : parents())
        if (ligne_de_commande(pid).find(texte) != std::string::npos) trouves.insert(pid);
    return trouves;
}

}  // namespace quorel::test
