#pragma once
// A command call from a page, as the shell hands it to the application once
// the access policy has let it through.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace quorel::shell {

// The answer to one call. Any thread may answer; the first answer wins and
// the shell delivers it to the page on the main thread.
class Reply {
  public:
    virtual ~Reply() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(Json value) = 0;
};

struct Invocation {
    std::string command;
    Json args;             // always a JSON object
    std::string window;    // label of the calling window
    std::string page_url;  // address of the calling document, as committed in the window
    std::shared_ptr<Reply> reply;
};

// A call as the page's text carries it: {"id": …, "command": "<name>",
// "args": …}. Nothing here is checked against the access policy yet.
struct PageCall {
    Json id;  // handed back with the answer, whatever it is
    std::string command;
    Json args;  // an empty object when absent; checked after the access check
};

// nullopt for a text that is not such a call: not JSON, nested beyond
// MAX_JSON_DEPTH, not an object, or without a string `command`.
std::optional<PageCall> read_call(std::string_view text);

// Returns false when the command is not one of its own; the shell then answers
// "Command <name> not found". Runs on the main thread.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace quorel::shell
