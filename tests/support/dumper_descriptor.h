#pragma once
// The report descriptor that the dumper's firmware declares, for every fake
// and simulated hidraw node of the dumper.

#include <QByteArray>

// Vendor usage page, one application collection, a 64-byte input and a 64-byte
// output report, no report IDs.
inline const QByteArray kDumperReportDescriptor = QByteArray::fromHex(
    "0600ff"      // Usage Page (Vendor 0xFF00)
    "0901"        // Usage (1)
    "a101"        // Collection (Application)
    "0902"        //   Usage (2)
    "1500"        //   Logical Minimum (0)
    "26ff00"      //   Logical Maximum (255)
    "7508"        //   Report Size (8)
    "9540"        //   Report Count (64)
    "8102"        //   Input (Data, Variable, Absolute)
    "0903"        //   Usage (3)
    "1500"        //   Logical Minimum (0)
    "26ff00"      //   Logical Maximum (255)
    "7508"        //   Report Size (8)
    "9540"        //   Report Count (64)
    "9102"        //   Output (Data, Variable, Absolute)
    "c0");        // End Collection
