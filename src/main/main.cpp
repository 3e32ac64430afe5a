// Quorel desktop. Takes no arguments: everything it needs is compiled in.
#include <cstdio>
#include <cstdlib>

#include "application_quorel.h"

int main() {
    const int code =
        quorel::lancer({.configuration = quorel::configuration_compilee(), .moteur = {}});
    // Workers may still be waiting on the network or on a dialog; the run is
    // over, so the process ends here without waiting for them.
    std::fflush(nullptr);
    std::_Exit(code);
}
