// Percent-decoding, with malformed escapes kept or refused.
#include "fuzz.h"
#include "shell/percent.h"

using quorel::shell::MalformedEscape;
using quorel::shell::percent_decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto texte = quorel::fuzz::texte(data, size);
    const auto garde = percent_decode(texte, MalformedEscape::keep);
    const auto refuse = percent_decode(texte, MalformedEscape::refuse);
    TENIR(garde.has_value());
    TENIR(garde->size() <= texte.size());
    // Refusing changes nothing but the answer to a malformed escape.
    if (refuse) TENIR(*refuse == *garde);
    // Without any "%", nothing changes.
    if (texte.find('%') == std::string_view::npos) TENIR(refuse && *refuse == texte);

    // Every byte written as an escape comes back as it was.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string encode;
    for (const unsigned char c : texte) {
        encode += '%';
        encode += HEX[c >> 4];
        encode += HEX[c & 15];
    }
    const auto decode = percent_decode(encode, MalformedEscape::refuse);
    TENIR(decode && *decode == texte);
    return 0;
}
