#include "navigation_medias.h"

#include "shell/url.h"

namespace quorel::medias {

shell::NavigationPolicy navigation_medias(const shell::NavigationRequest& navigation,
                                          std::uint16_t port) {
    using shell::NavigationPolicy;
    if (navigation.new_window) return NavigationPolicy::open_outside;
    // A frame loads what it likes; the page is judged once it is known.
    if (!navigation.top_level) return NavigationPolicy::allow;
    auto cible = shell::parse_url(navigation.url);
    const bool moteur = cible && cible->host == "127.0.0.1" && cible->port == port;
    return moteur ? NavigationPolicy::allow : NavigationPolicy::refuse;
}

}  // namespace quorel::medias
