#include "outils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorel::test {

std::uint16_t port_libre() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t taille = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &taille);
    close(fd);
    return ntohs(a.sin_port);
}

DossierTemporaire::DossierTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "quorel-test-XXXXXX").string();
    if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
    chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
}

std::string lire_fichier(const std::filesystem::path& chemin) {
    std::ifstream in(chemin, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ecrire_fichier(const std::filesystem::path& chemin, const std::string& contenu) {
    std::ofstream out(chemin, std::ios::binary | std::ios::trunc);
    out << contenu;
}

}  // namespace quorel::test
