// A whole firmware update against the simulated dumper, from build 402 in its
// application, pressed in the window: over HID and over the drive, the client
// (worker and window) beside the same traffic sent with bare system calls; and
// start-up plus an update in a fresh process, the ten seconds of waits
// included. The waits alone: bench_waits.

#include "app/app_identity.h"
#include "app/main_tab.h"
#include "bench/floors.h"
#include "device/firmware_update.h"
#include "device/link_constants.h"
#include "device/platform/linux_config.h"
#include "device/platform/unbuffered_span.h"
#include "operations/worker_threads.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/sim/sim_hid.h"
#include "tests/support/fake_clock.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *const kChildFlag = "--startup-and-update";

// The reboot waits pass at once on the fake clock, but only after the device
// has taken the reboot: over HID the request has no answer, so nothing else
// tells.
std::atomic<const SimDevice *> rebootingDevice{nullptr};

void awaitReboot()
{
    if (const SimDevice *device = rebootingDevice.load()) {
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
        while (device->reboots().isEmpty() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

struct Cost {
    int64_t cpuNs = 0;
    int64_t wallNs = 0;
};

struct CostSamples {
    Samples cpu;
    Samples wall;
    void add(const Cost &client, const Cost &floor)
    {
        cpu.add(client.cpuNs, floor.cpuNs);
        wall.add(client.wallNs, floor.wallNs);
    }
};

template <typename Work>
Cost measure(Work work)
{
    const int64_t cpu = threadCpuNs();
    const Clock::time_point wall = Clock::now();
    work();
    return {threadCpuNs() - cpu, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall).count()};
}

// The benchmarks write the placeholder image to the simulator, which only a
// tree configured as bench/run does it lets Update do.
bool refusesPlaceholder(benchmark::State &state)
{
    if (!firmwareIsPlaceholder || placeholderUpdatesAllowed)
        return false;
    state.SkipWithError("this tree refuses to update with the placeholder image: configure it with "
                        "-DDUMPER_UPDATE_WITH_PLACEHOLDER=ON, as bench/run does");
    return true;
}

// The update as the user runs it: Update pressed in the window, which shows
// every log line and progress value the run sends. Counted: the GUI thread from
// the press to the result, and the worker thread's whole run.
class UpdateWindow {
public:
    UpdateWindow() : window_(nullptr)
    {
        window_.setWindowFlags(Qt::Window);
        window_.show();
        UpdateThread *worker = window_.updateThread;
        QObject::connect(worker, &UpdateThread::error, &window_, [this](int value) { result_ = value; });
        // Emitted on the worker thread as it ends: its own CPU clock is still there.
        QObject::connect(worker, &QThread::finished, worker, [this] { workerCpuNs_ = threadCpuNs(); },
                         Qt::DirectConnection);
        QObject::connect(worker, &QThread::finished, &loop_, &QEventLoop::quit, Qt::QueuedConnection);
        QCoreApplication::processEvents();
    }

    bool run(Cost &cost)
    {
        window_.set_new_dumper(0);   // a log of one line, as after start-up
        QCoreApplication::processEvents();
        result_ = -1;
        cost = measure([this] {
            window_.push_update();
            loop_.exec();
        });
        cost.cpuNs += workerCpuNs_.load();
        return result_ == 1;
    }

private:
    MainTab window_;
    QEventLoop loop_;
    int result_ = -1;
    std::atomic<int64_t> workerCpuNs_{0};
};

void restart(SimDevice &device)
{
    device.setMode(SimDevice::Mode::Application);
    device.clearRecords();
}

// ---- the same traffic with bare system calls ----------------------------------

struct HidRequest {
    QByteArray report;   // report ID 0 first, as written to hidraw
    bool answered;
};

// Which requests the device answers, from its model alone: a device in the
// same state takes them without any I/O.
std::vector<HidRequest> answeredRequests(const QList<QByteArray> &requests)
{
    SimDevice shadow;
    std::vector<HidRequest> traffic;
    for (const QByteArray &request : requests) {
        QByteArray reply;
        traffic.push_back({QByteArray(1, '\0') + request, shadow.hidRequest(request, &reply)});
    }
    return traffic;
}

bool replayHid(int link, const std::vector<HidRequest> &traffic)
{
    uint8_t reply[SimDevice::kReportSize];
    for (const HidRequest &request : traffic) {
        if (::write(link, request.report.constData(), size_t(request.report.size())) != request.report.size())
            return false;
        if (!request.answered)
            continue;
        pollfd entry{link, POLLIN, 0};
        if (::poll(&entry, 1, kHidTimeoutMs) != 1 || ::read(link, reply, sizeof reply) <= 0)
            return false;
    }
    return true;
}

// Each command as one created CMD.CMD with its write and fsync, each reply as
// one uncached read of K-DRIVER.DMP: what the drive protocol needs.
bool replayDrive(const QString &root, const QList<SimDriveAccess> &traffic)
{
    const QByteArray command = QFile::encodeName(root + "/CMD.CMD");
    const QByteArray data = QFile::encodeName(root + "/K-DRIVER.DMP");
    constexpr int kBufferBytes = 64 * 1024;   // more than any read of the protocol
    void *buffer = nullptr;
    if (::posix_memalign(&buffer, size_t(platform::kUnbufferedAlignment), kBufferBytes) != 0)
        return false;
    bool fine = true;
    for (const SimDriveAccess &access : traffic) {
        if (access.commandWrite) {
            const int fd = ::open(command.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            fine &= fd >= 0 && ::write(fd, access.bytes.constData(), size_t(access.bytes.size())) == access.bytes.size()
                    && ::fsync(fd) == 0;
            if (fd >= 0)
                ::close(fd);
        } else {
            const int fd = ::open(data.constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
            fine &= fd >= 0 && access.read.length <= kBufferBytes
                    && ::pread(fd, buffer, size_t(access.read.length), off_t(access.read.offset)) > 0;
            if (fd >= 0)
                ::close(fd);
        }
    }
    std::free(buffer);
    return fine;
}

class InstantWaits {
public:
    explicit InstantWaits(const SimDevice &device) : clock_(awaitReboot) { rebootingDevice = &device; }
    ~InstantWaits() { rebootingDevice = nullptr; }

private:
    fake_clock::Installed clock_;
};

void reportUpdate(benchmark::State &state, const char *transport, const CostSamples &costs)
{
    report(state, {std::string("update over ") + transport + " from the window, worker and GUI thread CPU",
                   costs.cpu.client() / 1e6,
                   costs.cpu.floor() / 1e6, "ms", "same traffic, bare system calls"}, "cpu");
    report(state, {std::string("update over ") + transport + " from the window, wall time beyond the reboot waits",
                   costs.wall.client() / 1e6, costs.wall.floor() / 1e6, "ms", "same traffic, bare system calls"},
           "wall");
}

// Each iteration runs the update through the client, takes the traffic it
// caused, and has the twin device receive the same traffic by bare system
// calls: that replay is the floor.
template <typename Capture, typename ReplayFloor>
void compareWithReplay(benchmark::State &state, SimDevice &device, SimDevice &twin, const char *transport,
                       Capture capture, ReplayFloor replayFloor)
{
    if (refusesPlaceholder(state))
        return;
    CostSamples costs;
    UpdateWindow window;
    for (auto _ : state) {
        restart(device);
        Cost client;
        if (!window.run(client))
            state.SkipWithError("the update failed");
        const auto traffic = capture();
        restart(twin);
        costs.add(client, replayFloor(traffic));
    }
    reportUpdate(state, transport, costs);
}

// ---- benchmarks ------------------------------------------------------------------

void updateOverHid(benchmark::State &state)
{
    SimDevice device;
    SimDevice twin;   // takes the bare replay
    SimEnvironment machine;
    machine.attachHid(device);
    SimHid twinHid(twin);
    // The simulator's hook that lengthens time-outs runs on the client's thread.
    platform::linuxConfig().hidWaitMs = nullptr;
    InstantWaits waits(device);
    compareWithReplay(state, device, twin, "HID", [&] { return answeredRequests(device.hidRequests()); },
                      [&](const std::vector<HidRequest> &traffic) {
                          const int link = twinHid.open();
                          const Cost floor = measure([&] {
                              if (!replayHid(link, traffic))
                                  state.SkipWithError("the bare replay failed");
                          });
                          ::close(link);
                          return floor;
                      });
}
BENCHMARK(updateOverHid)->Unit(benchmark::kMillisecond);

void updateOverDrive(benchmark::State &state)
{
    QString why;
    if (!SimEnvironment::drivesAvailable(&why)) {
        state.SkipWithError(why.toUtf8().constData());
        return;
    }
    SimDevice device;
    SimDevice twin;
    SimEnvironment machine;
    QTemporaryDir twinFolder;
    if (!machine.mountDrive(device, QStringLiteral("KELVO"))) {
        state.SkipWithError(machine.errorString().toUtf8().constData());
        return;
    }
    SimDriveMount twinDrive(twin, twinFolder.path());
    InstantWaits waits(device);
    compareWithReplay(state, device, twin, "the drive", [&] { return device.driveTraffic(); },
                      [&](const QList<SimDriveAccess> &traffic) {
                          return measure([&] {
                              if (!replayDrive(twinFolder.path(), traffic))
                                  state.SkipWithError("the bare replay failed");
                          });
                      });
}
BENCHMARK(updateOverDrive)->Unit(benchmark::kMillisecond);

// Start-up and a whole update from the window, in a fresh process: see
// startupAndUpdate() below for what is counted.
void startupWithUpdate(benchmark::State &state)
{
    if (refusesPlaceholder(state))
        return;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            // Qt's warnings of an offscreen start are noise unless something failed.
            std::fputs(child.readAllStandardError().constData(), stderr);
            state.SkipWithError("the child process failed");
            return;
        }
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const auto field = [&out](const char *name) {
            const QRegularExpressionMatch match =
                QRegularExpression(QString::fromLatin1(name) + QStringLiteral("=([0-9.]+)")).match(out);
            return match.captured(1).toDouble();
        };
        state.counters["process_cpu_s"] = field("process_cpu_s");
        state.counters["simulator_cpu_s"] = field("simulator_cpu_s");
        state.counters["wall_s"] = field("wall_s");
        report(state, {"start-up + HID update from build 402, waits included, client CPU", field("client_cpu_s"), 0,
                       "s", "at most 0.5 s"}, "client_cpu");
    }
}
BENCHMARK(startupWithUpdate)->Iterations(1)->Unit(benchmark::kSecond);

int64_t processCpuNs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &t) { return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The child: the program's own start-up (application, style, names, main
// window shown offscreen), Update pressed, the run to its end and the window
// closed. Counted: the whole process's CPU since exec, minus the simulator's
// service threads and the CPU the main thread spent building its fixture.
int startupAndUpdate(int argc, char **argv)
{
    const Clock::time_point begin = Clock::now();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int64_t fixtureStart = threadCpuNs();
    SimDevice device;
    auto machine = std::make_unique<SimEnvironment>();
    machine->attachHid(device);
    platform::linuxConfig().hidWaitMs = nullptr;
    int64_t fixtureNs = threadCpuNs() - fixtureStart;

    int result = -1;
    {
        QApplication app(argc, argv);
        applyDumperIdentity();
        MainTab window(nullptr);
        window.setWindowFlags(Qt::Window);
        window.show();
        QObject::connect(window.updateThread, &UpdateThread::error, &app, [&result](int value) { result = value; });
        QObject::connect(window.updateThread, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QTimer::singleShot(0, window.updateButton, &QPushButton::click);
        app.exec();
        window.updateThread->wait();
    }
    const int64_t teardownStart = threadCpuNs();
    machine.reset();   // joins the service threads, so their CPU is known
    fixtureNs += threadCpuNs() - teardownStart;
    const int64_t processNs = processCpuNs();
    const int64_t simulatorNs = SimHid::endedServiceCpuNs() + fixtureNs;
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const bool updated = result == 1 && device.reboots().size() == 2 && device.mode() == SimDevice::Mode::Application;
    std::printf("client_cpu_s=%.4f process_cpu_s=%.4f simulator_cpu_s=%.4f wall_s=%.3f updated=%d\n",
                double(processNs - simulatorNs) / 1e9, double(processNs) / 1e9, double(simulatorNs) / 1e9, wall,
                int(updated));
    return updated ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0)
        return startupAndUpdate(argc, argv);
    // The window of the update benchmarks is shown, off any screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    applyDumperIdentity();
    return runBenchmarks(argc, argv);
}
