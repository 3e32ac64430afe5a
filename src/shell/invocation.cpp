/*
 * Reads one page message into a call, moving its parts out of the parsed JSON.
 */
#include "invocation.h"

namespace quorel::shell {

std::optional<PageCall> read_call(std::string_view text) {
    Json message = parse_untrusted(text);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return std::nullopt;
    PageCall call{Json(), command->get<std::string>(), Json::object()};
    if (const auto id = message.find("id"); id != message.end()) call.id = std::move(*id);
    // Whatever is there replaces the default object: {"command": "x", "args": null} gives null, so
    // the type still needs checking.
    if (const auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
    return call;
}

}  // namespace quorel::shell
