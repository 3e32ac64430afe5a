#pragma once
// The process tree under a process, read from /proc: for the benchmarks that
// count what a window's processes hold (header-only: the bench programs and
// the bare window share no library).
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quorel::bench {

// `racine` and every process descended from it.
inline std::set<pid_t> arbre(pid_t racine) {
    std::map<pid_t, pid_t> parents;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat(e.path() / "stat");
        const std::string s((std::istreambuf_iterator<char>(stat)), {});
        const auto fin = s.rfind(')');
        if (fin == std::string::npos) continue;
        std::istringstream reste(s.substr(fin + 2));
        char etat;
        pid_t ppid;
        reste >> etat >> ppid;
        parents[pid] = ppid;
    }
    std::set<pid_t> tous{racine};
    for (bool change = true; change;) {
        change = false;
        for (const auto& [pid, ppid] : parents)
            if (tous.contains(ppid) && tous.insert(pid).second) change = true;
    }
    return tous;
}

}  // namespace quorel::bench
