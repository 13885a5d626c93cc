// The PC file functions of the Windows layer, on files of a folder of the
// Linux machine that Wine maps to a drive letter.

#include "operations/platform/pc_files.h"
#include "tests/windows/wine_check.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Treats the char16_t units as wchar_t, which works on Windows because wchar_t is 16-bit UTF-16
// there. The pointer lives only as long as the string, so a temporary must be used within the same
// full expression.
const wchar_t *wide(const std::u16string &text) { return reinterpret_cast<const wchar_t *>(text.c_str()); }

// The name may itself hold a backslash, as in "missing\\file.bin", to reach a subfolder.
std::u16string inFiles(const std::u16string &name) { return wineSetup().filesDir + u"\\" + name; }

// Fixtures are made and read through the long-path form, so that they work
// wherever the function under test is expected to.
std::u16string longForm(const std::u16string &path) { return u"\\\\?\\" + path; }

// Creates or truncates the file and opens it with no sharing. A failed open ends the test case. A
// short write only fails a CHECK, so the handle is still closed.
void put(const std::u16string &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(wide(longForm(path)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    CHECK((WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size()));
    CloseHandle(file);
}

// Serves both as an input meaning "put no file first" and as the result of contents() when the
// open fails, so a missing file before and after compares equal.
const std::string kMissing = "<missing>";

std::string contents(const std::u16string &path)
{
    HANDLE file = CreateFileW(wide(longForm(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kMissing;
    // Reads at most 4096 bytes in one ReadFile, enough for these fixtures. A 22-byte file gives
    // got 22 and is cut to 22. A failed read leaves got 0 and returns an empty string, which
    // differs from kMissing.
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(file, &out[0], DWORD(out.size()), &got, nullptr);
    CloseHandle(file);
    out.resize(got);
    return out;
}

// The temporary files that writeWholeFile puts beside its target.
std::vector<std::u16string> leftovers(const std::u16string &folder)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found;
    // The pattern matches every name in the folder starting with the prefix. When nothing matches,
    // FindFirstFileW returns INVALID_HANDLE_VALUE and the list stays empty.
    HANDLE search = FindFirstFileW(wide(longForm(folder + u"\\~kelvo*")), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.emplace_back(reinterpret_cast<const char16_t *>(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

uint32_t writeBytes(const std::u16string &path, const std::string &bytes)
{
    return writeWholeFile(path.c_str(), reinterpret_cast<const unsigned char *>(bytes.data()), int32_t(bytes.size()));
}

// Share modes are checked per handle, whichever process holds it, so a handle
// of our own plays the other program.
class Holder {
public:
    // Opens without the long-path prefix. On failure handle_ is INVALID_HANDLE_VALUE, so callers
    // REQUIRE valid() before relying on the hold.
    Holder(const std::u16string &path, DWORD share)
        : handle_(CreateFileW(wide(path), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~Holder()
    {
        if (valid())
            CloseHandle(handle_);
    }
    // Copying is deleted so that each handle is closed exactly once.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

} // namespace

TEST_CASE("readFileAtMakesOneRead")
{
    struct Case {
        const char *name;
        std::string file;
        int32_t count;
        int32_t offset;
        std::string read;
    };
    const Case cases[] = {
        {"whole file", "0123456789", 10, 0, "0123456789"},
        {"shorter than asked", "0123", 10, 0, "0123"},
        {"from an offset", "0123456789", 4, 6, "6789"},
        {"offset past the end", "0123", 4, 8, ""},
        {"missing file", kMissing, 4, 0, ""},
    };
    for (const Case &c : cases) {
        INFO(c.name);
        // The case names are ASCII, so widening each char gives the same text, for example
        // "read-whole file".
        const std::u16string path = inFiles(u"read-" + std::u16string(c.name, c.name + std::strlen(c.name)));
        if (c.file != kMissing)
            put(path, c.file);
        // The buffer is prefilled with 'x' so that any byte written past the returned count shows
        // up in the comparison. For "from an offset", 4 bytes at offset 6 give "6789" followed by
        // 12 'x'.
        std::string buffer(16, 'x');
        const uint32_t got = readFileAt(path.c_str(), reinterpret_cast<unsigned char *>(&buffer[0]), c.count,
                                        c.offset);
        CHECK_EQ(got, uint32_t(c.read.size()));
        CHECK_EQ(buffer, c.read + std::string(16 - c.read.size(), 'x'));
    }
}

// The simulated drive holds a file whose reads fail from byte 4096 on, as
// run-under-wine.sh serves it: 16384 bytes 'a' to 'z' over and over.
TEST_CASE("readFileAtFailsOnAReadError")
{
    // The concatenation adds no separator, so simRoot is expected to end with one.
    const std::u16string path = wineSetup().simRoot + u"damaged.bin";
    struct Case {
        const char *name;
        int32_t count;
        int32_t offset;
        uint32_t read;
    };
    // Any read that crosses byte 4096 is expected to return 0, not a partial count. At offset 2048
    // with 8192 bytes the read reaches 10240, so it gives 0. A 4096-byte read from 0 ends exactly
    // at the bad spot and succeeds.
    const Case cases[] = {
        {"fails in the middle", 16384, 0, 0},
        {"fails past the offset", 8192, 2048, 0},
        {"ends before the bad spot", 4096, 0, 4096},
    };
    for (const Case &c : cases) {
        INFO(c.name);
        std::string buffer(size_t(c.count), 'x');
        CHECK_EQ(readFileAt(path.c_str(), reinterpret_cast<unsigned char *>(&buffer[0]), c.count, c.offset), c.read);
        // The pattern repeats every 26 bytes, so bytes 24 to 27 are "yzab".
        if (c.read > 0)
            CHECK_EQ(buffer.substr(24, 4), std::string("yzab"));
    }
}

TEST_CASE("readFileAtSharesWithAWriter")
{
    const std::u16string path = inFiles(u"held-for-reading.bin");
    put(path, "held bytes");
    struct Case {
        const char *name;
        DWORD share;
        uint32_t read;
    };
    // With full sharing all 10 bytes of "held bytes" come back. With share mode 0 the holder makes
    // readFileAt's own open fail, so 0 is expected.
    const Case cases[] = {
        {"held for writing, shared", FILE_SHARE_READ | FILE_SHARE_WRITE, 10},
        {"held without sharing", 0, 0},
    };
    for (const Case &c : cases) {
        INFO(c.name);
        // The holder is made anew in each iteration and closed at its end, so the next case starts
        // with no other handle.
        Holder holder(path, c.share);
        REQUIRE(holder.valid());
        unsigned char buffer[16] = {};
        CHECK_EQ(readFileAt(path.c_str(), buffer, 16, 0), c.read);
        // Only the first read bytes are compared. When read is 0, both sides are empty.
        CHECK_EQ(std::string(reinterpret_cast<char *>(buffer), c.read), std::string("held bytes").substr(0, c.read));
    }
}

TEST_CASE("writeWholeFileReplacesOrKeeps")
{
    struct Case {
        const char *name;
        std::string old;
        std::string bytes;
        uint32_t written;
        std::string after;
    };
    // The second case expects the 22-byte old file to shrink to 5 bytes, with no tail left over.
    // Writing 0 bytes is expected to return 0 and leave the file, or its absence, untouched.
    const Case cases[] = {
        {"new file", kMissing, "fresh", 5, "fresh"},
        {"longer old file replaced exactly", "a much longer old file", "short", 5, "short"},
        {"0 bytes: old file kept", "old", "", 0, "old"},
        {"0 bytes, no file: none created", kMissing, "", 0, kMissing},
    };
    // The index gives each case its own file, write-a.bin, write-b.bin and so on, so no case sees
    // a file left by an earlier one.
    int index = 0;
    for (const Case &c : cases) {
        INFO(c.name);
        const std::u16string path = inFiles(u"write-" + std::u16string(1, char16_t(u'a' + index++)) + u".bin");
        if (c.old != kMissing)
            put(path, c.old);
        CHECK_EQ(writeBytes(path, c.bytes), c.written);
        CHECK_EQ(contents(path), c.after);
        // After each write, whether it succeeded or not, no temporary may remain beside the
        // target.
        CHECK(leftovers(wineSetup().filesDir).empty());
    }
}

TEST_CASE("writeWholeFileRefusesAHeldTarget")
{
    struct Case {
        const char *name;
        DWORD share;
    };
    const Case cases[] = {
        {"held without sharing", 0},
        {"held, sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const Case &c : cases) {
        INFO(c.name);
        const std::u16string path = inFiles(u"held-for-writing.bin");
        put(path, "precious old save");
        {
            Holder holder(path, c.share);
            REQUIRE(holder.valid());
            // Even a holder that shares read, write and delete is expected to make the write
            // return 0.
            CHECK_EQ(writeBytes(path, std::string(100, 'n')), 0u);
        }
        CHECK_EQ(contents(path), std::string("precious old save"));
        CHECK(leftovers(wineSetup().filesDir).empty());
    }
}

// Targets that the exclusive open refuses: nothing of them changes.
TEST_CASE("writeWholeFileRefusesOtherTargets")
{
    const std::u16string folder = inFiles(u"a-folder");
    // CreateDirectoryW fails when the folder already exists, so this test needs a fresh files
    // folder.
    REQUIRE(CreateDirectoryW(wide(folder), nullptr));
    CHECK_EQ(writeBytes(folder, "new"), 0u);
    CHECK((GetFileAttributesW(wide(folder)) & FILE_ATTRIBUTE_DIRECTORY) != 0);

    // The parent folder "missing" does not exist, and the write is expected not to create it.
    const std::u16string inMissing = inFiles(u"missing\\file.bin");
    CHECK_EQ(writeBytes(inMissing, "new"), 0u);
    CHECK_EQ(contents(inMissing), kMissing);

    const std::u16string readOnly = inFiles(u"read-only.bin");
    put(readOnly, "kept");
    REQUIRE(SetFileAttributesW(wide(readOnly), FILE_ATTRIBUTE_READONLY));
    CHECK_EQ(writeBytes(readOnly, "new"), 0u);
    CHECK_EQ(contents(readOnly), std::string("kept"));
    // Clearing read-only lets a later put, whose CREATE_ALWAYS open is refused on a read-only
    // file, replace it.
    SetFileAttributesW(wide(readOnly), FILE_ATTRIBUTE_NORMAL);
    CHECK(leftovers(wineSetup().filesDir).empty());
}

// The temporary name beside a target of 259 units is longer than MAX_PATH.
TEST_CASE("pathOfTheLongestLength")
{
    const std::u16string name = u"limit.bin";
    // The path is filesDir, a separator, two folders each with a separator, then the name, so
    // three separators. With a 40-unit filesDir and 259 units in all, filler is 259-40-3-9 = 207,
    // split into 103 and 104.
    const size_t filler = size_t(kPcPathMaxUnits) - wineSetup().filesDir.size() - 3 - name.size();
    // These bounds keep each folder name non-empty and at most 200 units long.
    REQUIRE(filler > 2);
    REQUIRE(filler < 2 * 200);
    std::u16string folder = wineSetup().filesDir;
    for (size_t part : {filler / 2, filler - filler / 2}) {
        folder += u"\\" + std::u16string(part, u'd');
        REQUIRE(CreateDirectoryW(wide(longForm(folder)), nullptr));
    }
    const std::u16string path = folder + u"\\" + name;
    REQUIRE(path.size() == size_t(kPcPathMaxUnits));

    CHECK_EQ(writeBytes(path, "rom"), 3u);
    unsigned char buffer[3] = {};
    CHECK_EQ(readFileAt(path.c_str(), buffer, 3, 0), 3u);
    CHECK_EQ(std::string(reinterpret_cast<char *>(buffer), 3), std::string("rom"));
    CHECK(leftovers(folder).empty());

    // One unit over the limit, both functions are expected to return 0 and create no file.
    const std::u16string tooLong = path + u"x";
    CHECK_EQ(writeBytes(tooLong, "rom"), 0u);
    CHECK_EQ(readFileAt(tooLong.c_str(), buffer, 3, 0), 0u);
    CHECK_EQ(contents(tooLong), kMissing);
}

// Qt's file dialogs hand names over with forward slashes.
TEST_CASE("pathWithForwardSlashes")
{
    std::u16string path = inFiles(u"slashes.bin");
    // Only the argument uses forward slashes, while fixtures and contents() use backslashes, so
    // the checks show that both forms name the same file.
    std::replace(path.begin(), path.end(), u'\\', u'/');
    put(inFiles(u"slashes.bin"), "an older and longer file");
    CHECK_EQ(writeBytes(path, "rom"), 3u);
    CHECK_EQ(contents(inFiles(u"slashes.bin")), std::string("rom"));
    unsigned char buffer[3] = {};
    CHECK_EQ(readFileAt(path.c_str(), buffer, 3, 0), 3u);
    CHECK(leftovers(wineSetup().filesDir).empty());
}

// The runner looks for the same name, in UTF-8, on the Linux side.
TEST_CASE("nameOutsideAscii")
{
    // The name holds an en dash and a character outside the basic plane, which takes a surrogate
    // pair in UTF-16.
    const std::u16string path = inFiles(u"Zelda \u2013 \U0001F3AE.nes");
    CHECK_EQ(writeBytes(path, "rom"), 3u);
    unsigned char buffer[3] = {};
    CHECK_EQ(readFileAt(path.c_str(), buffer, 3, 0), 3u);
    CHECK_EQ(contents(path), std::string("rom"));
}
