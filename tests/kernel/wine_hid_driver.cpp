// The Linux side of the Wine run in the qemu guest: runs the Windows HID test
// program under Wine as an unprivileged user and plays the dumper for each of
// its cases as a uhid device, which the kernel's hidraw driver and Wine's HID
// stack carry to the program. The program asks for what it needs in lines
// "sim: COMMAND" on its standard output and reads one answer line on its
// standard input; every other line it prints is passed on to the console.
//
//     dumper-wine-hid-driver --user UID --image FILE -- WINE PROGRAM ARGS...
//
// Commands: "unplug" (the device of the case before goes), "play CASE" (a
// fresh device: application, silent, keyboard-and-application,
// unplug-in-block-10), "delay MS" (the next answer leaves late),
// "watch" and "landed" (a second reader of the node sees the late answer
// arrive), "speak", "mask", "flash", "block0", "reports". Whatever the case,
// a reboot takes the device off the bus and brings it back, as the real one
// does. The exit code is the program's.

#include "tests/sim/sim_device.h"
#include "tests/sim/sim_uhid.h"

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const SimMask kMask{0x3C, 0xA5, 0x5A, 0xC3, 0x96, 0x69, 0x0F, 0x1E};
// How long a rebooting device is off the bus before it enumerates again (the
// real one takes about a second), and how long an unplugged one stays out
// before the next case plugs another in: Wine must have let go of the node.
constexpr int kRebootGapMs = 1000;
constexpr int kReplugGapMs = 500;
// udevd gives the node to the Wine user's group a moment after it appears.
constexpr int kNodeGroupWaitMs = 10000;
constexpr int kLandedWaitMs = 20000;
constexpr int kUnplugBlock = 10;

class Player {
public:
    Player(QByteArray image, gid_t wineGroup) : image_(std::move(image)), wineGroup_(wineGroup) {}

    std::string handle(const std::string &command);
    // Called between commands: a device that took a reboot goes away and
    // comes back in its new mode.
    void followReboots();

private:
    std::string play(const std::string &name);
    bool plugIn(std::string &why);
    bool nodeReady(const SimUhid &hid);

    QByteArray image_;
    gid_t wineGroup_;
    std::unique_ptr<SimDevice> device_;
    std::unique_ptr<SimUhid> hid_;
    std::unique_ptr<SimUhid> keyboard_;
    int rebootsSeen_ = 0;
    int watcher_ = -1;
};

std::string Player::handle(const std::string &command)
{
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : command.substr(space + 1);
    if (verb == "play")
        return play(argument);
    if (verb == "unplug") {
        hid_.reset();
        keyboard_.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(kReplugGapMs));
        return "ready";
    }
    if (!device_)
        return "error: no case is playing";
    if (verb == "delay") {
        if (hid_)
            hid_->delayNextAnswer(std::stoi(argument));
        return "ready";
    }
    if (verb == "watch") {
        if (!hid_)
            return "error: no device";
        watcher_ = ::open(qPrintable("/dev/" + hid_->hidrawName()), O_RDONLY | O_CLOEXEC);
        return watcher_ >= 0 ? "ready" : "error: " + std::string(std::strerror(errno));
    }
    if (verb == "landed") {
        pollfd entry{watcher_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kLandedWaitMs);
        ::close(watcher_);
        watcher_ = -1;
        return ready == 1 ? "yes" : "no";
    }
    if (verb == "speak") {
        device_->setSilent(false);
        return "ready";
    }
    if (verb == "mask")
        return QByteArray(reinterpret_cast<const char *>(kMask.data()), int(kMask.size())).toHex().toStdString();
    if (verb == "flash") {
        const QByteArray flash = device_->flash().left(image_.size());
        for (int block = 0; block * SimDevice::kBlockSize < image_.size(); ++block) {
            if (flash.mid(block * SimDevice::kBlockSize, SimDevice::kBlockSize)
                != image_.mid(block * SimDevice::kBlockSize, SimDevice::kBlockSize))
                return "block " + std::to_string(block) + " differs";
        }
        return "image";
    }
    if (verb == "block0")
        return device_->flashBlock(0).left(4).toHex().toStdString();
    if (verb == "reports") {
        if (!hid_)
            return "0 0";
        return std::to_string(hid_->outputReports().size()) + " " + std::to_string(hid_->malformedReports().size());
    }
    return "error: unknown command " + verb;
}

