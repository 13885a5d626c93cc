#!/usr/bin/env python3
"""Writes placeholder.bin, the stand-in application image that the client
carries when no real image is configured (DUMPER_FIRMWARE_IMAGE).

The layout imitates a Cortex-M application linked at 0x08004000: a vector
table, code-like halfwords, a string table and erased (0xFF) flash behind
the end of the program. The bytes come from a fixed-seed generator, so the
file is the same on every run; it is committed, this script is only kept to
show where it came from.
"""
import struct
import sys

IMAGE_BYTES = 37888
APP_START = 0x08004000
CODE_END = 37300          # erased flash from here on, inside the last block


def lcg(seed):
    state = seed
    while True:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield state >> 8


def build():
    image = bytearray(b"\xff" * IMAGE_BYTES)
    rand = lcg(0x4B454C56)

    # Vector table: initial stack pointer, then thumb handler addresses.
    vectors = [0x20005000]
    for index in range(1, 112):
        if index in (7, 8, 9, 10, 13):
            vectors.append(0)            # reserved entries
        else:
            vectors.append((APP_START + 0x200 + (next(rand) % 0x8000)) | 1)
    struct.pack_into("<%dI" % len(vectors), image, 0, *vectors)

    # Code: little-endian halfwords drawn from a few common thumb patterns.
    patterns = (0xB500, 0xBD00, 0x4600, 0x6800, 0x6000, 0x2000, 0xD000, 0xF000, 0x4770)
    offset = len(vectors) * 4
    strings_at = 33000
    while offset < strings_at:
        pattern = patterns[next(rand) % len(patterns)]
        struct.pack_into("<H", image, offset, pattern | (next(rand) & 0x00FF))
        offset += 2

    # String table and literal pool.
    texts = [b"QLX_MBD07_FW403", b"K-DRIVER.DMP", b"CMD.CMD", b"BOOT",
             b"Kelvo dumper", b"cart timeout", b"flash id %08x", b"crc error"]
    offset = strings_at
    while offset < CODE_END - 64:
        for text in texts:
            chunk = text + b"\x00" * (4 - len(text) % 4)
            image[offset:offset + len(chunk)] = chunk
            offset += len(chunk)
        struct.pack_into("<4I", image, offset, *(APP_START + (next(rand) % IMAGE_BYTES) for _ in range(4)))
        offset += 16
    return bytes(image[:IMAGE_BYTES])


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "placeholder.bin"
    with open(path, "wb") as out:
        out.write(build())
