/*
 * Makes a real kernel HID device through /dev/uhid and plays the simulated device behind it.
 * create() writes UHID_CREATE2, starts a service thread and then scans sysfs for the hidraw node
 * whose uevent carries this object's uniq text. The service thread polls the uhid fd and an
 * eventfd; each UHID_OUTPUT event is recorded, checked, handed without its ID byte to the
 * SimDevice, and the answer goes back as UHID_INPUT2. destroy() may run on the test thread or the
 * service thread, so the atomic created_ flag decides which caller sends UHID_DESTROY. The
 * recorded reports are shared with test threads under lock_.
 */
#include "tests/sim/sim_uhid.h"

#include "tests/sim/sim_device.h"
#include "tests/support/dumper_descriptor.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A well-formed UHID_OUTPUT carries exactly this many bytes; any other size is recorded as
// malformed and not answered.
constexpr int kOutputReportSize = 1 + SimDevice::kReportSize;   // report ID 0 + payload
constexpr uint16_t kBusUsb = 0x03;
// hid-generic probes in a kernel worker after UHID_CREATE2; under software
// emulation that can take a while.
constexpr int kNodeWaitMs = 5000;

// A boot keyboard: modifiers, a reserved byte, LED output, six key codes.
const char kKeyboardDescriptor[] = "05010906a101" "050719e029e715002501750195088102" "950175088101"
                                   "950575010508190129059102" "950175039101"
                                   "95067508150025650507190029658100" "c0";

// Combined with the pid in create(), this makes each uniq text distinct across SimUhids of one
// process and across processes.
std::atomic<int> instances{0};

// True only when the whole event went in at once; an interrupted write is retried.
bool writeEvent(int fd, const uhid_event &event)
{
    ssize_t n;
    do
        n = ::write(fd, &event, sizeof event);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof event);
}

} // namespace

SimUhid::Identity SimUhid::dumper()
{
    return {0x0483, 0x5750, kDumperReportDescriptor, "Simulated dumper"};
}

SimUhid::Identity SimUhid::keyboard()
{
    return {0x04D9, 0x5750, QByteArray::fromHex(kKeyboardDescriptor), "Simulated keyboard"};
}

SimUhid::SimUhid(SimDevice *device, Identity identity) : device_(device), identity_(std::move(identity)) {}

