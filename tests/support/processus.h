#pragma once
// The process table as /proc shows it, for tests that check which programs a
// run left behind or started.
#include <sys/types.h>

#include <set>
#include <string>

namespace quorel::test {

// Present and not a zombie waiting to be reaped.
bool vivant(pid_t pid);
// Its arguments separated by spaces; empty once it is gone.
std::string ligne_de_commande(pid_t pid);
// The direct children of `parent`, zombies included.
std::set<pid_t> enfants_de(pid_t parent);
// Every process below `racine`, at any depth, zombies included.
std::set<pid_t> descendants(pid_t racine);
// Every process whose command line mentions `texte` (a test's own folder).
std::set<pid_t> processus_mentionnant(const std::string& texte);

}  // namespace quorel::test
