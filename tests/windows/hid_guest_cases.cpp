// The Windows HID layer through Wine's HID stack against a real kernel: in a
// qemu guest the simulated dumper is a uhid device, the kernel's hidraw driver
// carries it, Wine's winebus lists it, and the device link finds and drives it
// through SetupAPI, the HID class calls and overlapped transfers. The driver
// program plays the device for each case (hid_guest_player.h).
//
// The update runs the device commands in the update engine's order (erase
// ascending, program with block 0 last and its first word alone and last, a checksum
// for each block); the engine itself and the "FC" routines need Qt, which
// this program goes without.

#include "device/bounded_text.h"
#include "device/crc16.h"
#include "device/device_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/hid_channel.h"
#include "device/link_constants.h"
#include "device/platform/platform.h"
#include "device/platform/windows_config.h"
#include "device/wire.h"
#include "tests/support/case_runner.h"
#include "tests/support/value_in_force.h"
#include "tests/windows/hid_guest_player.h"
#include "tests/windows/printed_by.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the link waits for an answer that will come; reached only on a fault.
constexpr int kPatientTimeOutMs = 10000;
// The bootloaders' first block, where the application starts.
constexpr uint32_t kApplicationStart = 0x08004000;
// Wine lists a device once its bus has seen udevd's event; software
// emulation on a loaded machine may take its time over that.
constexpr int kListWaitMs = 30000;
// How far past its time-out a timed wait may end, and how much later than
// the time-out the late answer comes.
constexpr int kWaitSlackMs = 1500;
constexpr int kLateByMs = 1500;
// Once the kernel holds the late answer, Wine's bus still carries it over.
constexpr int kCarryOverMs = 1000;
const std::string kApplicationId = "QLX_MBD07_FW402";
const std::string kBootloaderId = "BOOT_QLX_M7_400";

// Software emulation can keep the guest's threads waiting longer than the
// program's 100 ms, so the link waits a patient time-out here; the cases that
// time a wait (silence, a late answer) put the program's own back while one
// of these lives.
struct ProgramTimeOut : ValueInForce<std::function<int(int)>> {
    ProgramTimeOut() : ValueInForce(platform::windowsConfig().hidWaitMs, nullptr) {}
};

