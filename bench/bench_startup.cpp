// Start-up to the first painted window, in fresh processes: the program's own
// start-up beside a bare QApplication with one QWidget, both built into this
// program, under Xvfb. Wall time runs from the spawn to the end of the first
// paint; peak RSS is the child's own.

#include "app/app_identity.h"
#include "app/main_tab.h"
#include "app/toolkit_environment.h"
#include "bench/floors.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Walked by childEnvironment and handed on to Xvfb as it is.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const kChildFlag = "--first-paint";
// Written without its terminating zero, so the parent waits for exactly 8 bytes.
constexpr char kPainted[] = "painted\n";
// Each launch spawns one client and one bare child, so each comparison starts 14 processes.
constexpr int kLaunchesEach = 7;
// Applies to each poll, so a child that trickles out bytes could take longer than this in all.
constexpr int kChildWaitMs = 60000;

// ---- the children ----------------------------------------------------------------

// Reports once the window's first paint has been handled, flush included, and
// ends the process there: what follows is not start-up.
class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // seen_ makes sure only the first paint queues the report, even if later paints arrive
        // before the timer runs.
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // A zero timer runs only after the paint event has been handled; _Exit then skips
            // destructors and atexit handlers.
            QTimer::singleShot(0, [] {
                [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, kPainted, sizeof kPainted - 1);
                std::_Exit(0);
            });
        }
        // The event is passed on, not filtered, so the paint still takes place.
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

// The program's start-up, as main() does it.
int clientChild(int argc, char **argv)
{
    // Must come before QApplication, since the toolkit reads the variable while it starts.
    chooseToolkitIntegrations();
    QApplication app(argc, argv);
    applyDumperIdentity();
    MainTab window(nullptr);
    // Turns the widget into a top-level window of its own.
    window.setWindowFlags(Qt::Window);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}

int bareChild(int argc, char **argv)
{
    // Without chooseToolkitIntegrations, this child sees only the variables that launch passes to
    // it.
    QApplication app(argc, argv);
    QWidget window;
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}

// ---- spawning and measuring ---------------------------------------------------------

struct Launch {
    bool ok = false;
    double wallMs = 0;
    double peakRssMb = 0;
};

// The parent's environment without the variables that choose the platform,
// then those given.
std::vector<std::string> childEnvironment(const std::vector<std::string> &settings)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // rfind with position 0 tests for a prefix. The settings are appended afterwards, so they
        // are the only values of these variables the child sees.
        if (text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0
            || text.rfind("QT_XCB_GL_INTEGRATION=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env.push_back(text);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    // The pointers stay valid only while texts lives and is not resized; the trailing null ends
    // the argv or envp list.
    std::vector<char *> list;
    for (std::string &text : texts)
        list.push_back(&text[0]);
    list.push_back(nullptr);
    return list;
}

Launch launch(const char *self, const char *kind, const std::vector<std::string> &settings)
{
    Launch result;
    int out[2];
    // O_CLOEXEC keeps the parent's ends out of the child, and the dup2 onto stdout makes a copy
    // without that flag, which the child keeps.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {self, kChildFlag, kind};
    std::vector<std::string> env = childEnvironment(settings);
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);

    // The clock starts before the spawn, so the spawn's own cost counts toward the wall time.
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is already closed, so a child that dies without writing gives end of
    // file rather than a wait of 60 s.
    if (spawned != 0) {
        ::close(out[0]);
        return result;
    }
    char buffer[sizeof kPainted] = {};
    size_t got = 0;
    while (got < sizeof kPainted - 1) {
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, kChildWaitMs) <= 0)
            break;
        const ssize_t n = ::read(out[0], buffer + got, sizeof kPainted - 1 - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // Taken as soon as the marker has arrived, or the wait has failed, before any reaping.
    const Clock::time_point painted = Clock::now();
    ::close(out[0]);
    const bool reported = got == sizeof kPainted - 1 && std::memcmp(buffer, kPainted, got) == 0;
    // Killed so that wait4 below cannot hang on a child that never reported.
    if (!reported)
        ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    // Retried only when a signal interrupted the wait.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // The child ends through _Exit(0), so anything else, a signal included, counts as a failed
    // launch.
    result.ok = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.wallMs = std::chrono::duration<double, std::milli>(painted - start).count();
    // Example: 102400 KiB becomes 100.0.
    result.peakRssMb = double(usage.ru_maxrss) / 1024.0;   // ru_maxrss is in KiB
    return result;
}

