#pragma once
// A TCP listener on 127.0.0.1 owned by another local user (uid 65534): a
// forked child drops root's rights, then listens and counts the connections
// it accepts. The tests run as root.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quorel::test {

class EcouteurEtranger {
  public:
    // `adresse`: "127.0.0.1", "0.0.0.0" or "::"; `v6seulement` for "::" only.
    explicit EcouteurEtranger(std::uint16_t port, const std::string& adresse = "127.0.0.1",
                              bool v6seulement = false, uid_t uid = 65534);
    ~EcouteurEtranger();
    EcouteurEtranger(const EcouteurEtranger&) = delete;
    EcouteurEtranger& operator=(const EcouteurEtranger&) = delete;

    // Whether it is listening (false: the child could not bind).
    bool pret() const { return pret_; }
    // Connections accepted so far.
    int connexions();
    // Connections over which at least one byte arrived, once every accepted
    // connection has been read to its end.
    int connexions_avec_octets();

  private:
    void lire_rapports(int attente_ms);

    pid_t pid_ = -1;
    int tube_ = -1;
    bool pret_ = false;
    int connexions_ = 0;
    int connexions_finies_ = 0;
    int connexions_avec_octets_ = 0;
};

}  // namespace quorel::test
