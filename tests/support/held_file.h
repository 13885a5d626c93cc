#pragma once
// A file that another program holds for the life of the object, as each
// system's PC files see it: on Linux an exclusive flock, on Windows an open
// handle that shares nothing. One .cpp per system.

#include <QString>

#include <cstdint>

class HeldFile {
public:
    explicit HeldFile(const QString &path);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isHeld() const { return held_; }

private:
    intptr_t handle_;
    bool held_ = false;
};
