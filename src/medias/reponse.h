#pragma once
// What the relay makes of the engine's answers: pure, so that any bytes the
// engine (or whatever holds its port) sends can be tried against it.
#include <expected>
#include <string>
#include <string_view>

#include "shell/expected.h"
#include "shell/json.h"

namespace quorel::medias {

// The body as UTF-8 text: each ill-formed part becomes U+FFFD, as a text
// reader does, so that nothing invalid ever reaches the page.
std::string texte_utf8(std::string octets);

// The engine token from the engine's own page.
std::expected<std::string, shell::ErrorText> extraire_jeton(std::string_view page);

// The result of one answer (after any token renewal): the body's JSON (null
// when empty or not JSON) for a status up to 399, otherwise the body's
// `error` text or the relay's own message. A body that nests too deeply to be
// handled safely is no answer at all, whatever its status.
std::expected<shell::Json, std::string> lire_reponse(long statut, std::string_view corps);

}  // namespace quorel::medias