SimUhid::~SimUhid()
{
    destroy();
    // The thread is joinable only if create() got as far as starting it; any readiness on the
    // eventfd makes serve() return.
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0)
        ::close(wake_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool SimUhid::create(QString *why)
{
    // Keeps the reason when the caller asked for one, so each failing step is a single return.
    // After a failure fd_ and wake_ stay set, and the destructor closes them.
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        return fail(QStringLiteral("/dev/uhid: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0)
        return fail(QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    // The uniq text tells this device's hidraw node from every other one.
    const QByteArray uniq = "sim-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(++instances);
    // Zeroed, so name and uniq stay NUL-terminated after the shorter copies; the name is capped at
    // 127 bytes to keep the last byte of its field a terminator.
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req &create = event.u.create2;
    std::memcpy(create.name, identity_.name.constData(), size_t(std::min<int>(identity_.name.size(), 127)));
    std::memcpy(create.uniq, uniq.constData(), size_t(uniq.size()));
    // The whole descriptor is copied, so it must fit rd_data.
    create.rd_size = uint16_t(identity_.descriptor.size());
    std::memcpy(create.rd_data, identity_.descriptor.constData(), size_t(identity_.descriptor.size()));
    create.bus = kBusUsb;
    create.vendor = identity_.vendorId;
    create.product = identity_.productId;
    if (!writeEvent(fd_, event))
        return fail(QStringLiteral("UHID_CREATE2: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Set before the thread starts, because the thread may itself call destroy() when the device
    // unplugs itself.
    created_ = true;
    thread_ = std::thread([this] { serve(); });
    // On a time-out the kernel device still exists; the destructor destroys it.
    if (!findNode(uniq))
        return fail(QStringLiteral("no hidraw node for %1").arg(QString::fromLatin1(uniq)));
    return true;
}

bool SimUhid::findNode(const QByteArray &uniq)
{
    // The prefix and newline make the match exact: "sim-12-1" must not match a device whose line
    // is "HID_UNIQ=sim-12-10".
    const QByteArray wanted = "HID_UNIQ=" + uniq + "\n";
    // Scans at least once, then every 10 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNodeWaitMs);
    do {
        const QDir classDir(QStringLiteral("/sys/class/hidraw"));
        for (const QString &name : classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile uevent(classDir.filePath(name + "/device/uevent"));
            // The node in /dev may trail the sysfs entry by a moment.
            if (uevent.open(QIODevice::ReadOnly) && uevent.readAll().contains(wanted)
                && QFile::exists("/dev/" + name)) {
                node_ = name;
                return true;
            }
        }
        ::usleep(10 * 1000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void SimUhid::destroy()
{
    // Only the caller that turns true into false writes UHID_DESTROY, so a second call, from
    // either thread, does nothing.
    if (!created_.exchange(false))
        return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    writeEvent(fd_, event);
}

QString SimUhid::hidrawName() const { return node_; }

// The service thread takes it with exchange(0), so it delays one answer only.
void SimUhid::delayNextAnswer(int ms) { nextDelayMs_.store(ms); }

QList<QByteArray> SimUhid::outputReports() const
{
    std::lock_guard<std::mutex> l(lock_);
    return outputs_;
}

QList<QByteArray> SimUhid::malformedReports() const
{
    std::lock_guard<std::mutex> l(lock_);
    return malformed_;
}

void SimUhid::clearRecords()
{
    std::lock_guard<std::mutex> l(lock_);
    outputs_.clear();
    malformed_.clear();
}

void SimUhid::serve()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The eventfd is never read, so once written it stays readable and the thread ends.
        if (fds[1].revents)
            return;
        if ((fds[0].revents & POLLIN) && !handleEvent())
            return;
    }
}

// One event from the kernel; false when /dev/uhid can't be read any more.
bool SimUhid::handleEvent()
{
    uhid_event event{};
    const ssize_t n = ::read(fd_, &event, sizeof event);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    // Too short even for the type field: treated as /dev/uhid being unreadable.
    if (n < ssize_t(sizeof event.type))
        return false;

    // Start, stop, open, close and the report requests of other drivers need
    // no answer from this device.
    if (event.type != UHID_OUTPUT)
        return true;

    const uhid_output_req &output = event.u.output;
    // The size is clamped to UHID_DATA_MAX so the copy never reaches past the data array.
    const QByteArray report(reinterpret_cast<const char *>(output.data), std::min<int>(output.size, UHID_DATA_MAX));
    {
        std::lock_guard<std::mutex> l(lock_);
        outputs_.append(report);
        // Every report goes to outputs_; for example a 64-byte one, or one with a non-zero first
        // byte, also goes to malformed_ and gets no answer.
        if (report.size() != kOutputReportSize || report[0] != 0 || output.rtype != UHID_OUTPUT_REPORT) {
            malformed_.append(report);
            return true;
        }
    }
    QByteArray reply;
    // A decoy records requests but never answers.
    if (!device_)
        return true;
    // mid(1) strips the ID byte. No reply means no input report; if the device has also gone
    // unplugged, the kernel device is destroyed from here.
    if (!device_->hidRequest(report.mid(1), &reply)) {
        if (device_->unplugged())
            destroy();
        return true;
    }
    // The sleep comes after the device has answered but before the report leaves, so the client
    // sees the answer late.
    if (const int delay = nextDelayMs_.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));

    uhid_event input{};
    input.type = UHID_INPUT2;
    input.u.input2.size = uint16_t(reply.size());
    std::memcpy(input.u.input2.data, reply.constData(), size_t(reply.size()));
    writeEvent(fd_, input);
    // The copy is a report of its own: unlike on the socket face, where both
    // leave in one call, a quick client may have read the first and sent its
    // next request before the copy lands.
    if (device_->answersTwice())
        writeEvent(fd_, input);
    return true;
}
