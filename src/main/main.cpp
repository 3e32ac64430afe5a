// Quorel desktop. Takes no arguments: everything it needs is compiled in.
#include "application_quorel.h"

int main() {
    return quorel::lancer({.configuration = quorel::configuration_compilee(), .moteur = {}});
}
