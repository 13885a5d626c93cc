#include "tests/windows/drive_conversation.h"

#include "device/device_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"

void conversationData(uint8_t (&data)[kConversationBytes])
{
    for (uint32_t i = 0; i < kConversationBytes; ++i)
        data[i] = uint8_t(i * 7 + 3 + (i >> 8));
}

DriveConversation holdDriveConversation()
{
    DriveConversation result;
    result.overDrive = openDevice() && deviceState.useHid == 0;
    if (!result.overDrive)
        return result;
    uint8_t data[kConversationBytes];
    conversationData(data);
    result.erased = cmdEraseBlock(kConversationAddress);
    // As the update writes block 0: its first word in a write of its own, after the others.
    result.written = writeDataFirstWordLast(kConversationAddress, data, kConversationBytes);
    result.checksum = cmdBlockCrc(kConversationAddress);
    result.rebooted = cmdReboot(1);
    return result;
}
