#pragma once
// The update task: once per run, in the background, silent on every failure.
// When an update has been installed it asks the user whether to restart now.
#include <functional>
#include <string>

#include "configuration.h"
#include "main/mise_a_jour/protocole.h"
#include "shell/services.h"
#include "shell/tasks.h"

namespace quorel {

namespace textes_maj {
inline constexpr const char* titre = "Mise à jour de Quorel";
inline constexpr const char* redemarrer = "Redémarrer";
inline constexpr const char* plus_tard = "Plus tard";
std::string message(const std::string& version);
}  // namespace textes_maj

// Spawns the task on `taches` and returns at once; called once per run, by
// the start-up set-up. `dialogues` must outlive
// the task and its prompt; `redemarrer` is the shell's restart, called from
// the dialog's answer when the user chooses "Redémarrer".
void lancer_mise_a_jour(const Configuration& config, shell::Tasks& taches,
                        shell::Dialogs& dialogues, std::function<void()> redemarrer,
                        maj::OptionsMaj options = {});

}  // namespace quorel
