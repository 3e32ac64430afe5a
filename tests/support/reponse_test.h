#pragma once
// A command's answer as a test sees it: which answer came first, from which
// thread, and how many answers were given in all.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/invocation.h"
#include "shell/json.h"

namespace quorel::test {

struct Reponse {
    bool resolue = false;  // resolve (true) or reject (false)
    shell::Json valeur;
    std::thread::id fil;  // the thread that answered
};

class ReponseTest : public shell::Reply {
  public:
    void resolve(shell::Json valeur) override;
    void reject(shell::Json valeur) override;

    // The first answer, once given; nullopt if none came within `delai`.
    std::optional<Reponse> attendre(std::chrono::milliseconds delai = std::chrono::seconds(90));
    // The first answer if there is one already, without waiting.
    std::optional<Reponse> deja() const;
    int nombre() const;

  private:
    void noter(bool resolue, shell::Json valeur);

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::optional<Reponse> premiere_;
    int nombre_ = 0;
};

}  // namespace quorel::test
