#include "navigation_medias.h"

#include "shell/url.h"

namespace quorel::medias {

bool navigation_medias_permise(std::string_view url, std::uint16_t port) {
    auto cible = shell::parse_url(url);
    return cible && cible->host == "127.0.0.1" && cible->port == port;
}

}  // namespace quorel::medias