std::string Player::play(const std::string &name)
{
    hid_.reset();
    keyboard_.reset();
    device_ = std::make_unique<SimDevice>();
    device_->setMask(kMask);
    rebootsSeen_ = 0;
    std::string why;
    if (name == "keyboard-and-application") {
        keyboard_ = std::make_unique<SimUhid>(nullptr, SimUhid::keyboard());
        QString failure;
        if (!keyboard_->create(&failure) || !nodeReady(*keyboard_))
            return "error: keyboard: " + failure.toStdString();
    } else if (name == "silent") {
        device_->setSilent(true);
    } else if (name == "unplug-in-block-10") {
        device_->setMode(SimDevice::Mode::Bootloader);
        device_->unplugWhenBlockIsWritten(kUnplugBlock);
    } else if (name != "application") {
        return "error: unknown case " + name;
    }
    return plugIn(why) ? "ready" : "error: " + why;
}

bool Player::plugIn(std::string &why)
{
    hid_ = std::make_unique<SimUhid>(device_.get());
    QString failure;
    if (!hid_->create(&failure)) {
        why = failure.toStdString();
        return false;
    }
    if (!nodeReady(*hid_)) {
        why = "udevd did not give /dev/" + hid_->hidrawName().toStdString() + " to the Wine user";
        return false;
    }
    return true;
}

// The keyboard's node is not the Wine user's; only its presence is waited for.
bool Player::nodeReady(const SimUhid &hid)
{
    const std::string node = "/dev/" + hid.hidrawName().toStdString();
    const bool wanted = &hid == hid_.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNodeGroupWaitMs);
    do {
        struct stat status {};
        if (::stat(node.c_str(), &status) == 0 && (!wanted || status.st_gid == wineGroup_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void Player::followReboots()
{
    if (!device_ || device_->reboots().size() == rebootsSeen_)
        return;
    rebootsSeen_ = device_->reboots().size();
    hid_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRebootGapMs));
    std::string why;
    if (!plugIn(why))
        std::printf("driver: the device did not come back after its reboot: %s\n", why.c_str());
}

// Runs the program as uid and gid, its standard input and output on pipes.
pid_t start(char **command, uid_t user, int &toProgram, int &fromProgram)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
            std::perror("driver: dropping to the Wine user");
            ::_exit(126);
        }
        ::execvp(command[0], command);
        std::perror("driver: exec");
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toProgram = in[1];
    fromProgram = out[0];
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    uid_t user = 0;
    QString imagePath;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
        if (at + 1 >= argc)
            break;
        if (std::strcmp(argv[at], "--user") == 0)
            user = uid_t(std::stoul(argv[at + 1]));
        else if (std::strcmp(argv[at], "--image") == 0)
            imagePath = QString::fromLocal8Bit(argv[at + 1]);
    }
    QFile imageFile(imagePath);
    if (at + 1 >= argc || user == 0 || !imageFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: %s --user UID --image FILE -- PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    Player player(imageFile.readAll(), gid_t(user));

    int toProgram = -1, fromProgram = -1;
    const pid_t pid = start(argv + at + 1, user, toProgram, fromProgram);
    if (pid < 0) {
        std::perror("driver: starting the program");
        return 1;
    }
    std::string pending;
    for (;;) {
        player.followReboots();
        pollfd entry{fromProgram, POLLIN, 0};
        if (::poll(&entry, 1, 10) <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(fromProgram, chunk, sizeof chunk);
        if (got <= 0)
            break;
        pending.append(chunk, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("sim: ", 0) == 0) {
                const std::string answer = player.handle(line.substr(5)) + "\n";
                if (::write(toProgram, answer.data(), answer.size()) != ssize_t(answer.size()))
                    std::perror("driver: answering the program");
            } else {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
