#pragma once
// Stand-ins for the shell's dialogs, opener and asset scope, for unit tests
// of the media service that run without a desktop.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/services.h"

namespace quorel::test {

// Every chooser is dismissed, every question declined.
class DialoguesFactices : public shell::Dialogs {
  public:
    std::optional<std::vector<std::string>> pick_files(
        const std::vector<shell::FileFilter>& filters) override;
    std::optional<std::string> pick_folder() override;
    std::optional<std::vector<std::string>> pick_folders() override;
    void message(const std::string& title, const std::string& text) override;
    void ask(const std::string& title, const std::string& text, const std::string& ok_label,
             const std::string& cancel_label, std::function<void(bool)> answer) override;
};

// Notes the addresses it is asked to open; every call succeeds.
class OuvreurFactice : public shell::Opener {
  public:
    std::vector<std::string> adresses_ouvertes() const;

    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> reveal(const std::string& path) override;

  private:
    mutable std::mutex m_;
    std::vector<std::string> adresses_;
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
