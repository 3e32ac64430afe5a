#pragma once
// LeakSanitizer's controls, for a build with AddressSanitizer or
// LeakSanitizer (GCC names the first, clang tells both through
// __has_feature); in any other build they do nothing.
#if defined(__SANITIZE_ADDRESS__)
#define QUOREL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QUOREL_LEAK_CHECK 1
#endif
#endif
#ifdef QUOREL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace quorel::shell {

// Reports what is lost by now. For a process that ends without its exit
// handlers (std::_Exit), which are where the check would otherwise run.
inline void check_leaks_now() {
#ifdef QUOREL_LEAK_CHECK
    __lsan_do_leak_check();
#endif
}

// While one lives, what this thread allocates is never reported as lost:
// for a library call that keeps blocks of its own that no frame can name.
class LeaksNotReported {
  public:
    LeaksNotReported() {
#ifdef QUOREL_LEAK_CHECK
        __lsan_disable();
#endif
    }
    ~LeaksNotReported() {
#ifdef QUOREL_LEAK_CHECK
        __lsan_enable();
#endif
    }
    LeaksNotReported(const LeaksNotReported&) = delete;
    LeaksNotReported& operator=(const LeaksNotReported&) = delete;
};

}  // namespace quorel::shell
