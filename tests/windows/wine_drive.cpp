// The device link's Windows layer under Wine: the drive letters Wine maps,
// Wine's own HID interfaces, and a conversation with the simulated device,
// whose drive is a FUSE mount mapped to a removable drive letter.

#include "device/bounded_text.h"
#include "device/crc16.h"
#include "device/device_state.h"
#include "device/drive_channel.h"
#include "device/hid_channel.h"
#include "device/host_failure.h"
#include "device/link_constants.h"
#include "device/platform/platform.h"
#include "tests/windows/drive_conversation.h"
#include "tests/windows/printed_by.h"
#include "tests/windows/wine_check.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::u16string dataFile(const std::u16string &root) { return root + kDataFileName; }

std::string printedBy(const std::function<void()> &call) { return ::printedBy(wineSetup().filesDir, call); }

} // namespace

TEST_CASE("driveLettersAndTheirTypes")
{
    const WineSetup &setup = wineSetup();
    std::vector<platform::RemovableDrive> drives;
    std::u16string lastRoot;
    REQUIRE(platform::removableDriveRoots(drives, lastRoot));
    // C:, the fixed one and Z: are listed by Wine too, but not removable.
    REQUIRE(drives.size() == 2);
    CHECK(drives[0].root == setup.emptyRoot);
    CHECK(drives[1].root == setup.simRoot);
    CHECK(lastRoot == u"Z:\\");

    char16_t label[64];
    std::fill(std::begin(label), std::end(label), u'#');
    platform::volumeLabel(drives[1], label, 62);
    CHECK_EQ(boundedString(label), setup.label);
}

// The unbuffered read goes through its aligned window whatever the offset.
TEST_CASE("unbufferedReadsOfTheDeviceFile")
{
    const std::u16string path = dataFile(wineSetup().simRoot);
    const std::string id = wineSetup().deviceId;
    struct Case {
        const char *name;
        int32_t count;
        int32_t offset;
        int32_t got;
        std::string begins;
    };
    const Case cases[] = {
        {"identification block", kDriveUnitSize, kIdBlockOffset, kDriveUnitSize, id},
        {"unaligned offset", 20, kIdBlockOffset + 5, 20, id.substr(5)},
        {"across the end", 100, kIdBlockOffset + kIdBuildOffset, 8, std::to_string(wineSetup().build)},
        {"past the end", 16, 9216, 0, ""},
    };
    for (const Case &c : cases) {
        INFO(c.name);
        std::string buffer(1024, '\x55');
        CHECK_EQ(readFileUnbuffered(path.c_str(), reinterpret_cast<uint8_t *>(&buffer[0]), c.count, c.offset), c.got);
        CHECK_EQ(buffer.substr(0, c.begins.size()), c.begins);
        CHECK_EQ(buffer.substr(size_t(c.got)), std::string(buffer.size() - size_t(c.got), '\x55'));
    }
    CHECK_EQ(readFileUnbuffered(path.c_str(), nullptr, 16, 0), 0);
    uint8_t buffer[16] = {};
    CHECK_EQ(readFileUnbuffered(dataFile(wineSetup().emptyRoot).c_str(), buffer, 16, 0), 0);
}

void setDriveRoot(const std::u16string &root)
{
    formatBoundedJoin(deviceState.driveRoot, kDriveRootUnits, root.data(), root.size(), u"");
}

bool makeFolder(const std::u16string &path) { return CreateDirectoryW(reinterpret_cast<const wchar_t *>(path.c_str()), nullptr) != 0; }

// The system's words for an error, without FormatMessage's line break.
std::u16string systemText(DWORD code)
{
    wchar_t text[256];
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256, nullptr))
        return u"?";
    std::u16string out(reinterpret_cast<const char16_t *>(text));
    while (!out.empty() && (out.back() == u'\n' || out.back() == u'\r' || out.back() == u' '))
        out.pop_back();
    return out;
}

// Only a root that holds the device's K-DRIVER.DMP gets a CMD.CMD: the empty
// removable drive stands for a user's stick that the last search looked at.
TEST_CASE("commandSectorsOnlyOnTheDevicesDrive")
{
    const std::u16string root = wineSetup().emptyRoot;
    setDriveRoot(root);
    forgetHostFailure();
    uint8_t sector[512] = {};
    CHECK_EQ(writeCommandSectors(sector, 512), 0u);
    CHECK(!platform::fileExists(root + kCommandFileName));
    CHECK_EQ(hostFailure(), std::u16string());
}