struct PatientTimeOut {
    PatientTimeOut()
    {
        platform::windowsConfig().hidWaitMs = [](int timeoutMs) { return std::max(timeoutMs, kPatientTimeOutMs); };
    }
} const patientTimeOut;

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    while (!condition()) {
        if (msSince(start) > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string hex(const uint8_t *data, int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The paths in lower case; nothing when the system gave no list at all.
std::optional<std::vector<std::string>> interfacePaths()
{
    std::vector<std::u16string> paths;
    if (!platform::hidInterfacePaths(paths))
        return std::nullopt;
    std::vector<std::string> texts;
    for (const std::u16string &path : paths)
        texts.push_back(lower(cases::utf8(path)));
    return texts;
}

bool isDumperPath(const std::string &path) { return path.find("vid_0483&pid_5750") != std::string::npos; }

bool dumperListed()
{
    const std::optional<std::vector<std::string>> paths = interfacePaths();
    return paths && std::any_of(paths->begin(), paths->end(), isDumperPath);
}

// A list that could not be had says nothing of the device.
bool dumperGone()
{
    const std::optional<std::vector<std::string>> paths = interfacePaths();
    return paths && std::none_of(paths->begin(), paths->end(), isDumperPath);
}

std::string printed(const std::function<void()> &call) { return printedBy(hidGuestSetup().scratch, call); }

std::string deviceId() { return cases::utf8(boundedString(deviceState.deviceId)); }

// One request and the reply read for it; the reply's bytes, or nothing.
std::vector<uint8_t> ask(uint8_t command)
{
    uint8_t request[kHidPayloadSize] = {command};
    uint8_t reply[kHidPayloadSize] = {};
    hidWrite(0, request, kHidPayloadSize, kHidTimeoutMs);
    const int32_t got = hidRead(0, reply, kHidPayloadSize, kHidTimeoutMs);
    return std::vector<uint8_t>(reply, reply + std::max(got, 0));
}

std::string askedId()
{
    const std::vector<uint8_t> reply = ask(CMD_GET_ID);
    return std::string(reply.begin(), std::find(reply.begin(), reply.end(), uint8_t(0)));
}

std::string askedMask()
{
    const std::vector<uint8_t> reply = ask(CMD_GET_MASK);
    return reply.size() < 8 ? std::string("no answer") : hex(reply.data(), 8);
}

// The driver starts a case; Wine lists the device a moment later. The
// device of the case before is unplugged first, and Wine must have seen it go:
// a device plugged in while Wine still listed the one before (on the same
// hidraw node) was once never listed at all.
void play(const std::string &name)
{
    REQUIRE_EQ(askPlayer("unplug"), "ready");
    REQUIRE_MESSAGE(waitUntil(dumperGone, kListWaitMs), "Wine still lists the device before");
    REQUIRE_EQ(askPlayer("play " + name), "ready");
    const Clock::time_point plugged = Clock::now();
    REQUIRE_MESSAGE(waitUntil(dumperListed, kListWaitMs), "Wine did not list 0483:5750");
    std::printf("  listed by Wine %lld ms after it was plugged in\n", static_cast<long long>(msSince(plugged)));
}

// A reboot takes the device off the bus; it comes back in its new mode.
void rebootAndAwaitReEnumeration(int32_t toBootloader, const char *into)
{
    cmdReboot(toBootloader);
    const Clock::time_point asked = Clock::now();
    REQUIRE_MESSAGE(waitUntil(dumperGone, kListWaitMs), "the device did not go away");
    const int64_t gone = msSince(asked);
    REQUIRE_MESSAGE(waitUntil(dumperListed, kListWaitMs), "the device did not come back");
    std::printf("  rebooted into its %s: gone after %lld ms, listed again after %lld ms\n", into,
                static_cast<long long>(gone), static_cast<long long>(msSince(asked)));
}

uint16_t checksumOf(const uint8_t *block) { return crc16Xmodem(block, kFirmwareBlockBytes); }

// The second generation's bootloader reports CRC-16 in the low half.
std::optional<uint16_t> blockChecksum(uint32_t address)
{
    const std::optional<uint32_t> reply = blockCrcReply(address, BlockChecksum::Crc16);
    if (!reply)
        return std::nullopt;
    return uint16_t(*reply & 0xFFFF);
}

// The device must be open in its bootloader; the reboot back into the
// application is the caller's. Empty on success, else what stopped it.
std::string updateFirmware(const std::vector<uint8_t> &image)
{
    const int blocks = int(image.size()) / kFirmwareBlockBytes;
    const std::vector<uint8_t> blank(kFirmwareBlockBytes, 0xFF);
    const uint16_t erased = checksumOf(blank.data());
    for (int block = 0; block < blocks; ++block) {
        const uint32_t address = kApplicationStart + uint32_t(block) * kFirmwareBlockBytes;
        if (blockChecksum(address) == erased)
            continue;
        cmdEraseBlock(address);
        if (blockChecksum(address) != erased)
            return "erasing block " + std::to_string(block) + " failed";
    }
    for (int step = 0; step < blocks; ++step) {
        const int block = step + 1 < blocks ? step + 1 : 0;
        const uint32_t address = kApplicationStart + uint32_t(block) * kFirmwareBlockBytes;
        const uint8_t *data = image.data() + block * kFirmwareBlockBytes;
        uint8_t masked[kFirmwareBlockBytes];
        for (int i = 0; i < kFirmwareBlockBytes; ++i)
            masked[i] = data[i] ^ deviceState.deviceMask[i % 8];
        if (block == 0)
            writeDataFirstWordLast(address, masked, kFirmwareBlockBytes);
        else
            cmdWriteData(address, masked, kFirmwareBlockBytes);
        const std::optional<uint16_t> checksum = blockChecksum(address);
        if (checksum != checksumOf(data)) {
            cmdEraseBlock(kApplicationStart);
            return "programming block " + std::to_string(block)
                + (checksum ? " gave another checksum" : " got no checksum");
        }
    }
    return std::string();
}

} // namespace

// Wine's HID stack lists what udev tells it of; our enumeration and its
// filters pick the dumper out. A keyboard of another vendor plays beside it.
TEST_CASE("wineListsTheDumperBesideItsOwnDevices")
{
    play("keyboard-and-application");
    const std::vector<std::string> paths = interfacePaths().value_or(std::vector<std::string>());
    std::printf("  Wine lists %d HID interfaces:\n", int(paths.size()));
    for (const std::string &path : paths)
        std::printf("    %s\n", path.c_str());
    REQUIRE_EQ(std::count_if(paths.begin(), paths.end(), isDumperPath), 1);
    // The keyboard's node stays root's: Wine's user can't open it, and Wine
    // leaves it out without a word.
    CHECK(std::none_of(paths.begin(), paths.end(),
                       [](const std::string &path) { return path.find("vid_04d9") != std::string::npos; }));
    // Each path names the ids that the class driver gives for it.
    std::vector<std::u16string> widePaths;
    REQUIRE(platform::hidInterfacePaths(widePaths));
    for (const std::u16string &path : widePaths) {
        const std::string text = lower(cases::utf8(path));
        INFO(text);
        const platform::Handle handle = platform::hidOpenInterface(path);
        REQUIRE(handle != platform::kNoHandle);
        uint16_t vendor = 0, product = 0;
        CHECK(platform::hidGetAttributes(handle, vendor, product));
        platform::hidClose(handle);
        char ids[32];
        std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vendor, product);
        CHECK(text.find(ids) != std::string::npos);
    }

    REQUIRE_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1), 1);
    CHECK_EQ(askedId(), kApplicationId);
    // The vendor page and usage of its report descriptor, as Wine's caps tell.
    REQUIRE_EQ(hidOpen(1, -1, -1, 0xFF00, 1), 1);
    CHECK_EQ(askedId(), kApplicationId);
    CHECK_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, 0x0001, 0x0006), 0);
    CHECK_EQ(hidOpen(1, kDumperVendorId, 0x5751, -1, -1), 0);
}

