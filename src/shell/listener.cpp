#include "listener.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorel::shell {

// The kernel's socket diagnostics over netlink rather than /proc/net/tcp:
// the kernel filters on the listening state itself, the answer is binary (no
// text to parse), and it carries the IPV6_V6ONLY flag, without which a
// dual-stack listener cannot be told from one that never sees 127.0.0.1.

namespace {

constexpr std::uint32_t TCP_LISTEN_STATE = 10;  // TCP_LISTEN in the kernel's numbering
constexpr int REPLY_TIMEOUT_S = 1;
// Listeners on one machine are few; this only stops a runaway loop.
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

// Whether a listener bound to this local address takes connections to
// 127.0.0.1.
bool reaches_loopback(const inet_diag_msg& msg, bool v6only) {
    if (msg.idiag_family == AF_INET) {
        const std::uint32_t address = ntohl(msg.id.idiag_src[0]);
        return address == INADDR_LOOPBACK || address == INADDR_ANY;
    }
    in6_addr address;
    std::memcpy(&address, msg.id.idiag_src, sizeof address);
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) return !v6only;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        std::uint32_t v4;
        std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
        return ntohl(v4) == INADDR_LOOPBACK || ntohl(v4) == INADDR_ANY;
    }
    return false;
}

bool v6only_of(const nlmsghdr* header, const inet_diag_msg* msg) {
    int left = static_cast<int>(header->nlmsg_len) - NLMSG_LENGTH(sizeof *msg);
    for (auto* attribute = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY &&
            RTA_PAYLOAD(attribute) >= sizeof(std::uint8_t))
            return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
    }
    return false;
}

// One dump of the listening TCP sockets of one address family.
std::expected<LoopbackListener, int> dump(int family, std::uint16_t port, uid_t uid) {
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::unexpected(errno);
    timeval timeout{REPLY_TIMEOUT_S, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = static_cast<std::uint8_t>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1U << TCP_LISTEN_STATE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::unexpected(errno);

    auto found = LoopbackListener::none;
    alignas(nlmsghdr) char buffer[32768];
    for (int messages = 0; messages < MAX_MESSAGES;) {
        const ssize_t size = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (size < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        int left = static_cast<int>(size);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left), ++messages) {
            if (header->nlmsg_type == NLMSG_DONE) return found;
            if (header->nlmsg_type == NLMSG_ERROR) {
                auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return std::unexpected(error->error ? -error->error : EPROTO);
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(msg->id.idiag_sport) != port ||
                !reaches_loopback(*msg, family == AF_INET6 && v6only_of(header, msg)))
                continue;
            if (msg->idiag_uid != uid) return LoopbackListener::foreign;
            found = LoopbackListener::ours;
        }
    }
    return std::unexpected(EOVERFLOW);
}

}  // namespace

std::expected<LoopbackListener, int> loopback_listener(std::uint16_t port, uid_t uid) {
    auto v4 = dump(AF_INET, port, uid);
    if (!v4 || *v4 == LoopbackListener::foreign) return v4;
    auto v6 = dump(AF_INET6, port, uid);
    // A host without IPv6 has no IPv6 listener either.
    if (!v6 && v6.error() == EAFNOSUPPORT) return v4;
    if (!v6 || *v6 != LoopbackListener::none) return v6;
    return v4;
}

}  // namespace quorel::shell
