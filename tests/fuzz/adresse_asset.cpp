// Addresses judged against the asset server's own (its secret in the path):
// none that carries the secret, in any spelling, may leave for the browser.
#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz.h"
#include "shell/percent.h"
#include "shell/url.h"

namespace {

constexpr std::string_view BASE = "https://127.0.0.1:43117/c0ffee5ecret/";
constexpr std::string_view SECRET = "c0ffee5ecret";

std::string minuscules(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = quorel::fuzz::texte(data, size);
    const bool asset = quorel::shell::is_asset_address(url, BASE);
    // The secret as written, in any letter case, is always caught.
    if (minuscules(url).find(SECRET) != std::string::npos) TENIR(asset);
    // So is the server's own origin, whatever follows it, in an address the
    // browser would be given (one that cannot be read is never given).
    if (quorel::shell::is_web_address(url) &&
        minuscules(url).starts_with("https://127.0.0.1:43117/"))
        TENIR(asset);
    // And, for an address the browser would be given, once percent-decoded.
    if (quorel::shell::is_web_address(url)) {
        const auto decode =
            quorel::shell::percent_decode(url, quorel::shell::MalformedEscape::keep);
        if (decode && minuscules(*decode).find(SECRET) != std::string::npos) TENIR(asset);
    }
    // The answer depends on the address only.
    TENIR(quorel::shell::is_asset_address(url, BASE) == asset);
    return 0;
}
