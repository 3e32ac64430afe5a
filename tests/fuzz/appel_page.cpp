// A page's call as the shell receives it: the text, then the access check
// and the argument object check that come before any command runs.
#include <algorithm>
#include <boost/url/parse.hpp>
#include <cassert>
#include <optional>
#include <vector>

#include "configuration.h"
#include "fuzz.h"
#include "politique_capacite.h"
#include "politique_permissions.h"
#include "shell/invocation.h"
#include "shell/policy.h"

namespace {

using quorel::shell::Json;

const quorel::shell::Policy& politique() {
    static const auto p = quorel::shell::Policy::build(
        {quorel::embedded::politique_permissions, quorel::shell::shell_permission_manifest()},
        quorel::embedded::politique_capacite, quorel::configuration_compilee().frontend_url);
    TENIR(p.has_value());
    return *p;
}

// scheme://host:port, lower case, with the scheme's default port written;
// "" for what is not an absolute http(s) address.
std::string origine(std::string_view adresse) {
    const auto u = boost::urls::parse_uri(adresse);
    if (!u) return "";
    std::string schema(u->scheme());
    for (auto& c : schema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (schema != "http" && schema != "https") return "";
    std::string hote(u->encoded_host());
    for (auto& c : hote) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string port(u->port());
    if (port.empty()) port = schema == "https" ? "443" : "80";
    return schema + "://" + hote + ":" + port;
}

// The origins the capability names for remote pages: the hosted page's own
// ("{frontal}"), and any other it lists.
const std::vector<std::string>& origines_accordees() {
    static const std::vector<std::string> origines = [] {
        std::vector<std::string> o;
        const Json capacite = Json::parse(quorel::embedded::politique_capacite);
        for (const auto& contexte : capacite["contexts"]) {
            if (!contexte.contains("remote")) continue;
            std::string motif = contexte["remote"].get<std::string>();
            if (motif.starts_with("{frontal}"))
                motif.replace(0, 9, quorel::configuration_compilee().frontend_url);
            while (!motif.empty() && motif.back() == '*') motif.pop_back();
            o.push_back(origine(motif));
        }
        return o;
    }();
    return origines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The call's text, then the address of the page that sends it.
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 2);
    const auto appel = quorel::shell::read_call(f[0]);
    if (!appel) return 0;

    // Whatever was read can be copied, compared and written: it nests within
    // the bound, and writing it and reading it back gives the same value.
    const std::string ecrit = appel->args.dump(-1, ' ', false, Json::error_handler_t::replace);
    TENIR(quorel::shell::nesting_within(ecrit));
    const Json relu = quorel::shell::parse_untrusted(ecrit);
    TENIR(!relu.is_discarded());
    const Json copie = appel->args;
    TENIR(copie == appel->args);

    // The round trip: the call written out as the page-side object writes
    // it is read back as the same call.
    const Json id_relu = quorel::shell::parse_untrusted(
        appel->id.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (relu == appel->args && id_relu == appel->id) {
        const Json message = {
            {"id", appel->id}, {"command", appel->command}, {"args", appel->args}};
        const std::string texte = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (quorel::shell::nesting_within(texte)) {
            const auto relu_appel = quorel::shell::read_call(texte);
            TENIR(relu_appel.has_value());
            TENIR(relu_appel->command == appel->command);
            TENIR(relu_appel->args == appel->args);
            TENIR(relu_appel->id == appel->id);
        }
    }

    // The access check: only the main window, and only the hosted page's own
    // origin; never an unknown command.
    const std::string page(f[1]);
    const bool permis = politique().allows(appel->command, "main", "main", page);
    if (permis) {
        TENIR(appel->command.starts_with("medias_"));
        // A web page is granted only from an origin the capability names
        // (the hosted page's own, and the development page's).
        if (!origine(page).empty())
            TENIR(std::ranges::find(origines_accordees(), origine(page)) !=
                  origines_accordees().end());
    }
    TENIR(!politique().allows(appel->command, "medias", "medias", page));
    return 0;
}