// The identification read over HID, and what a round trip costs here.
TEST_CASE("info")
{
    play("application");
    REQUIRE(openDevice());
    CHECK_EQ(int(deviceState.useHid), 1);
    CHECK_EQ(int(deviceState.transportKind), int(TransportHid));
    CHECK_EQ(deviceId(), kApplicationId);
    CHECK_EQ(int(deviceState.inBootMode), 0);
    CHECK_EQ(hex(deviceState.deviceMask, 8), askPlayer("mask"));
    // Both requests reached the device as 65-byte output reports behind ID 0.
    CHECK_EQ(askPlayer("reports"), "2 0");

    std::vector<int64_t> trips;
    for (int i = 0; i < 21; ++i) {
        const Clock::time_point start = Clock::now();
        CHECK_EQ(askedId(), kApplicationId);
        trips.push_back(msSince(start));
    }
    std::sort(trips.begin(), trips.end());
    std::printf("  round trip: median %lld ms, slowest %lld ms of %d\n", static_cast<long long>(trips[10]),
                static_cast<long long>(trips.back()), int(trips.size()));
}

// Nothing answers: each read gives up after 100 ms, its cancelled transfer
// leaves nothing behind, and the next answer is the next request's own.
TEST_CASE("silentDevice")
{
    play("silent");
    {
        const ProgramTimeOut inForce;
        bool opened = false;
        CHECK_EQ(printed([&] { opened = openDevice(); }), "");
        REQUIRE(opened);
        CHECK_EQ(deviceId(), "");
        CHECK_EQ(hex(deviceState.deviceMask, 8), "0000000000000000");

        uint8_t request[kHidPayloadSize] = {CMD_GET_ID};
        uint8_t reply[kHidPayloadSize] = {};
        int32_t written = -2;
        int32_t read = -2;
        int64_t waited = 0;
        CHECK_EQ(printed([&] {
                     written = hidWrite(0, request, kHidPayloadSize, kHidTimeoutMs);
                     const Clock::time_point start = Clock::now();
                     read = hidRead(0, reply, kHidPayloadSize, kHidTimeoutMs);
                     waited = msSince(start);
                 }),
                 "");
        CHECK_EQ(written, kHidPayloadSize);
        CHECK_EQ(read, 0);
        CHECK(waited >= kHidTimeoutMs);
        CHECK(waited < kHidTimeoutMs + kWaitSlackMs);
    }

    REQUIRE_EQ(askPlayer("speak"), "ready");
    CHECK_EQ(askedMask(), askPlayer("mask"));
    const ProgramTimeOut inForce;
    uint8_t reply[kHidPayloadSize] = {};
    CHECK_EQ(hidRead(0, reply, kHidPayloadSize, kHidTimeoutMs), 0);
}

