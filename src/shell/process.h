#pragma once
// Child processes. A Process is a handle on a child that this process
// spawned. Every child is reaped by a thread of its own as soon as it ends, so
// no zombie is ever left behind, even when the handle is dropped; and the
// handle signals the child through a pidfd, so a recycled pid is never hit.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::shell {

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    // Variables set for the child on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> set_env;
    // Variables removed from the child's environment.
    std::vector<std::string> unset_env;
    // The child's standard input, output and error go to /dev/null instead of
    // ours: what a helper program prints is not ours to show.
    bool null_streams = false;
};

class Process {
  public:
    // On failure, the errno of the launch (for example ENOENT).
    static std::expected<Process, int> spawn(const SpawnOptions& options);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept = default;
    ~Process();

    pid_t pid() const;
    // SIGKILL, without waiting. A child that already ended is left alone.
    void kill() const;
    // SIGTERM, without waiting: the child may tidy up before it ends.
    void terminate() const;
    // True once the child has ended and been reaped.
    bool has_exited() const;
    // Waits for the end of the child; its wait status (as waitpid gives it).
    int wait() const;
    // Waits at most `limit` for the child to end and be reaped; true if it was.
    bool wait_for(std::chrono::milliseconds limit) const;

    struct State;

  private:
    explicit Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void send(int signal) const;
    std::shared_ptr<State> state_;
};

// The operating system's text for an errno value, written the way the product
// reports system failures: "<message> (os error <n>)".
std::string os_error_text(int err);

}  // namespace quorel::shell
