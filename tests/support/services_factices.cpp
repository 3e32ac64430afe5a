#include "services_factices.h"

#include <algorithm>

namespace quorel::test {

void DialoguesFactices::repondre_fichiers(std::optional<std::vector<std::string>> r) {
    std::lock_guard lock(m_);
    fichiers_ = std::move(r);
}
void DialoguesFactices::repondre_dossier(std::optional<std::string> r) {
    std::lock_guard lock(m_);
    dossier_ = std::move(r);
}
void DialoguesFactices::repondre_dossiers(std::optional<std::vector<std::string>> r) {
    std::lock_guard lock(m_);
    dossiers_ = std::move(r);
}
void DialoguesFactices::repondre_question(bool r) {
    std::lock_guard lock(m_);
    question_ = r;
}
std::vector<DialoguesFactices::Appel> DialoguesFactices::appels() const {
    std::lock_guard lock(m_);
    return appels_;
}

std::optional<std::vector<std::string>> DialoguesFactices::pick_files(
    const std::vector<shell::FileFilter>& filters) {
    std::lock_guard lock(m_);
    appels_.push_back({"pick_files", filters, {}, {}});
    return fichiers_;
}
std::optional<std::string> DialoguesFactices::pick_folder() {
    std::lock_guard lock(m_);
    appels_.push_back({"pick_folder", {}, {}, {}});
    return dossier_;
}
std::optional<std::vector<std::string>> DialoguesFactices::pick_folders() {
    std::lock_guard lock(m_);
    appels_.push_back({"pick_folders", {}, {}, {}});
    return dossiers_;
}
void DialoguesFactices::message(const std::string& title, const std::string& text) {
    std::lock_guard lock(m_);
    appels_.push_back({"message", {}, title, text});
}
void DialoguesFactices::ask(const std::string& title, const std::string& text, const std::string&,
                            const std::string&, std::function<void(bool)> answer) {
    bool r;
    {
        std::lock_guard lock(m_);
        appels_.push_back({"ask", {}, title, text});
        r = question_;
    }
    answer(r);
}

void OuvreurFactice::echouer_avec(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    echec_ = std::move(message);
}
std::vector<std::string> OuvreurFactice::adresses_ouvertes() const {
    std::lock_guard lock(m_);
    return adresses_;
}
std::vector<std::string> OuvreurFactice::elements_reveles() const {
    std::lock_guard lock(m_);
    return reveles_;
}
std::expected<void, std::string> OuvreurFactice::open_url(const std::string& url) {
    std::lock_guard lock(m_);
    adresses_.push_back(url);
    if (echec_) return std::unexpected(*echec_);
    return {};
}
std::expected<void, std::string> OuvreurFactice::reveal(const std::string& path) {
    std::lock_guard lock(m_);
    reveles_.push_back(path);
    if (echec_) return std::unexpected(*echec_);
    return {};
}

void PorteeAssetsFactice::echouer_avec(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    echec_ = std::move(message);
}
std::vector<std::filesystem::path> PorteeAssetsFactice::dossiers() const {
    std::lock_guard lock(m_);
    return dossiers_;
}
std::expected<void, std::string> PorteeAssetsFactice::allow_directory(
    const std::filesystem::path& folder, bool) {
    std::lock_guard lock(m_);
    if (echec_) return std::unexpected(*echec_);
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