// An answer that comes after its read gave up waits in Wine's queue for the
// interface; the next request must not take it for its own answer.
TEST_CASE("lateAnswerIsNotTakenForTheNext")
{
    play("application");
    REQUIRE(openDevice());
    REQUIRE_EQ(askPlayer("watch"), "ready");
    REQUIRE_EQ(askPlayer("delay " + std::to_string(kHidTimeoutMs + kLateByMs)), "ready");
    uint8_t request[kHidPayloadSize] = {CMD_GET_ID};
    uint8_t reply[kHidPayloadSize] = {};
    {
        const ProgramTimeOut inForce;
        CHECK_EQ(hidWrite(0, request, kHidPayloadSize, kHidTimeoutMs), kHidPayloadSize);
        const Clock::time_point start = Clock::now();
        CHECK_EQ(hidRead(0, reply, kHidPayloadSize, kHidTimeoutMs), 0);
        CHECK(msSince(start) < kHidTimeoutMs + kWaitSlackMs);
    }
    REQUIRE_EQ(askPlayer("landed"), "yes");
    std::this_thread::sleep_for(std::chrono::milliseconds(kCarryOverMs));

    CHECK_EQ(askedMask(), askPlayer("mask"));
    const ProgramTimeOut inForce;
    CHECK_EQ(hidRead(0, reply, kHidPayloadSize, kHidTimeoutMs), 0);
}

// From the application: the reboot into the bootloader takes the device off
// the bus and brings it back under Wine; the image goes in, and the reboot
// into the application brings it back once more.
TEST_CASE("wholeUpdateWithTheRebootReEnumeration")
{
    play("application");
    REQUIRE(openDevice());
    REQUIRE_EQ(deviceId(), kApplicationId);
    rebootAndAwaitReEnumeration(1, "bootloader");
    REQUIRE(openDevice());
    REQUIRE_EQ(deviceId(), kBootloaderId);
    REQUIRE_EQ(int(deviceState.inBootMode), 1);

    const Clock::time_point start = Clock::now();
    std::string failure;
    const std::string lines = printed([&] { failure = updateFirmware(hidGuestSetup().image); });
    std::printf("  %d blocks written and checked in %lld ms\n", int(hidGuestSetup().image.size()) / kFirmwareBlockBytes,
                static_cast<long long>(msSince(start)));
    CHECK_EQ(failure, "");
    CHECK_EQ(lines, "");
    CHECK_EQ(askPlayer("flash"), "image");
    const std::string reports = askPlayer("reports");
    CHECK_EQ(reports.substr(reports.find(' ') + 1), "0");

    rebootAndAwaitReEnumeration(0, "application");
    REQUIRE(openDevice());
    CHECK_EQ(deviceId(), kApplicationId);
}

// The device drops off the bus as block 10 is programmed: the transfers fail
// with Wine's errors, and block 0, programmed last, keeps its first word
// erased, so no half-written application would start.
TEST_CASE("unplugDuringProgramming")
{
    play("unplug-in-block-10");
    REQUIRE(openDevice());
    REQUIRE_EQ(int(deviceState.inBootMode), 1);
    std::string failure;
    const std::string lines = printed([&] { failure = updateFirmware(hidGuestSetup().image); });
    CHECK_EQ(failure, "programming block 10 got no checksum");
    // Every transfer after the unplug fails with the same error. The system's
    // text ends in a line break of its own, so blank lines come between.
    std::vector<std::string> errors;
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
        end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        if (line.find_first_not_of("\r") != std::string::npos)
            errors.push_back(line.substr(0, line.find('\r')));
    }
    REQUIRE(!errors.empty());
    std::printf("  after the unplug: %d error lines, the first: %s\n", int(errors.size()), errors[0].c_str());
    for (const std::string &line : errors)
        CHECK_EQ(line.substr(0, 7), "err 5: ");
    CHECK_EQ(askPlayer("block0"), "ffffffff");
    CHECK(waitUntil(dumperGone, kListWaitMs));
    CHECK_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1), 0);
}
