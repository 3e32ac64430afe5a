#pragma once
// The media service's one state record, created empty at start-up and shared
// by every command for the whole run. Each field has its own lock; no code
// ever holds two of them, nor one across a probe, a launch, a sleep, an HTTP
// request, a dialog or a file-manager call.
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "garde.h"
#include "shell/process.h"

namespace quorel::medias {

struct Etat {
    // Engine token last read from the engine's page; overwritten, never cleared.
    Garde<std::optional<std::string>> jeton;
    // The engine process last launched by this run. Replacing it forgets the
    // older process without terminating it (it is still reaped).
    Garde<std::optional<shell::Process>> moteur;
    // Output folders released for display and for revealing. Only grows.
    Garde<std::set<std::string>> dossiers_autorises;
    // Every path the user picked in a chooser. Only grows.
    Garde<std::set<std::string>> chemins_choisis;
    // Serialises engine starts, so that two callers that find the port silent
    // at the same moment launch one engine, not two. Held across a whole
    // start; never taken together with a field's lock.
    std::mutex demarrage;
};

}  // namespace quorel::medias
