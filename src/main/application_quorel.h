#pragma once
// The desktop application, assembled: the shell, the media service and the
// update task, from one configuration value.
#include <functional>
#include <string_view>

#include "configuration.h"
#include "main/mise_a_jour/protocole.h"
#include "medias/moteur.h"
#include "shell/application.h"
#include "shell/services.h"

namespace quorel {

struct Lancement {
    Configuration configuration;
    medias::ReglagesMoteur moteur;
    // The desktop's dialogs by default. Tests put a stand-in here.
    shell::Dialogs* dialogues = nullptr;
    // How the update task reaches its server and installs (tests: a test
    // authority, a stand-in installer); the product's own by default.
    maj::OptionsMaj options_maj;
    // One application per session (the product). Test drivers that run many
    // applications side by side on one session bus turn it off.
    bool instance_unique = true;
    // Called once the shell is built, before its loop runs: lets the embedding
    // program (a test driver) reach the shell.
    std::function<void(shell::Application&)> construite;
};

// Builds the application and runs it until its last window closes, then ends
// the process with the run's exit status. Returns only when the application
// cannot start, with 101, or when it already runs in this session, with 0
// once that one was asked to present its main window.
int lancer(const Lancement& lancement);

}  // namespace quorel
