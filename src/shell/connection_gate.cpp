/*
 * Tracks admitted connections in a table, each entry holding a duplicated socket and, while a
 * request head is awaited, a deadline. The serving thread reaches its own entry through a
 * thread-local id that admit() sets and released() clears. A watch thread sleeps until the nearest
 * deadline and shuts down the connections that miss theirs; admissions and entry updates wake it
 * to look again. One mutex guards the table and the stop flag. Cutting only shuts a socket down:
 * the entry keeps counting against its peer until released() erases it.
 */
#include "connection_gate.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "peer_owner.h"

namespace quorel::shell {

namespace {

// The connection served by this thread, if any, and the gate that knows it.
struct Current {
    const ConnectionGate* gate = nullptr;
    std::uint64_t id = 0;
};
thread_local Current current;

}  // namespace

ConnectionGate::ConnectionGate(uid_t allowed, Limits limits)
    : allowed_(allowed), limits_(limits), watch_([this] { watch(); }) {}

ConnectionGate::~ConnectionGate() {
    {
        std::lock_guard l(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    watch_.join();
    for (auto& [id, entry] : entries_) ::close(entry.watch_fd);
}

void ConnectionGate::cut(Entry& entry) {
    // The worker blocked in a read sees the end of the stream and closes.
    ::shutdown(entry.watch_fd, SHUT_RDWR);
    // Without a deadline the entry is not cut again by the watch, nor picked again by admit() to
    // make room.
    entry.deadline.reset();
}

bool ConnectionGate::admit(int fd) {
    // A handshake may begin again on the same connection: it is in already.
    if (current.gate == this && current.id != 0) return true;
    const auto owner = ask_loopback_peer_owner(fd);
    if (!owner || !*owner || **owner != allowed_) return false;
    const uid_t peer = **owner;
    const int watch_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (watch_fd < 0) return false;
    std::lock_guard l(lock_);
    int held = 0;
    Entry* oldest_waiting = nullptr;
    for (auto& [id, entry] : entries_) {
        if (entry.peer != peer) continue;
        ++held;
        // Ids only grow and the map runs through them in ascending order, so the first waiting
        // entry met is the earliest admitted.
        if (!oldest_waiting && entry.deadline) oldest_waiting = &entry;
    }
    if (held >= limits_.per_peer) {
        if (!oldest_waiting) {
            ::close(watch_fd);
            return false;
        }
        cut(*oldest_waiting);
    }
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{watch_fd, peer, Clock::now() + limits_.head_deadline, false});
    current = {this, id};
    changed_.notify_all();
    return true;
}

template <typename F>
void ConnectionGate::with_current(F f) {
    if (current.gate != this || current.id == 0) return;
    std::lock_guard l(lock_);
    if (auto it = entries_.find(current.id); it != entries_.end()) f(it->second);
    changed_.notify_all();
}

void ConnectionGate::head_received() {
    with_current([](Entry& e) { e.deadline.reset(); });
}

void ConnectionGate::response_sent() {
    with_current([this](Entry& e) {
        if (e.ending)
            cut(e);
        else
            e.deadline = Clock::now() + limits_.next_head_deadline;
    });
}

void ConnectionGate::end_after_response() {
    with_current([](Entry& e) { e.ending = true; });
}

void ConnectionGate::released() {
    if (current.gate != this) return;
    // Cleared so that the thread's next connection starts unknown: a leftover id would make
    // admit() return true without asking who owns the new peer.
    const std::uint64_t id = std::exchange(current, {}).id;
    if (id == 0) return;
    std::lock_guard l(lock_);
    if (auto it = entries_.find(id); it != entries_.end()) {
        ::close(it->second.watch_fd);
        entries_.erase(it);
    }
}

void ConnectionGate::watch() {
    std::unique_lock l(lock_);
    while (!stopping_) {
        std::optional<Clock::time_point> next;
        const auto now = Clock::now();
        for (auto& [id, entry] : entries_) {
            if (!entry.deadline) continue;
            if (*entry.deadline <= now)
                cut(entry);
            else if (!next || *entry.deadline < *next)
                next = entry.deadline;
        }
        // The loop reads the table afresh after a wake, so a spurious or early one does no harm.
        if (next)
            changed_.wait_until(l, *next);
        else
            changed_.wait(l);
    }
}

}  // namespace quorel::shell
