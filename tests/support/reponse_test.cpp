/*
 * Records answers under one mutex: both kinds go through noter, which keeps the first, counts them
 * all and wakes whoever waits in attendre.
 */
#include "reponse_test.h"

#include <utility>

namespace quorel::test {

void ReponseTest::resolve(shell::Json valeur) {
    noter(true, std::move(valeur));
}
void ReponseTest::reject(shell::Json valeur) {
    noter(false, std::move(valeur));
}

void ReponseTest::noter(bool resolue, shell::Json valeur) {
    {
        std::lock_guard lock(m_);
        ++nombre_;
        // noter runs on the answering thread, so this is that thread's id.
        if (!premiere_) premiere_ = Reponse{resolue, std::move(valeur), std::this_thread::get_id()};
    }
    cv_.notify_all();
}

std::optional<Reponse> ReponseTest::attendre(std::chrono::milliseconds delai) {
    std::unique_lock lock(m_);
    // The predicate makes an earlier answer return at once and ignores spurious wakeups.
    cv_.wait_for(lock, delai, [&] { return premiere_.has_value(); });
    return premiere_;
}

std::optional<Reponse> ReponseTest::deja() const {
    std::lock_guard lock(m_);
    return premiere_;
}

int ReponseTest::nombre() const {
    std::lock_guard lock(m_);
    return nombre_;
}

}  // namespace quorel::test
