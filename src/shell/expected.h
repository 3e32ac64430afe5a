#pragma once
// Failures as values, without the boilerplate of passing each one on by hand.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::shell {

// A failure's message, as a type of its own: a function that answers a text
// on success (a path, a token) can neither turn a forgotten std::unexpected
// into a success nor an error into a value, since neither converts to the
// other on its own. QUOREL_TRY passes it on to a caller that deals in plain
// texts.
class ErrorText {
  public:
    explicit ErrorText(std::string text) : text_(std::move(text)) {}
    explicit ErrorText(const char* text) : text_(text) {}
    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }
    explicit operator std::string() const& { return text_; }
    explicit operator std::string() && { return std::move(text_); }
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

namespace detail {

// The error of a failed step, on its way out of the enclosing function: it
// becomes that function's own failure, its error made explicitly from this
// one (so an ErrorText may leave as a plain text, and the other way round).
template <class E>
struct Propagated {
    E error;
    template <class T, class F>
    operator std::expected<T, F>() && {
        return std::unexpected<F>(F(std::move(error)));
    }
};
template <class E>
Propagated(E) -> Propagated<E>;

}  // namespace detail

}  // namespace quorel::shell

#define QUOREL_TRY_CONCAT_(a, b) a##b
#define QUOREL_TRY_NAME_(line) QUOREL_TRY_CONCAT_(quorel_try_, line)

// Evaluates `expr`, a std::expected; on failure, returns its error from the
// enclosing function, which returns a std::expected whose error can be made
// from it.
#define QUOREL_TRY(expr)                                                                       \
    do {                                                                                       \
        auto&& quorel_try_result_ = (expr);                                                    \
        if (!quorel_try_result_)                                                               \
            return ::quorel::shell::detail::Propagated{std::move(quorel_try_result_).error()}; \
    } while (false)

// `QUOREL_TRY_ASSIGN(auto name, expr);` declares `name` with the value of
// `expr`, a std::expected holding a value; on failure, returns its error.
#define QUOREL_TRY_ASSIGN(declaration, expr)                                                       \
    auto&& QUOREL_TRY_NAME_(__LINE__) = (expr);                                                    \
    if (!QUOREL_TRY_NAME_(__LINE__))                                                               \
        return ::quorel::shell::detail::Propagated{std::move(QUOREL_TRY_NAME_(__LINE__)).error()}; \
    declaration = std::move(*QUOREL_TRY_NAME_(__LINE__))
