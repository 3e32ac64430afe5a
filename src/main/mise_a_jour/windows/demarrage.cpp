// The Windows start of a verified installer: ShellExecuteW with the "open"
// verb, then the process ends so that the installer can replace its files.
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <cstdlib>

#include "main/mise_a_jour/installation.h"

namespace quorel::maj {

namespace {

std::wstring large(const std::string& texte) {
    if (texte.empty()) return {};
    // The first call only measures: it returns the count of UTF-16 units, without a terminator
    // because an explicit length is passed. The second call fills the buffer.
    int n =
        MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
    std::wstring s(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), s.data(), n);
    return s;
}

std::wstring msiexec() {
    // With no buffer the returned size includes the terminator, while the second call returns the
    // length without it. For "C:\Windows" that is 11, then 10, and the resize drops the extra null
    // before the path is appended.
    DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (n == 0) return L"msiexec.exe";
    std::wstring racine(n, L'\0');
    n = GetEnvironmentVariableW(L"SYSTEMROOT", racine.data(), n);
    racine.resize(n);
    return racine + L"\\System32\\msiexec.exe";
}

}  // namespace

std::expected<void, std::string> demarrer_installateur(Genre genre,
                                                       const std::filesystem::path& fichier,
                                                       const std::string& arguments) {
    // An MSI package is not a program, so msiexec is started and the package travels in the
    // arguments; otherwise the file itself is run.
    std::wstring programme = genre == Genre::Msi ? msiexec() : fichier.wstring();
    std::wstring parametres = large(arguments);
    HINSTANCE r =
        ShellExecuteW(nullptr, L"open", programme.c_str(),
                      parametres.empty() ? nullptr : parametres.c_str(), nullptr, SW_SHOWNORMAL);
    // The returned handle is really a number: above 32 means started, and a lower value such as 2
    // ends up in the error text.
    auto code = reinterpret_cast<INT_PTR>(r);
    if (code <= 32)
        return std::unexpected("Le programme d'installation n'a pas pu être lancé (code " +
                               std::to_string(code) + ").");
    std::exit(0);
}

// Comes back only with an error, since a successful start ends the process. A Debian package is
// refused before anything is written to disk.
std::expected<void, std::string> installer_windows(const ContexteInstallation& contexte,
                                                   Genre genre, std::string_view octets) {
    if (genre == Genre::Deb)
        return std::unexpected("Ce paquet Debian ne peut pas servir sur ce système.");
    auto fichier = ecrire_installateur(contexte, genre, octets);
    if (!fichier) return std::unexpected(fichier.error());
    std::string arguments =
        genre == Genre::Msi ? arguments_msi(*fichier, contexte.mode, contexte.relancer,
                                            contexte.arguments, contexte.arguments_installateur)
                            : arguments_nsis(contexte.mode, contexte.relancer, contexte.arguments,
                                             contexte.arguments_installateur);
    // Has to run before the start, which doesn't return on success; if the start then fails, this
    // callback has already run.
    if (contexte.avant_sortie) contexte.avant_sortie();
    return demarrer_installateur(genre, *fichier, arguments);
}

}  // namespace quorel::maj
