#pragma once
// HID requests and command sectors as the device must receive them, built here
// byte by byte and apart from the client's own code, for the tests to compare
// with what the simulated device saw or to send it by hand.

#include "device/wire.h"
#include "tests/sim/sim_bytes.h"

#include <QByteArray>
#include <QList>
#include <cstdint>

// 64 bytes: the command, a 24-bit little-endian address in bytes 1 to 3, zeros.
inline QByteArray hidRequest(uint8_t command, uint32_t address = 0)
{
    QByteArray request(64, '\0');
    request[0] = char(command);
    sim::putLe(sim::bytesOf(request) + 1, 3, address);
    return request;
}

// The write requests (0x19) of one call, 56 data bytes a piece from byte 6 and
// their count in bytes 4 and 5. The client fills one buffer for the whole call,
// so a short last piece carries the previous piece's bytes behind its own.
inline QList<QByteArray> hidWriteRequests(uint32_t address, const QByteArray &data)
{
    QList<QByteArray> requests;
    QByteArray request(64, '\0');
    for (int sent = 0; sent < data.size(); sent += int(kHidWritePieceBytes)) {
        const int piece = qMin(int(kHidWritePieceBytes), data.size() - sent);
        request[0] = char(CMD_WRITE_DATA);
        sim::putLe(sim::bytesOf(request) + 1, 3, address + uint32_t(sent));
        sim::putLe(sim::bytesOf(request) + 4, 2, uint32_t(piece));
        request.replace(6, piece, data.mid(sent, piece));
        requests << request;
    }
    return requests;
}

// The 512-byte sector with the lead byte 0x5A in byte 0, bytes 1 to 509 as
// given, and the CRC-16 of bytes 0 to 509 big-endian in bytes 510 and 511.
inline QByteArray stampedSector(QByteArray sector)
{
    sector.resize(512);
    sector[0] = char(kSectorLead);
    sim::stampSectorCrc(sim::bytesOf(sector));
    return sector;
}

// 0xF0 and the opcode in bytes 1 and 2, the operands from byte 3, zeros behind.
inline QByteArray commandSector(uint8_t opcode, const QByteArray &operands = {})
{
    QByteArray sector(512, '\0');
    sector[1] = char(kSectorMarker);
    sector[2] = char(opcode);
    sector.replace(3, qMin(operands.size(), 507), operands.left(507));
    return stampedSector(sector);
}

// The operands of a command that names a 32-bit address.
inline QByteArray addressOperand(uint32_t address)
{
    QByteArray operand(4, '\0');
    sim::putLe(sim::bytesOf(operand), 4, address);
    return operand;
}

// The write sectors (0xE4) of one call: address in bytes 3 to 6, count in 7
// and 8, up to 256 data bytes from byte 12.
inline QByteArray driveWriteSectors(uint32_t address, const QByteArray &data)
{
    QByteArray out;
    for (int sent = 0; sent < data.size(); sent += int(kDriveWritePieceBytes)) {
        const int piece = qMin(int(kDriveWritePieceBytes), data.size() - sent);
        QByteArray operands = addressOperand(address + uint32_t(sent)) + QByteArray(5, '\0');
        sim::putLe(sim::bytesOf(operands) + 4, 2, uint32_t(piece));
        out += commandSector(kOpWriteData, operands + data.mid(sent, piece));
    }
    return out;
}
