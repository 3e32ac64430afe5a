// The Range header read against a file's size, as RFC 9110 reads it.
#include "shell/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorel::shell {
namespace {

using Kind = RangeAnswer::Kind;

TEST(ByteRangeTest, ReadAsTheRfcReadsIt) {
    // 18446744073709551615 is the largest 64-bit value. As a last byte it is clamped to the end of
    // the file, and as a first byte it is unsatisfiable. One more no longer fits, and the header
    // is then ignored and not wrapped to a small number.
    struct Cas {
        std::string entete;
        std::uint64_t taille;
        Kind sorte;
        // Both offsets are inclusive: the last 5 bytes of 1000 are 995 to 999. Rows of another
        // kind leave them at 0, and they are not compared.
        std::uint64_t premier = 0, dernier = 0;
    } const cas[] = {
        {"bytes=0-0", 1000, Kind::part, 0, 0},
        {"bytes=10-19", 1000, Kind::part, 10, 19},
        {"bytes=990-", 1000, Kind::part, 990, 999},
        {"bytes=900-5000", 1000, Kind::part, 900, 999},
        {"bytes=0-18446744073709551615", 1000, Kind::part, 0, 999},
        {"bytes=-5", 1000, Kind::part, 995, 999},
        {"bytes=-5000", 1000, Kind::part, 0, 999},
        {"BYTES=1-2", 1000, Kind::part, 1, 2},
        {"bytes= 1-2 ", 1000, Kind::part, 1, 2},
        {"bytes=1-2,", 1000, Kind::part, 1, 2},
        {"bytes=, 1-2", 1000, Kind::part, 1, 2},
        {"bytes=0-", 1, Kind::part, 0, 0},
        // valid, but past the end or empty
        {"bytes=1000-", 1000, Kind::unsatisfiable},
        {"bytes=5000-6000", 1000, Kind::unsatisfiable},
        {"bytes=-0", 1000, Kind::unsatisfiable},
        {"bytes=0-", 0, Kind::unsatisfiable},
        {"bytes=18446744073709551615-", 1000, Kind::unsatisfiable},
        // a suffix of an empty file names no byte: the (empty) whole
        {"bytes=-5", 0, Kind::whole},
        // not a byte range set: ignored
        {"", 1000, Kind::whole},
        {"items=0-1", 1000, Kind::whole},
        {"bytes", 1000, Kind::whole},
        {"bytes=", 1000, Kind::whole},
        {"bytes=,", 1000, Kind::whole},
        {"bytes=5-3", 1000, Kind::whole},
        {"bytes=0-99999999999999999999", 1000, Kind::whole},
        {"bytes=18446744073709551616-", 1000, Kind::whole},
        {"bytes=-18446744073709551616", 1000, Kind::whole},
        {"bytes=a-b", 1000, Kind::whole},
        {"bytes=1", 1000, Kind::whole},
        {"bytes=--1", 1000, Kind::whole},
        {"bytes=1-2-3", 1000, Kind::whole},
        {"bytes=+1-2", 1000, Kind::whole},
        {"bytes = 0-1", 1000, Kind::whole},
        {"bytes=0 -1", 1000, Kind::whole},
        // several ranges: served whole
        {"bytes=0-1,5-6", 1000, Kind::whole},
        {"bytes=2000-3000,5000-", 1000, Kind::whole},
    };
    for (const auto& c : cas) {
        const auto r = read_range(c.entete, c.taille);
        // Unsatisfiable and whole must stay distinct: the first is a well-formed range that
        // selects nothing, the second means the header has no effect on the answer.
        EXPECT_EQ(r.kind, c.sorte) << c.entete << " / " << c.taille;
        // The offsets mean something only when both sides are a part. A mismatch of kind has
        // already been reported above, and comparing offsets as well would only add noise.
        if (r.kind != Kind::part || c.sorte != Kind::part) continue;
        EXPECT_EQ(r.part.first, c.premier) << c.entete;
        EXPECT_EQ(r.part.last, c.dernier) << c.entete;
    }
}

}  // namespace
}  // namespace quorel::shell
