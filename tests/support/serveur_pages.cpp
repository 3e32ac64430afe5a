/*
 * Runs an HTTP server on a thread of its own and lets a test add routes to it. Reports posted by
 * pages are queued under the mutex and wake rapport(), which takes out the first that matches; the
 * logger notes requested paths under the same mutex.
 */
#include "serveur_pages.h"

namespace quorel::test {

ServeurPages::ServeurPages(std::uint16_t port) {
    serveur_.Post("/rapport", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard l(m_);
        rapports_.push_back(req.body);
        cv_.notify_all();
        res.status = 204;
    });
    serveur_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard l(m_);
        demandes_.push_back(req.path);
    });
    // A web view in the test's own process keeps its connections open after
    // its window is gone; the server's end would wait them out.
    serveur_.set_keep_alive_timeout(1);
    // If the requested port cannot be bound, a free one is taken instead, so callers should read
    // port() and not assume the number they passed.
    port_ = port != 0 && serveur_.bind_to_port("127.0.0.1", port)
                ? port
                : static_cast<std::uint16_t>(serveur_.bind_to_any_port("127.0.0.1"));
    // The constructor returns only once the loop below sees the server running; stop() has no
    // effect before that, and the destructor's join would then never end.
    fil_ = std::thread([this] { serveur_.listen_after_bind(); });
    while (!serveur_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ServeurPages::~ServeurPages() {
    // Makes listen_after_bind return, without which the join would block.
    serveur_.stop();
    fil_.join();
}

void ServeurPages::page(const std::string& chemin, const std::string& html,
                        std::chrono::milliseconds delai) {
    // The handler outlives this call, so it holds copies of the text and the delay.
    serveur_.Get(chemin, [html, delai](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(delai);
        res.set_content(html, "text/html; charset=utf-8");
    });
}

void ServeurPages::redirection(const std::string& chemin, const std::string& cible) {
    serveur_.Get(chemin, [cible](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(cible, 302);
    });
}

void ServeurPages::fichier(const std::string& chemin, const std::string& contenu,
                           const std::string& type) {
    serveur_.Get(chemin, [contenu, type](const httplib::Request&, httplib::Response& res) {
        res.set_content(contenu, type);
    });
}

void ServeurPages::en_deux_temps(const std::string& chemin, const std::string& debut,
                                 const std::string& fin, std::shared_future<void> suite) {
    // Both lambdas capture by copy because the provider is called after the handler has returned.
    serveur_.Get(chemin, [=](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [=](size_t deja, httplib::DataSink& sink) {
                                             // deja counts the body bytes already sent, so 0 marks
                                             // the first call; this relies on debut not being
                                             // empty.
                                             if (deja == 0)
                                                 return sink.write(debut.data(), debut.size());
                                             // The result is not looked at: fin goes out whether
                                             // suite became ready or the wait ran out.
                                             suite.wait_for(std::chrono::seconds(30));
                                             sink.write(fin.data(), fin.size());
                                             sink.done();
                                             return true;
                                         });
    });
}

std::optional<std::string> ServeurPages::rapport(const std::string& prefixe,
                                                 std::chrono::milliseconds delai) {
    std::unique_lock l(m_);
    // One deadline for the whole call, so unrelated reports that wake the loop do not extend the
    // wait.
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        // Scanning before waiting finds reports that came before the call, oldest first. With the
        // prefix "titre:", a report "titre:Accueil" returns "Accueil".
        for (size_t i = 0; i < rapports_.size(); ++i) {
            if (rapports_[i].starts_with(prefixe)) {
                std::string reste = rapports_[i].substr(prefixe.size());
                // Taken out so that a later call with the same prefix gets the next report;
                // reports that do not match stay for other calls.
                rapports_.erase(rapports_.begin() + static_cast<long>(i));
                return reste;
            }
        }
        if (cv_.wait_until(l, fin) == std::cv_status::timeout) return std::nullopt;
    }
}

std::vector<std::string> ServeurPages::demandes() {
    std::lock_guard l(m_);
    return demandes_;
}

}  // namespace quorel::test
