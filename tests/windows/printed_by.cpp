/*
 * Points descriptor 1 at a stdout.txt made in folder while call runs, then restores the old
 * descriptor and reads the file back. Flushing before and after keeps earlier output out of the
 * file and the call's own output in it. If either descriptor can't be had, call is not run. At
 * most 4096 bytes come back.
 */
#include "tests/windows/printed_by.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

std::string printedBy(const std::u16string &folder, const std::function<void()> &call)
{
    const std::u16string path = folder + u"\\stdout.txt";
    std::fflush(stdout);
    const int saved = _dup(1);
    const int file = _wopen(reinterpret_cast<const wchar_t *>(path.c_str()), _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
    if (saved < 0 || file < 0)
        return "<stdout not captured>";
    _dup2(file, 1);
    call();
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::string text(4096, '\0');
    _lseek(file, 0, SEEK_SET);
    const int got = _read(file, &text[0], unsigned(text.size()));
    _close(file);
    text.resize(got > 0 ? size_t(got) : 0);
    return text;
}
