#pragma once
// A complete Contexte for unit tests: a fresh Etat, the recording stand-ins
// for the shell's services, a real worker pool. The pool is destroyed first,
// so every task finishes while the rest is still alive.
#include "medias/contexte.h"
#include "support/services_factices.h"

namespace quorel::test {

struct ContexteTest {
    medias::Etat etat;
    DialoguesFactices dialogues;
    OuvreurFactice ouvreur;
    PorteeAssetsFactice portee;
    shell::Tasks taches;
    medias::Contexte contexte{etat, medias::ReglagesMoteur{}, dialogues, ouvreur, portee, taches};
};

}  // namespace quorel::test
