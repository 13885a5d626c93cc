#include "tests/sim/sim_hid.h"

#include "tests/sim/sim_device.h"
#include "tests/support/thread_cpu_clock.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kOutputReportSize = 1 + SimDevice::kReportSize;  // report ID 0 + payload
// Larger than any report, so an oversized write shows up as too long instead of
// being cut to fit.
constexpr int kReceiveBuffer = 1024;

std::atomic<int64_t> endedServiceCpu{0};

} // namespace

struct SimHid::Link {
    int fd = -1;
    int clientFd = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> busy{false};   // from a readable request to its last answer
};

SimHid::SimHid(SimDevice &device) : device_(device)
{
    std::signal(SIGPIPE, SIG_IGN);
}

SimHid::~SimHid()
{
    std::list<std::unique_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> l(lock_);
        links.swap(links_);
    }
    for (auto &link : links) {
        // Wakes the service thread's poll; the peer sees the hang-up.
        ::shutdown(link->fd, SHUT_RDWR);
        link->thread.join();
        ::close(link->fd);
    }
}

int SimHid::open()
{
    std::lock_guard<std::mutex> l(lock_);
    drainEarlierLinksLocked();
    reapFinishedLocked();
    if (unplugged_ || device_.unplugged()) {
        errno = ENODEV;
        return -1;
    }
    if (failOpens_ > 0) {
        --failOpens_;
        errno = EACCES;
        return -1;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    auto link = std::make_unique<Link>();
    link->fd = pair[1];
    link->clientFd = pair[0];
    Link *raw = link.get();
    link->thread = std::thread([this, raw] { serve(raw); });
    links_.push_back(std::move(link));
    ++openCount_;
    return pair[0];
}

void SimHid::failNextOpens(int count)
{
    std::lock_guard<std::mutex> l(lock_);
    failOpens_ = count;
}

void SimHid::unplug()
{
    std::list<std::unique_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> l(lock_);
        unplugged_ = true;
        links.swap(links_);
    }
    for (auto &link : links) {
        ::shutdown(link->fd, SHUT_RDWR);
        link->thread.join();
        ::close(link->fd);
    }
}

void SimHid::plug()
{
    std::lock_guard<std::mutex> l(lock_);
    unplugged_ = false;
}

void SimHid::settle(int clientFd)
{
    std::lock_guard<std::mutex> l(lock_);
    Link *link = nullptr;
    for (auto &candidate : links_)
        if (candidate->clientFd == clientFd)
            link = candidate.get();
    if (!link)
        return;
    // What the client sent stays charged to its socket until the device has
    // received it; busy covers the time from there to the last answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!link->finished.load() && std::chrono::steady_clock::now() < deadline) {
        int unread = 0;
        if (::ioctl(clientFd, SIOCOUTQ, &unread) != 0 || (unread == 0 && !link->busy.load()))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

int SimHid::openCount() const
{
    std::lock_guard<std::mutex> l(lock_);
    return openCount_;
}

QList<QByteArray> SimHid::malformedReports() const
{
    std::lock_guard<std::mutex> l(malformedLock_);
    return malformed_;
}

void SimHid::drainEarlierLinksLocked()
{
    // A real device has taken every report that was written to it before the
    // host opens it again, a reboot request without a reply included; here a
    // loaded machine may not yet have run the service thread that takes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto &link : links_) {
        while (!link->finished.load() && std::chrono::steady_clock::now() < deadline) {
            int unread = 0;
            if (::ioctl(link->fd, FIONREAD, &unread) != 0 || (unread == 0 && !link->busy.load()))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

void SimHid::reapFinishedLocked()
{
    for (auto it = links_.begin(); it != links_.end();) {
        if ((*it)->finished.load()) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimHid::serve(Link *link)
{
    char buffer[kReceiveBuffer];
    for (;;) {
        link->busy.store(false);
        pollfd pfd{link->fd, POLLIN, 0};
        if (::poll(&pfd, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        link->busy.store(true);
        const ssize_t n = ::recv(link->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // the client closed its end, or we were shut down
        const QByteArray report(buffer, int(n));
        if (n != kOutputReportSize || buffer[0] != 0) {
            std::lock_guard<std::mutex> l(malformedLock_);
            malformed_.append(report);
            continue;
        }
        QByteArray reply;
        if (device_.hidRequest(report.mid(1), &reply)) {
            // A full queue drops the report, as hidraw does.
            iovec data{reply.data(), size_t(reply.size())};
            mmsghdr copies[2] = {};
            for (mmsghdr &copy : copies) {
                copy.msg_hdr.msg_iov = &data;
                copy.msg_hdr.msg_iovlen = 1;
            }
            ::sendmmsg(link->fd, copies, device_.answersTwice() ? 2 : 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (device_.unplugged()) {
            ::shutdown(link->fd, SHUT_RDWR);   // the client sees the hang-up
            break;
        }
    }
    link->busy.store(false);
    endedServiceCpu += threadCpuNs();
    link->finished.store(true);
}

int64_t SimHid::endedServiceCpuNs() { return endedServiceCpu.load(); }
