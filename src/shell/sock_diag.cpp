#include "sock_diag.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorel::shell {

namespace {

// The kernel answers at once; the bound only guards against the unforeseen.
constexpr int REPLY_TIMEOUT_S = 1;
// Sockets on one machine are few; this only stops a runaway loop.
constexpr int MAX_MESSAGES = 1 << 16;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Sends one request and hands every socket description of the answer to
// `visit`, until the kernel says it is done (or, for a single answer, after
// the first).
std::expected<void, int> ask(const inet_diag_req_v2& request, bool dump, const DiagVisitor& visit) {
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::unexpected(errno);
    timeval timeout{REPLY_TIMEOUT_S, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = 1;
    message.body = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return std::unexpected(errno ? errno : EIO);

    alignas(nlmsghdr) char buffer[32768];
    for (int messages = 0; messages < MAX_MESSAGES;) {
        const ssize_t size = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (size < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        const auto read =
            read_diag_datagram(buffer, static_cast<std::size_t>(size), dump, messages, visit);
        if (!read) return std::unexpected(read.error());
        if (*read == DiagRead::done) return {};
        // A single answer comes in one datagram.
        if (!dump) return {};
    }
    return std::unexpected(EOVERFLOW);
}

}  // namespace

std::expected<DiagRead, int> read_diag_datagram(const void* datagram, std::size_t size, bool dump,
                                                int& messages, const DiagVisitor& visit) {
    // NLMSG_OK and NLMSG_NEXT spelled out with sizes that cannot go negative
    // or wrap: a message is read only when it lies whole in the datagram.
    const char* at = static_cast<const char*>(datagram);
    for (std::size_t left = size; left >= sizeof(nlmsghdr); ++messages) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(at);
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > left) break;
        if (header->nlmsg_type == NLMSG_DONE) return DiagRead::done;
        if (header->nlmsg_type == NLMSG_ERROR) {
            // Its error code is read only when the message holds one.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected(EPROTO);
            auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // The kernel sends a negative errno; anything else is no reason.
            return std::unexpected(error->error < 0 && error->error > -4096 ? -error->error
                                                                            : EPROTO);
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
            (!visit(*header, *static_cast<const inet_diag_msg*>(NLMSG_DATA(header))) || !dump))
            return DiagRead::done;
        const std::size_t step = NLMSG_ALIGN(header->nlmsg_len);
        if (step >= left) break;
        at += step;
        left -= step;
    }
    return DiagRead::more;
}

std::optional<TcpEnd> tcp_end(std::string_view address, int port) {
    if (port <= 0 || port > 65535) return std::nullopt;
    const std::string text(address);
    TcpEnd end;
    end.port = static_cast<std::uint16_t>(port);
    if (::inet_pton(AF_INET, text.c_str(), end.address.data()) == 1) {
        end.family = AF_INET;
    } else if (::inet_pton(AF_INET6, text.c_str(), end.address.data()) == 1) {
        end.family = AF_INET6;
    } else {
        return std::nullopt;
    }
    return end;
}

TcpEnd as_filed(const TcpEnd& end) {
    in6_addr v6;
    static_assert(sizeof v6 == sizeof end.address);
    std::memcpy(&v6, end.address.data(), sizeof v6);
    if (end.family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6)) return end;
    TcpEnd v4;
    v4.family = AF_INET;
    v4.address[0] = end.address[3];
    v4.port = end.port;
    return v4;
}

std::expected<std::optional<uid_t>, int> tcp_socket_owner(const TcpEnd& asked_self,
                                                          const TcpEnd& asked_peer) {
    // The connection of a dual-stack socket with an IPv4 peer is an IPv4 one
    // to the kernel, which lists the peer's socket (an IPv4 socket, most
    // often) under the IPv4 addresses: asked and compared as IPv4.
    const TcpEnd self = as_filed(asked_self), peer = as_filed(asked_peer);
    if (self.family != peer.family || (self.family != AF_INET && self.family != AF_INET6))
        return std::nullopt;
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(self.family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    for (std::size_t i = 0; i < 4; ++i) {
        request.id.idiag_src[i] = self.address[i];
        request.id.idiag_dst[i] = peer.address[i];
    }
    request.id.idiag_sport = htons(self.port);
    request.id.idiag_dport = htons(peer.port);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    std::optional<uid_t> owner;
    const auto asked = ask(request, false, [&](const nlmsghdr&, const inet_diag_msg& answer) {
        // The answer must be the socket that was asked for, not a neighbour;
        // a dual-stack socket answers its IPv4 connection in the IPv6 form.
        const auto end_of = [&](const __be32* address, __be16 port) {
            TcpEnd end;
            end.family = answer.idiag_family;
            std::copy(address, address + 4, end.address.begin());
            end.port = ntohs(port);
            return as_filed(end);
        };
        const bool same = end_of(answer.id.idiag_src, answer.id.idiag_sport) == self &&
                          end_of(answer.id.idiag_dst, answer.id.idiag_dport) == peer;
        if (same) owner = answer.idiag_uid;
        return false;
    });
    // No such socket is a plain answer; anything else means no answer.
    if (!asked && asked.error() != ENOENT) return std::unexpected(asked.error());
    return owner;
}

std::expected<void, int> dump_tcp_sockets(int family, std::uint32_t states,
                                          const DiagVisitor& visit) {
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = states;
    return ask(request, true, visit);
}

}  // namespace quorel::shell
