#pragma once
// Recording stand-ins for the shell's dialogs, opener and asset scope, for
// unit tests of the media service that run without a desktop. Each answers
// what the test set beforehand and notes every call it got.
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/services.h"

namespace quorel::test {

class DialoguesFactices : public shell::Dialogs {
  public:
    struct Appel {
        std::string genre;  // "pick_files", "pick_folder", "pick_folders", "message", "ask"
        std::vector<shell::FileFilter> filtres;
        std::string titre, texte;
    };

    // Queues what the next picker answers, whichever it is (nullopt: the user
    // dismissed it; pick_folder takes the first path). A picker with nothing
    // queued is dismissed.
    void repondre(std::optional<std::vector<std::string>> r);
    // What `ask` answers.
    void repondre_question(bool r);
    std::vector<Appel> appels() const;
    std::vector<std::string> genres() const;  // the `genre` of each call, in order

    std::optional<std::vector<std::string>> pick_files(
        const std::vector<shell::FileFilter>& filters) override;
    std::optional<std::string> pick_folder() override;
    std::optional<std::vector<std::string>> pick_folders() override;
    void message(const std::string& title, const std::string& text) override;
    void ask(const std::string& title, const std::string& text, const std::string& ok_label,
             const std::string& cancel_label, std::function<void(bool)> answer) override;

  private:
    mutable std::mutex m_;
    std::optional<std::vector<std::string>> suivante(Appel appel);
    std::vector<Appel> appels_;
    std::deque<std::optional<std::vector<std::string>>> reponses_;
    bool question_ = false;
};

class OuvreurFactice : public shell::Opener {
  public:
    // The failure text that every later call gives (nullopt: success).
    void echouer_avec(std::optional<std::string> message);
    // Run inside each reveal, with no lock of the stand-in held.
    void pendant_reveler(std::function<void()> action);
    std::vector<std::string> adresses_ouvertes() const;
    std::vector<std::string> elements_reveles() const;
    void oublier();  // forgets the calls noted so far

    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> reveal(const std::string& path) override;

  private:
    mutable std::mutex m_;
    std::optional<std::string> echec_;
    std::function<void()> pendant_;
    std::vector<std::string> adresses_;
    std::vector<std::string> reveles_;
};

class PorteeAssetsFactice : public shell::AssetScope {
  public:
    std::expected<void, shell::ScopeRefusal> allow_directory(const std::filesystem::path& folder,
                                                             bool recursive) override;
    // Component-wise prefix test against the folders allowed so far.
    bool allows(const std::filesystem::path& canonical) const override;

  private:
    mutable std::mutex m_;
    std::vector<std::filesystem::path> dossiers_;
};

}  // namespace quorel::test
