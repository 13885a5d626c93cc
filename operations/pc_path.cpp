/*
 * Holds a file name as the fixed, NUL-terminated UTF-16 buffer that the PC file functions take,
 * and turns it back into text.
 */
#include "operations/pc_path.h"

#include "operations/texts.h"

#include <cstring>

bool PcPath::assign(const QString &fileName)
{
    std::memset(units_, 0, sizeof units_);
    if (fileName.size() > kPcPathMaxUnits)
        return false;
    // No terminator is copied: the memset and the spare last unit supply it.
    std::memcpy(units_, fileName.utf16(), static_cast<std::size_t>(fileName.size()) * sizeof(char16_t));
    return true;
}

QString PcPath::text() const
{
    return QString::fromUtf16(units_);
}

QString fileNameTooLongText(const QString &fileName)
{
    return concatText("File name too long :", fileName.toHtmlEscaped());
}
