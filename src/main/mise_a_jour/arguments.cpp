/*
 * Turns an installation mode and the arguments for the relaunched application into the single
 * command-line string given to an NSIS or MSI installer. Each builder collects its switches in a
 * list, escapes the relaunch arguments one by one, and joins everything with spaces. Supplementary
 * arguments go in exactly as given, so the caller must already have quoted them where needed.
 */
#include "main/mise_a_jour/installation.h"

namespace quorel::maj {

std::expected<ModeInstallation, std::string> lire_mode(std::string_view texte) {
    if (texte == "basicUi") return ModeInstallation::BasicUi;
    if (texte == "quiet") return ModeInstallation::Quiet;
    if (texte == "passive") return ModeInstallation::Passive;
    return std::unexpected("Mode d'installation inconnu.");
}

// The rules of CommandLineToArgvW and the C runtime: quotes around anything
// with blanks or quotes; backslashes are doubled only before a quote.
std::string echapper_ligne_commande(std::string_view argument) {
    // An empty argument falls through to the quoting below and becomes "", since unquoted it would
    // vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string s = "\"";
    std::size_t barres = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++barres;
            continue;
        }
        if (c == '"') {
            // The pending backslashes are doubled and one more escapes the quote: a\"b has one
            // pending, so three are written, giving "a\\\"b".
            s.append(barres * 2 + 1, '\\');
            s += '"';
        } else {
            s.append(barres, '\\');
            s += c;
        }
        barres = 0;
    }
    // Trailing backslashes precede the closing quote, so they are doubled too; otherwise the last
    // would escape it.
    s.append(barres * 2, '\\');
    s += '"';
    return s;
}

// Inside a quoted property value msiexec reads a doubled quote as one quote.
std::string echapper_propriete_msi(std::string_view argument) {
    std::string s;
    for (char c : echapper_ligne_commande(argument)) {
        s += c;
        // The argument a b is first quoted as "a b", then becomes ""a b"".
        if (c == '"') s += '"';
    }
    return s;
}

namespace {

std::string joindre(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}

}  // namespace

std::string arguments_nsis(ModeInstallation mode, bool relancer,
                           const std::vector<std::string>& arguments,
                           const std::vector<std::string>& supplementaires) {
    std::vector<std::string> a;
    if (mode == ModeInstallation::Passive) a.push_back("/P");
    if (mode == ModeInstallation::Quiet) a.push_back("/S");
    a.push_back("/UPDATE");
    if (relancer) {
        // /R is left out for BasicUi, while /ARGS is added for every mode, even with no arguments
        // to pass.
        if (mode != ModeInstallation::BasicUi) a.push_back("/R");
        a.push_back("/ARGS");
        for (const auto& arg : arguments) a.push_back(echapper_ligne_commande(arg));
    }
    a.insert(a.end(), supplementaires.begin(), supplementaires.end());
    return joindre(a);
}

std::string arguments_msi(const std::filesystem::path& installateur, ModeInstallation mode,
                          bool relancer, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& supplementaires) {
    // UTF-8 on every system: the Windows start widens it back.
    auto chemin = installateur.u8string();
    std::vector<std::string> a = {
        "/i", echapper_ligne_commande(std::string(chemin.begin(), chemin.end()))};
    a.push_back(mode == ModeInstallation::BasicUi ? "/qb+"
                : mode == ModeInstallation::Quiet ? "/quiet"
                                                  : "/passive");
    a.push_back("/promptrestart");
    a.insert(a.end(), supplementaires.begin(), supplementaires.end());
    if (relancer) {
        a.push_back("AUTOLAUNCHAPP=True");
        std::vector<std::string> proprietes;
        for (const auto& arg : arguments) proprietes.push_back(echapper_propriete_msi(arg));
        // The outer quotes stay single because they delimit the property value: the arguments a b
        // and c give LAUNCHAPPARGS="""a b"" c".
        a.push_back("LAUNCHAPPARGS=\"" + joindre(proprietes) + "\"");
    }
    return joindre(a);
}

}  // namespace quorel::maj
