#pragma once
// What the peers of a loopback server may hold. A connection is let in only
// when the kernel says that its other end belongs to an allowed user (asked
// before the TLS handshake reads a byte); until its request head has arrived
// it has one deadline for the handshake and the head together, however
// slowly the bytes trickle in; and each peer (the user owning the other end:
// the only name a local peer has) holds a bounded number of connections.
// When a peer at its cap opens another, its oldest connection that is still
// waiting for a head makes room; when all of them are busy, the newcomer is
// cut.
//
// Each connection is served on one thread from its handshake to its close,
// so the gate knows it through that thread: admit() at the handshake's start,
// head_received() and response_sent() as requests come and go, released()
// once the connection is closed.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quorel::shell {

class ConnectionGate {
  public:
    struct Limits {
        // From the handshake's start to a complete request head.
        std::chrono::milliseconds head_deadline{4000};
        // From a response's end to the next complete head on the same
        // connection (the idle wait of a kept-alive connection included).
        std::chrono::milliseconds next_head_deadline{9000};
        int per_peer = 32;
    };

    ConnectionGate(uid_t allowed, Limits limits);
    ~ConnectionGate();  // stops its watch; every connection must be released
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // On the thread that serves the connected socket `fd`, before anything
    // is read from it. False: the caller cuts the connection.
    bool admit(int fd);
    // The calling thread's connection has its request head / has sent its
    // response and awaits the next head.
    void head_received();
    void response_sent();
    // The calling thread's connection ends once its response is sent: what
    // follows its head (a body) is never read.
    void end_after_response();
    // The calling thread's connection is closed (or was never admitted).
    void released();

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int watch_fd;  // a duplicate: cutting it cuts the connection, never another
        uid_t peer;
        std::optional<Clock::time_point> deadline;  // set while a head is awaited
        bool ending = false;
    };
    void watch();
    template <typename F>
    void with_current(F f);
    static void cut(Entry& entry);

    const uid_t allowed_;
    const Limits limits_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;  // by order of admission
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    std::thread watch_;  // last: it starts once everything it uses is ready
};

}  // namespace quorel::shell