// An X server of its own, on the display number it picks.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)   // the write end stays open across exec for -displayfd
            return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "1280x1024x24", "-nolisten", "tcp"};
        std::vector<char *> argv = pointers(args);
        // posix_spawnp looks Xvfb up on PATH. On failure pid_ goes back to -1, which skips the
        // read loop and the destructor's kill.
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char number[16] = {};
        size_t got = 0;
        // Reads one byte at a time until the newline, at most 15 characters, waiting up to 10 s
        // for each; example: 99 and a newline become ":99".
        while (pid_ > 0 && got < sizeof number - 1) {
            pollfd entry{fds[0], POLLIN, 0};
            if (::poll(&entry, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(fds[0], number + got, 1);
            if (n <= 0 || number[got] == '\n')
                break;
            ++got;
        }
        ::close(fds[0]);
        // If nothing was read, display_ stays empty, which is how callers tell that there is no
        // server.
        if (got > 0)
            display_ = ":" + std::string(number, got);
    }
    ~Xvfb()
    {
        // Terminates and reaps the server, so each iteration leaves no X server behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    const std::string &display() const { return display_; }   // empty: no server

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct StartupSamples {
    Samples wall;
    Samples rss;
};

// Keeps this process, and so every child it spawns, on the processor it runs
// on now. The virtual processors here differ in speed by a quarter, so a child
// left to the scheduler measures where it landed more than its own work.
class OnOneProcessor {
public:
    OnOneProcessor()
    {
        const int cpu = ::sched_getcpu();
        // The old mask is saved only when both calls succeed; otherwise nothing is pinned and
        // nothing is restored.
        if (cpu < 0 || ::sched_getaffinity(0, sizeof before_, &before_) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // A spawned child inherits this affinity, so both kinds of child run on the same
        // processor.
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneProcessor()
    {
        if (pinned_)
            ::sched_setaffinity(0, sizeof before_, &before_);
    }
    OnOneProcessor(const OnOneProcessor &) = delete;
    OnOneProcessor &operator=(const OnOneProcessor &) = delete;

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

// Client and bare in turn on one processor, so load that comes and goes
// touches both alike.
bool compare(const char *self, const std::vector<std::string> &clientSettings,
             const std::vector<std::string> &bareSettings, StartupSamples &samples)
{
    // Lives until the function returns, so all 14 launches run pinned.
    const OnOneProcessor pinned;
    for (int i = 0; i < kLaunchesEach; ++i) {
        const Launch client = launch(self, "client", clientSettings);
        const Launch bare = launch(self, "bare", bareSettings);
        // A single failure discards the whole comparison instead of leaving uneven samples.
        if (!client.ok || !bare.ok)
            return false;
        // Milliseconds are stored as whole nanoseconds, and megabytes are scaled the same way to
        // keep their fractions; reportStartup divides by 1e6 again.
        samples.wall.add(int64_t(client.wallMs * 1e6), int64_t(bare.wallMs * 1e6));
        samples.rss.add(int64_t(client.peakRssMb * 1e6), int64_t(bare.peakRssMb * 1e6));
    }
    return true;
}

void reportStartup(benchmark::State &state, const std::string &where, const StartupSamples &samples,
                   const char *goal)
{
    report(state, {"start-up to first paint, " + where + ", wall", samples.wall.client() / 1e6,
                   samples.wall.floor() / 1e6, "ms", goal}, "wall");
    report(state, {"start-up to first paint, " + where + ", peak RSS", samples.rss.client() / 1e6,
                   samples.rss.floor() / 1e6, "MB", goal}, "rss");
}

std::string selfPath()
{
    char path[4096] = {};
    // readlink adds no terminating zero, so n gives the length; failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

void startupUnderXvfb(benchmark::State &state)
{
    const std::string self = selfPath();
    for (auto _ : state) {
        // A fresh server for the run, stopped when server goes out of scope at the end of the
        // iteration.
        Xvfb server;
        if (server.display().empty()) {
            state.SkipWithError("no Xvfb: install the xvfb package");
            return;
        }
        // Client and bare get the same platform settings, so the only difference is the program
        // itself.
        const std::vector<std::string> x11 = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.display()};
        StartupSamples samples;
        if (!compare(self.c_str(), x11, x11, samples)) {
            state.SkipWithError("a child did not paint its window");
            return;
        }
        reportStartup(state, "Xvfb", samples, "at most 1.0x a bare QApplication and QWidget");

        // The program as it was, with Qt's GL integration loaded: for comparison.
        std::vector<std::string> withGl = x11;
        // The variable is now set, so chooseToolkitIntegrations leaves it alone in the client; the
        // bare child keeps x11 without it.
        withGl.push_back("QT_XCB_GL_INTEGRATION=");
        StartupSamples before;
        // If this comparison fails, its rows are left out without marking the benchmark as failed.
        if (compare(self.c_str(), withGl, x11, before)) {
            report(state, {"start-up to first paint, Xvfb, GL integration loaded, wall", before.wall.client() / 1e6,
                           before.wall.floor() / 1e6, "ms", "for comparison"}, "gl_wall");
            report(state, {"start-up to first paint, Xvfb, GL integration loaded, peak RSS",
                           before.rss.client() / 1e6, before.rss.floor() / 1e6, "MB", "for comparison"}, "gl_rss");
        }
    }
}
// One iteration, since each one already runs 28 child processes.
BENCHMARK(startupUnderXvfb)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // A spawned child carries the flag and its kind: "client" runs the program's start-up, and any
    // other kind runs the bare window.
    if (argc > 2 && std::strcmp(argv[1], kChildFlag) == 0)
        return std::strcmp(argv[2], "client") == 0 ? clientChild(argc, argv) : bareChild(argc, argv);
    return runBenchmarks(argc, argv);
}
