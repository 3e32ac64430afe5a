#include "services_factices.h"

#include <algorithm>

namespace quorel::test {

std::optional<std::vector<std::string>> DialoguesFactices::pick_files(
    const std::vector<shell::FileFilter>&) {
    return std::nullopt;
}
std::optional<std::string> DialoguesFactices::pick_folder() {
    return std::nullopt;
}
std::optional<std::vector<std::string>> DialoguesFactices::pick_folders() {
    return std::nullopt;
}
void DialoguesFactices::message(const std::string&, const std::string&) {}
void DialoguesFactices::ask(const std::string&, const std::string&, const std::string&,
                            const std::string&, std::function<void(bool)> answer) {
    answer(false);
}

std::vector<std::string> OuvreurFactice::adresses_ouvertes() const {
    std::lock_guard lock(m_);
    return adresses_;
}
std::expected<void, std::string> OuvreurFactice::open_url(const std::string& url) {
    std::lock_guard lock(m_);
    adresses_.push_back(url);
    return {};
}
std::expected<void, std::string> OuvreurFactice::reveal(const std::string&) {
    return {};
}

std::expected<void, shell::ScopeRefusal> PorteeAssetsFactice::allow_directory(
    const std::filesystem::path& folder, bool) {
    std::lock_guard lock(m_);
    dossiers_.push_back(folder);
    return {};
}
bool PorteeAssetsFactice::allows(const std::filesystem::path& canonical) const {
    std::lock_guard lock(m_);
    return std::any_of(dossiers_.begin(), dossiers_.end(), [&](const auto& dossier) {
        auto [fin_dossier, fin_chemin] =
            std::mismatch(dossier.begin(), dossier.end(), canonical.begin(), canonical.end());
        return fin_dossier == dossier.end();
    });
}

}  // namespace quorel::test
