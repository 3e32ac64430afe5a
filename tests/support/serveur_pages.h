#pragma once
// A local stand-in for the hosted application: serves the pages a window test
// needs on 127.0.0.1 and collects what they report (POST /rapport).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel::test {

class ServeurPages {
  public:
    // On `port` when given (a server started again where a stopped one was),
    // otherwise on any free port.
    explicit ServeurPages(std::uint16_t port = 0);
    ~ServeurPages();
    // Serves `html` at `chemin` (exact path; the query is ignored), after
    // `delai` (a slow page keeps a navigation pending that long).
    void page(const std::string& chemin, const std::string& html,
              std::chrono::milliseconds delai = std::chrono::milliseconds(0));
    // Answers `chemin` with a redirect (302) to `cible`.
    void redirection(const std::string& chemin, const std::string& cible);
    // Serves `contenu` with that content type at `chemin`.
    void fichier(const std::string& chemin, const std::string& contenu, const std::string& type);
    // Serves `debut` at `chemin` at once, and `fin` in the same response
    // once `suite` is ready (or after 30 s): a download still under way.
    void en_deux_temps(const std::string& chemin, const std::string& debut, const std::string& fin,
                       std::shared_future<void> suite);
    std::uint16_t port() const { return port_; }
    std::string adresse() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Waits for a report that starts with `prefixe`; the rest of it.
    std::optional<std::string> rapport(const std::string& prefixe,
                                       std::chrono::milliseconds delai = std::chrono::seconds(20));
    // Every path requested so far.
    std::vector<std::string> demandes();

    // A script for pages: rapport("texte") posts one report.
    static constexpr const char* SCRIPT =
        "<script>function rapport(t){return fetch('/rapport',{method:'POST',body:String(t)});}"
        "</script>";

  private:
    httplib::Server serveur_;
    std::thread fil_;
    std::uint16_t port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> rapports_;
    std::vector<std::string> demandes_;
};

}  // namespace quorel::test
