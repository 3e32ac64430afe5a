#pragma once
// A field and its lock travel together: the value can only be reached inside
// `avec`, with the lock held for exactly that one test, copy or update.
#include <mutex>
#include <utility>

namespace quorel::medias {

template <class T>
class Garde {
  public:
    template <class F>
    decltype(auto) avec(F&& f) {
        std::lock_guard lock(m_);
        return std::forward<F>(f)(valeur_);
    }
    template <class F>
    decltype(auto) avec(F&& f) const {
        std::lock_guard lock(m_);
        return std::forward<F>(f)(valeur_);
    }

  private:
    mutable std::mutex m_;
    T valeur_{};
};

}  // namespace quorel::medias