// What failed on this computer's side is noted with the file and the
// system's words, as on Linux.
TEST_CASE("fileFailuresAreNamed")
{
    const std::u16string root = wineSetup().filesDir + u"\\device\\";
    REQUIRE(makeFolder(root.substr(0, root.size() - 1)));
    setDriveRoot(root);
    uint8_t sector[512] = {};

    // A folder in the way of CMD.CMD on what looks like the device's drive.
    const std::u16string dataPath = root + kDataFileName;
    HANDLE data = CreateFileW(reinterpret_cast<const wchar_t *>(dataPath.c_str()), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    REQUIRE(data != INVALID_HANDLE_VALUE);
    CloseHandle(data);
    REQUIRE(makeFolder(root + kCommandFileName));
    forgetHostFailure();
    CHECK_EQ(writeCommandSectors(sector, 512), 0u);
    CHECK_EQ(hostFailure(), root + u"CMD.CMD: " + systemText(ERROR_ACCESS_DENIED));

    // K-DRIVER.DMP gone: the reply can't be read.
    REQUIRE(DeleteFileW(reinterpret_cast<const wchar_t *>(dataPath.c_str())));
    forgetHostFailure();
    uint8_t reply[2] = {0x55, 0x55};
    CHECK_EQ(readDataFile(0, reply, 2), 0);
    CHECK_EQ(hostFailure(), root + u"K-DRIVER.DMP: " + systemText(ERROR_FILE_NOT_FOUND));
    CHECK_EQ(int(reply[0]), 0);
}

// Wine lists HID interfaces of its own; none of them is the dumper.
TEST_CASE("hidInterfacesOfWine")
{
    std::vector<std::u16string> paths;
    REQUIRE(platform::hidInterfacePaths(paths));
    REQUIRE(!paths.empty());
    // Wine's interface paths name the IDs that HidD_GetAttributes must give.
    for (const std::u16string &path : paths) {
        INFO(cases::utf8(path));
        const std::string text = cases::utf8(path);
        const size_t vid = text.find("vid_");
        const size_t pid = text.find("pid_");
        REQUIRE(vid != std::string::npos);
        REQUIRE(pid != std::string::npos);
        const platform::Handle handle = platform::hidOpenInterface(path);
        REQUIRE(handle != platform::kNoHandle);
        uint16_t vendor = 0, product = 0;
        CHECK(platform::hidGetAttributes(handle, vendor, product));
        platform::hidClose(handle);
        CHECK_EQ(int(vendor), int(std::stoul(text.substr(vid + 4, 4), nullptr, 16)));
        CHECK_EQ(int(product), int(std::stoul(text.substr(pid + 4, 4), nullptr, 16)));
    }

    CHECK_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1), 0);
    CHECK_EQ(hidOpen(int32_t(paths.size()) + 1, 0, 0, -1, -1), int32_t(paths.size()));
    CHECK_EQ(hidOpen(1, 0, 0, -1, -1), 1);

    // Nothing comes from a virtual input device here: the overlapped read
    // times out, is cancelled, and prints nothing.
    uint8_t payload[kHidPayloadSize] = {};
    int32_t result = 99;
    CHECK_EQ(printedBy([&] { result = hidRead(0, payload, kHidPayloadSize, kHidTimeoutMs); }), std::string());
    CHECK_EQ(result, 0);
    // It takes no output report, so the write fails at once with the system's text.
    const std::string printed = printedBy([&] { result = hidWrite(0, payload, kHidPayloadSize, kHidTimeoutMs); });
    CHECK_EQ(result, -1);
    CHECK((printed.rfind("err 87: ", 0) == 0 && printed.size() > 10 && printed.back() == '\n'));

    CHECK_EQ(hidOpen(0, 0, 0, 0, 0), 0);
    CHECK_EQ(hidRead(0, payload, kHidPayloadSize, kHidTimeoutMs), -1);
}

// The runner compares the sectors that reached the simulated device with
// those the Linux layer sends in the same conversation.
TEST_CASE("conversationOverTheSimulatedDrive")
{
    const WineSetup &setup = wineSetup();
    const DriveConversation result = holdDriveConversation();
    REQUIRE(result.overDrive);

    // Found behind a fixed drive that carries a valid K-DRIVER.DMP and an
    // empty removable one; Wine's HID interfaces were all closed again.
    CHECK_EQ(boundedString(deviceState.driveRoot), setup.simRoot);
    CHECK_EQ(int(deviceState.transportKind), int(TransportDrive));
    uint8_t payload[kHidPayloadSize] = {};
    CHECK_EQ(hidRead(0, payload, kHidPayloadSize, kHidTimeoutMs), -1);

    CHECK_EQ(boundedString(deviceState.volumeLabel), setup.label);
    CHECK_EQ(cases::utf8(boundedString(deviceState.deviceId)), setup.deviceId);
    CHECK_EQ(int(deviceState.inBootMode), setup.deviceId.rfind("BOOT", 0) == 0 ? 1 : 0);
    CHECK_EQ(deviceState.buildNumber, setup.build);
    CHECK_EQ(int(deviceState.gen3Device), 0);
    // The reply to the device-value request, read past any cache.
    CHECK(std::equal(std::begin(setup.mask), std::end(setup.mask), deviceState.deviceMask));

    CHECK_EQ(result.erased, 512u);
    CHECK(result.written);
    CHECK_EQ(result.rebooted, 512u);
    // The bootloader stores the written bytes unmasked with the device value.
    uint8_t data[kConversationBytes];
    conversationData(data);
    for (uint32_t i = 0; i < kConversationBytes; ++i)
        data[i] ^= setup.mask[i % 8];
    CHECK_EQ(result.checksum, uint32_t(crc16Xmodem(data, kConversationBytes)));
}
