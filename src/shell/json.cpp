/*
 * Measures bracket depth in one scan of the bytes, so that a text nested too deeply is refused
 * before the parser builds anything from it.
 */
#include "json.h"

namespace quorel::shell {

bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text, and an escaped quote does not end it: in "a\"[" the
        // bracket is not counted.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // With a limit of 2, "[[" passes and a third "[" fails.
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                // Unbalanced closers make the text invalid JSON, which the
                // parser refuses anyway; never wrap below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace quorel::shell
