#pragma once
// The engine's HTTP server: cpp-httplib's routing and answers, but the
// connection is ours. Its owner is asked of the kernel on the accepted socket
// before a byte is read; another user gets a fixed refusal and the door.
// Every request is then read within bounds: its head (line length, header
// count, total size), its body, and its whole time.
#include <atomic>
#include <chrono>
#include <cstddef>

#include <httplib.h>

#include "requetes.h"

namespace quorel::moteur {

struct BornesConnexion {
    BornesTete tete;
    // The raw bytes of one body, framing included (chunk sizes and such).
    std::size_t corps = TAILLE_CORPS_MAX + (64u << 10);
    // From the first byte of a request to the last of its body.
    std::chrono::milliseconds requete{10'000};
    // Between two requests of one connection.
    std::chrono::milliseconds attente{5'000};
    // One write that the peer does not take.
    std::chrono::milliseconds ecriture{5'000};
    std::size_t requetes_par_connexion = 100;
};

class ServeurMoteur : public httplib::Server {
  public:
    explicit ServeurMoteur(BornesConnexion bornes = {}) : bornes_(bornes) {}

  private:
    bool process_and_close_socket(socket_t sock) override;
    BornesConnexion bornes_;
};

// Called by a handler on the thread that serves the request: the connection
// ends after this answer, as the body of the request may still be unread.
void fermer_apres_reponse();

}  // namespace quorel::moteur
