#pragma once
// One conversation with the device over its drive, held by the Windows test
// program under Wine and by the Linux helper through the Linux layer, so that
// what the two layers send can be compared byte for byte.

#include <cstdint>

constexpr uint32_t kConversationAddress = 0x08004000;
constexpr uint32_t kConversationBytes = 1024;

struct DriveConversation {
    bool overDrive = false;   // openDevice() found the device, and through its drive
    uint32_t erased = 0;
    bool written = false;   // every byte went out, the first word last
    uint32_t checksum = 0;
    uint32_t rebooted = 0;
};

// What is written at kConversationAddress.
void conversationData(uint8_t (&data)[kConversationBytes]);

// Opens the device (the device-value request), then erases, writes (the first
// word last, in a write of its own), asks for the checksum of the block at
// kConversationAddress and reboots into the bootloader. Stops after the open
// when the device isn't on a drive.
DriveConversation holdDriveConversation();
