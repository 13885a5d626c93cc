#pragma once
// The heap buffers of a run. They start zeroed, so a chunk that a routine
// did not fill never carries stale memory into a file or onto a cartridge.

#include <cstddef>
#include <cstdlib>

class ZeroedBuffer {
public:
    explicit ZeroedBuffer(std::size_t bytes)
        // calloc(0) may answer null; one byte keeps "allocated" meaningful.
        : data_(static_cast<unsigned char *>(std::calloc(bytes ? bytes : 1, 1)))
    {
    }
    ~ZeroedBuffer() { std::free(data_); }
    ZeroedBuffer(const ZeroedBuffer &) = delete;
    ZeroedBuffer &operator=(const ZeroedBuffer &) = delete;

    bool allocated() const { return data_ != nullptr; }
    unsigned char *data() { return data_; }

private:
    unsigned char *data_;
};
