#pragma once
// The Range header of a request for a file (RFC 9110, section 14.2), read
// against the file's size. Pure, so that every header can be tried on it.
#include <cstdint>
#include <string_view>

namespace quorel::shell {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // included
};

struct RangeAnswer {
    enum class Kind {
        whole,          // 200 with the whole file: no range, or one to ignore
        part,           // 206 with `part`
        unsatisfiable,  // 416 with "Content-Range: bytes */<size>"
    };
    Kind kind = Kind::whole;
    ByteRange part;
};

// One byte range, either end optional, clamped to the file. A header that is
// not a valid byte range set (another unit, last before first, a number past
// 2^64 - 1, stray text) is ignored, as the RFC asks; so are several ranges,
// which a server may serve whole. Only a valid range that starts at or past
// the end of the file (or a suffix of length zero) cannot be satisfied.
RangeAnswer read_range(std::string_view header, std::uint64_t size);

}  // namespace quorel::shell
