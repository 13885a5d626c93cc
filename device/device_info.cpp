/*
 * Reports the opened device to the log. showDeviceInfo opens it, logs a BOOT-mode id as an error
 * and stops, and otherwise writes whichever of label, id and build are present, each first stored
 * in infoText. A failed open goes through logOpenDeviceError. fcInfo and fcInitStub wrap
 * showDeviceInfo, and consoleStub does nothing.
 */
#include "device/device_info.h"

#include "device/bounded_text.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/hid_channel.h"
#include "device/log_sink.h"

#include <string>

QString infoText;

void logRed(QString text) { writeLogLine(LogLineKind::Error, std::move(text)); }
void logWhite(QString text) { writeLogLine(LogLineKind::Message, std::move(text)); }
void logGreen(QString text) { writeLogLine(LogLineKind::Ok, std::move(text)); }

void logOpenDeviceError()
{
    logRed(QStringLiteral("Open device error.\n"));
    // The dumper is there but this user may not open it: the commonest first
    // problem on Linux, and nothing like an empty USB port.
    std::u16string path, reason, remedy;
    if (hidRefusedInterface(path, reason, remedy))
        logRed(QString::fromStdU16String(path).toHtmlEscaped() + QStringLiteral(": ")
               + QString::fromStdU16String(reason) + QStringLiteral(" (") + QString::fromStdU16String(remedy)
               + QLatin1Char(')'));
}

int32_t showDeviceInfo()
{
    if (!openDevice()) {
        logOpenDeviceError();
        // Returns 0 both here and for a bootloader, and 1 only after a full report.
        return 0;
    }
    // Texts the device reported are escaped: the log view reads its lines as markup.
    const QString reportedId = boundedText(deviceState.deviceId);
    const QString id = reportedId.toHtmlEscaped();
    const QString label = boundedText(deviceState.volumeLabel).toHtmlEscaped();

    if (reportedId.startsWith(QLatin1String("BOOT"))) {
        infoText = QStringLiteral("Device in BOOT mode:(") + id + QLatin1Char(')');
        logRed(infoText);
        return 0;
    }
    logGreen(QStringLiteral("--Device information--"));
    if (!label.isEmpty()) {
        infoText = QStringLiteral("Driver label: ") + label;
        logWhite(infoText);
    }
    if (!id.isEmpty()) {
        infoText = QStringLiteral("Device: ") + id;
        logWhite(infoText);
    }
    // A build of 0 means none was read, so its line is left out.
    if (deviceState.buildNumber != 0) {
        infoText = QStringLiteral("Build: ") + QString::number(deviceState.buildNumber);
        logWhite(infoText);
    }
    // An empty white line closes the report.
    logWhite(QString());
    return 1;
}

int32_t fcInfo() { return showDeviceInfo(); }

int32_t fcInitStub()
{
    showDeviceInfo();
    // The report is shown, but this routine returns 0 whatever it finds.
    return 0;
}

int32_t consoleStub(int32_t, unsigned char *, int32_t) { return 0; }
