#include "byte_range.h"

#include <algorithm>
#include <optional>

namespace quorel::shell {

namespace {

using Kind = RangeAnswer::Kind;

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// 1*DIGIT that fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The unit is a token compared without regard to case.
bool is_bytes_unit(std::string_view unit) {
    constexpr std::string_view BYTES = "bytes";
    return unit.size() == BYTES.size() &&
           std::equal(unit.begin(), unit.end(), BYTES.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

RangeAnswer read_range(std::string_view header, std::uint64_t size) {
    const RangeAnswer whole{};
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !is_bytes_unit(header.substr(0, equals))) return whole;

    // A list whose empty elements count for nothing ("bytes=0-1," is one range).
    std::string_view set = header.substr(equals + 1);
    std::optional<std::string_view> only;
    while (true) {
        const auto comma = set.find(',');
        const auto element = trim(set.substr(0, comma));
        if (!element.empty()) {
            if (only) return whole;  // several ranges
            only = element;
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (!only) return whole;

    const auto dash = only->find('-');
    if (dash == std::string_view::npos) return whole;
    const auto first_text = only->substr(0, dash);
    const auto last_text = only->substr(dash + 1);

    if (first_text.empty()) {
        // The last N bytes; all of them when the file is shorter.
        const auto suffix = number(last_text);
        if (!suffix) return whole;
        if (*suffix == 0) return {Kind::unsatisfiable, {}};
        // An empty file has no byte to name in a Content-Range: it goes whole.
        if (size == 0) return whole;
        return {Kind::part, {size - std::min(*suffix, size), size - 1}};
    }
    const auto first = number(first_text);
    if (!first) return whole;
    std::uint64_t last = UINT64_MAX;
    if (!last_text.empty()) {
        const auto given = number(last_text);
        if (!given || *given < *first) return whole;
        last = *given;
    }
    if (*first >= size) return {Kind::unsatisfiable, {}};
    return {Kind::part, {*first, std::min(last, size - 1)}};
}

}  // namespace quorel::shell
