/*
 * Fakes the dialogs, the opener and the asset scope so that a test can script their answers and
 * read back what was asked of them. Each object records its calls and holds its scripted behaviour
 * under its own mutex, so the test and the code under test may use it from different threads.
 * Actions supplied from outside run with that mutex released.
 */
#include "services_factices.h"

#include <algorithm>

namespace quorel::test {

// Answers are queued and used up in order by the file and folder pickers, whichever is called;
// nullopt stands for a dialog that gave no choice.
void DialoguesFactices::repondre(std::optional<std::vector<std::string>> r) {
    std::lock_guard lock(m_);
    reponses_.push_back(std::move(r));
}
// Unlike the picker answers, this one is not used up: it holds for later questions until changed.
void DialoguesFactices::repondre_question(bool r) {
    std::lock_guard lock(m_);
    question_ = r;
}
std::vector<DialoguesFactices::Appel> DialoguesFactices::appels() const {
    std::lock_guard lock(m_);
    return appels_;
}
std::vector<std::string> DialoguesFactices::genres() const {
    std::lock_guard lock(m_);
    std::vector<std::string> genres;
    for (const auto& appel : appels_) genres.push_back(appel.genre);
    return genres;
}
// Records the call even when no answer is queued, in which case the caller gets nullopt.
std::optional<std::vector<std::string>> DialoguesFactices::suivante(Appel appel) {
    std::lock_guard lock(m_);
    appels_.push_back(std::move(appel));
    std::optional<std::vector<std::string>> r;
    if (reponses_.empty()) return r;
    // Moves the answer out by swapping before its slot is removed.
    r.swap(reponses_.front());
    reponses_.pop_front();
    return r;
}

std::optional<std::vector<std::string>> DialoguesFactices::pick_files(
    const std::vector<shell::FileFilter>& filters) {
    return suivante({"pick_files", filters, {}, {}});
}
std::optional<std::string> DialoguesFactices::pick_folder() {
    auto r = suivante({"pick_folder", {}, {}, {}});
    // An empty list counts as no choice, and of several folders only the first is returned.
    if (!r || r->empty()) return std::nullopt;
    return r->front();
}
std::optional<std::vector<std::string>> DialoguesFactices::pick_folders() {
    return suivante({"pick_folders", {}, {}, {}});
}
void DialoguesFactices::message(const std::string& title, const std::string& text) {
    // Only recorded: a message takes nothing from the queued answers.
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
    // Called after the lock is released, so the callback may use this object again, for instance
    // to ask another question.
    answer(r);
}

// The message makes later open_url and reveal calls fail until nullopt is set.
void OuvreurFactice::echouer_avec(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    echec_ = std::move(message);
}
void OuvreurFactice::pendant_reveler(std::function<void()> action) {
    std::lock_guard lock(m_);
    pendant_ = std::move(action);
}
// Clears the records only; the scripted failure and the action run during reveal stay in place.
void OuvreurFactice::oublier() {
    std::lock_guard lock(m_);
    adresses_.clear();
    reveles_.clear();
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
    // Recorded before the failure check, so refused attempts show up too.
    adresses_.push_back(url);
    if (echec_) return std::unexpected(*echec_);
    return {};
}
std::expected<void, std::string> OuvreurFactice::reveal(const std::string& path) {
    std::function<void()> pendant;
    {
        std::lock_guard lock(m_);
        reveles_.push_back(path);
        // Copied so that it can run unlocked: the action may call this object, and a failure it
        // sets through echouer_avec is seen by the check that follows, in this same call.
        pendant = pendant_;
    }
    if (pendant) pendant();
    std::lock_guard lock(m_);
    if (echec_) return std::unexpected(*echec_);
    return {};
}

// Accepts any folder and ignores the flag, so a refusal never comes from here.
std::expected<void, shell::ScopeRefusal> PorteeAssetsFactice::allow_directory(
    const std::filesystem::path& folder, bool) {
    std::lock_guard lock(m_);
    dossiers_.push_back(folder);
    return {};
}
bool PorteeAssetsFactice::allows(const std::filesystem::path& canonical) const {
    std::lock_guard lock(m_);
    return std::any_of(dossiers_.begin(), dossiers_.end(), [&](const auto& dossier) {
        // Compares whole path components, not characters: "/a/b" allows "/a/b/c" and itself, but
        // not "/a/bc". The test is on the text alone, so links are not resolved and the caller
        // must pass a canonical path.
        auto [fin_dossier, fin_chemin] =
            std::mismatch(dossier.begin(), dossier.end(), canonical.begin(), canonical.end());
        return fin_dossier == dossier.end();
    });
}

}  // namespace quorel::test
