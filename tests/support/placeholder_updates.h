#pragma once
// The build carries the generated placeholder image, which Update writes only
// where the tree opted in (DUMPER_UPDATE_WITH_PLACEHOLDER=ON, as ./test and
// bench/run configure it). Tests that update the simulator require that; the
// tests of the refusal turn it off for a while.

#include "device/firmware_update.h"

#include <QtTest>

#define REQUIRE_PLACEHOLDER_UPDATES()                                                                             \
    QVERIFY2(!firmwareIsPlaceholder || placeholderUpdatesAllowed,                                                 \
             "this tree refuses to update with the placeholder image: configure it with "                        \
             "-DDUMPER_UPDATE_WITH_PLACEHOLDER=ON, as ./test does")

// Update refuses the placeholder while one lives, as in a build for users.
class PlaceholderRefused {
public:
    PlaceholderRefused() : previous_(placeholderUpdatesAllowed) { placeholderUpdatesAllowed = false; }
    ~PlaceholderRefused() { placeholderUpdatesAllowed = previous_; }
    PlaceholderRefused(const PlaceholderRefused &) = delete;
    PlaceholderRefused &operator=(const PlaceholderRefused &) = delete;

private:
    bool previous_;
};
