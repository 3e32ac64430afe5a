#pragma once
// Another program that opens connections to a local port and then does
// nothing with them: no handshake, no request. Run as this user, or as
// another user of the machine (uid 65534: the tests must then run as root).
#include <sys/types.h>

#include <cstdint>

namespace quorel::test {

class ConnexionsInactives {
  public:
    // Returns once all `nombre` connections are established (or the program
    // failed: see ouvertes()).
    ConnexionsInactives(std::uint16_t port, int nombre, bool autre_utilisateur);
    ~ConnexionsInactives();  // ends the program, and so its connections
    ConnexionsInactives(const ConnexionsInactives&) = delete;
    ConnexionsInactives& operator=(const ConnexionsInactives&) = delete;

    bool ouvertes() const { return ouvertes_; }

  private:
    pid_t pid_ = -1;
    bool ouvertes_ = false;
};

// Runs a shell command as the other user (uid 65534) and answers its exit
// status; -1 when the tests do not run as root.
int en_autre_utilisateur(const char* commande);

}  // namespace quorel::test
