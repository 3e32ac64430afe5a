#pragma once
// What a command body reaches through the application: the one state record,
// where the engine lives, and the shell's services.
#include "etat.h"
#include "moteur.h"
#include "shell/services.h"
#include "shell/tasks.h"

namespace quorel::medias {

struct Contexte {
    Etat& etat;
    ReglagesMoteur moteur;
    shell::Dialogs& dialogues;
    shell::Opener& ouvreur;
    shell::AssetScope& portee_assets;
    shell::Tasks& taches;
};

}  // namespace quorel::medias
