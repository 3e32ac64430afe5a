/*
 * Starts children with posix_spawn and follows each one to its end. Process::spawn builds the
 * arguments and environment, launches the program, then hands a shared State to both the returned
 * handle and a detached reaper thread. The reaper alone calls waitpid; it publishes the result
 * under the mutex, and the waiting methods read it from there. The State, and the pidfd in it,
 * lives until both the handle and the reaper have let go.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace quorel::shell {

struct Process::State {
    pid_t pid = -1;
    int pidfd = -1;
    std::mutex m;
    std::condition_variable ended;
    bool reaped = false;
    int status = 0;
    ~State() {
        if (pidfd >= 0) ::close(pidfd);
    }
};

namespace {

// The "=" check keeps PATH from matching PATHS=x. It is reached only when the whole name matched,
// so it does not read past the end of a shorter entry.
bool name_is(const char* entry, const std::string& name) {
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::expected<Process, int> Process::spawn(const SpawnOptions& options) {
    std::vector<std::string> argv_store;
    argv_store.push_back(options.program.string());
    argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
    // Pointers are taken only once argv_store is complete, because growing the vector could move
    // the strings they point into. The environment below follows the same order.
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : options.set_env) replaced |= name_is(*e, name);
        for (const auto& name : options.unset_env) replaced |= name_is(*e, name);
        if (!replaced) env_store.emplace_back(*e);
    }
    // Added after the filtering, so a name in both set_env and unset_env ends up set.
    for (const auto& [name, value] : options.set_env) env_store.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child gets the standard streams and nothing else: libraries and
    // other threads may hold descriptors without close-on-exec, and a
    // long-lived child (the engine) would keep them open for its whole life.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.null_streams) {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // The program is used as a path, with no search through PATH. The error number is the return
    // value, not errno.
    int err =
        ::posix_spawn(&pid, argv_store[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::unexpected(err);

    auto state = std::make_shared<State>();
    state->pid = pid;
    // The child cannot be reaped before the reaper below starts, so its pid
    // cannot be reused before the pidfd pins it.
    state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (state->pidfd >= 0) ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);

    std::thread([state] {
        int status = 0;
        while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(state->m);
        state->reaped = true;
        state->status = status;
        state->ended.notify_all();
    }).detach();
    return Process(std::move(state));
}

Process::~Process() = default;

pid_t Process::pid() const {
    return state_ ? state_->pid : -1;
}

void Process::send(int signal) const {
    if (!state_) return;
    // A pidfd stays bound to the process it was opened for, so a signal sent after the child is
    // gone fails instead of reaching a newcomer with the same pid.
    if (state_->pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, state_->pidfd, signal, nullptr, 0);
        return;
    }
    std::lock_guard lock(state_->m);
    if (!state_->reaped) ::kill(state_->pid, signal);
}

void Process::kill() const {
    send(SIGKILL);
}

void Process::terminate() const {
    send(SIGTERM);
}

bool Process::has_exited() const {
    if (!state_) return true;
    std::lock_guard lock(state_->m);
    return state_->reaped;
}

int Process::wait() const {
    if (!state_) return 0;
    std::unique_lock lock(state_->m);
    // The condition is tested before sleeping, so a child that ended earlier returns at once. The
    // status is still encoded: on Linux exit code 3 reads as 768, to be unpacked with WEXITSTATUS.
    state_->ended.wait(lock, [&] { return state_->reaped; });
    return state_->status;
}

bool Process::wait_for(std::chrono::milliseconds limit) const {
    if (!state_) return true;
    std::unique_lock lock(state_->m);
    return state_->ended.wait_for(lock, limit, [&] { return state_->reaped; });
}

// The GNU strerror_r may return a fixed text and leave the buffer untouched, so only its return
// value is used. Error 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int err) {
    char buffer[256];
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace quorel::shell
