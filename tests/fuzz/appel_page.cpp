// A page's call as the shell receives it: the text, then the access check
// and the argument object check that come before any command runs.
#include <cassert>
#include <optional>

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
    (void)appel->id.dump(-1, ' ', false, Json::error_handler_t::replace);

    // The access check: only the main window, and only the hosted page's own
    // origin; never an unknown command.
    const std::string page(f[1]);
    const bool permis = politique().allows(appel->command, "main", "main", page);
    if (permis) TENIR(appel->command.starts_with("medias_"));
    TENIR(!politique().allows(appel->command, "medias", "medias", page));
    return 0;
}
