#pragma once
// Failures as values, without the boilerplate of passing each one on by hand.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::shell {

// A failure's message, as a type of its own: a function that answers a text
// on success (a path, a token) cannot then turn a forgotten std::unexpected
// into a success, since a bare text is no ErrorText. It converts to the plain
// text where a caller deals in messages.
class ErrorText {
  public:
    explicit ErrorText(std::string text) : text_(std::move(text)) {}
    explicit ErrorText(const char* text) : text_(text) {}
    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }
    operator std::string() const& { return text_; }
    operator std::string() && { return std::move(text_); }
    bool operator==(const ErrorText&) const = default;
    friend bool operator==(const ErrorText& error, std::string_view text) {
        return error.text_ == text;
    }
    friend std::ostream& operator<<(std::ostream& out, const ErrorText& error) {
        return out << error.text_;
    }

  private:
    std::string text_;
};

}  // namespace quorel::shell

#define QUOREL_TRY_CONCAT_(a, b) a##b
#define QUOREL_TRY_NAME_(line) QUOREL_TRY_CONCAT_(quorel_try_, line)

// Evaluates `expr`, a std::expected; on failure, returns its error from the
// enclosing function (which returns a std::expected whose error can be made
// from it).
#define QUOREL_TRY(expr)                                                                        \
    do {                                                                                        \
        auto&& quorel_try_result_ = (expr);                                                     \
        if (!quorel_try_result_) return std::unexpected(std::move(quorel_try_result_).error()); \
    } while (false)

// `QUOREL_TRY_ASSIGN(auto name, expr);` declares `name` with the value of
// `expr`, a std::expected holding a value; on failure, returns its error.
#define QUOREL_TRY_ASSIGN(declaration, expr)                                   \
    auto&& QUOREL_TRY_NAME_(__LINE__) = (expr);                                \
    if (!QUOREL_TRY_NAME_(__LINE__))                                           \
        return std::unexpected(std::move(QUOREL_TRY_NAME_(__LINE__)).error()); \
    declaration = std::move(*QUOREL_TRY_NAME_(__LINE__))
