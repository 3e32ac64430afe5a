// A stand-in Windows installer: writes, beside itself in "<name>.args", its
// raw command line, then its arguments as the C runtime splits them, one a
// line, then whether the updater's before-exit hook had run ("..\avant-sortie").
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
    return out;
}

}  // namespace

int main() {
    wchar_t moi[MAX_PATH];
    GetModuleFileNameW(nullptr, moi, MAX_PATH);
    std::wstring chemin = moi;
    std::wstring dossier = chemin.substr(0, chemin.find_last_of(L'\\'));
    std::wstring parent = dossier.substr(0, dossier.find_last_of(L'\\'));
    std::ofstream sortie(std::filesystem::path(chemin + L".args.tmp"), std::ios::binary);
    sortie << "ligne:" << utf8(GetCommandLineW()) << "\n";
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; i < n; ++i) sortie << "arg:" << utf8(argv[i]) << "\n";
    bool crochet =
        GetFileAttributesW((parent + L"\\avant-sortie").c_str()) != INVALID_FILE_ATTRIBUTES;
    sortie << "avant-sortie:" << (crochet ? "oui" : "non") << "\n";
    sortie.close();
    // Renamed when complete, so the test never reads half a record.
    MoveFileW((chemin + L".args.tmp").c_str(), (chemin + L".args").c_str());
    return 0;
}
