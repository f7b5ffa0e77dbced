// SPDX-License-Identifier: MIT
// The ZIP writer's records, read back by the ZIP readers people have: unzip, bsdtar, 7-Zip and
// Python's zipfile, also in archives past 4 GiB; and its paths for hostile names.
#include "lzh_fixture.hpp"
#include "crc32.hpp"
#include "member_paths.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

using namespace lzh_fixture;
namespace fs = std::filesystem;

namespace {

struct PathCase {
    std::string name;
    bool folder;
    std::string path;
};

std::string repeated(const std::string& text, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

class HostileNames : public testing::TestWithParam<PathCase> {};

TEST_P(HostileNames, StayInsideTheFolder)
{
    EXPECT_EQ(zip_path(GetParam().name, GetParam().folder), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileNames,
    testing::Values(PathCase{"readme.txt", false, "readme.txt"}, PathCase{"dir/sub/file.txt", false, "dir/sub/file.txt"},
                    PathCase{"dir/sub", true, "dir/sub/"}, PathCase{"../../etc/passwd", false, "etc/passwd"},
                    PathCase{"/etc/passwd", false, "etc/passwd"}, PathCase{"a/./b/../c", false, "a/b/c"},
                    PathCase{"C:\\WINDOWS\\WIN.INI", false, "WINDOWS/WIN.INI"}, PathCase{"c:autoexec.bat", false, "autoexec.bat"},
                    PathCase{"DIR\\FILE.TXT", false, "DIR/FILE.TXT"}, PathCase{"bell\x07tab\t.txt", false, "bell_tab_.txt"},
                    PathCase{"name. . .", false, "name"}, PathCase{"trailing /x", false, "trailing/x"},
                    PathCase{"CON", false, "_CON"}, PathCase{"nul.txt", false, "_nul.txt"}, PathCase{"com1", false, "_com1"},
                    PathCase{"LPT9.DOC", false, "_LPT9.DOC"}, PathCase{"CONSOLE.TXT", false, "CONSOLE.TXT"},
                    PathCase{"COM10", false, "COM10"}, PathCase{"a<b>c:d\"e|f?g*h", false, "a_b_c_d_e_f_g_h"},
                    PathCase{"..", false, "member"}, PathCase{"", false, "member"}, PathCase{"/", true, "member/"},
                    PathCase{"\xC3\xBC" "ber.txt", false, "\xC3\xBC" "ber.txt"},
                    // Device names as Windows reads them: spaces before the dot, the consoles, the
                    // superscript ports.
                    PathCase{"CON .txt", false, "_CON .txt"}, PathCase{"nul  .txt", false, "_nul  .txt"},
                    PathCase{"CONIN$", false, "_CONIN$"}, PathCase{"conout$.log", false, "_conout$.log"},
                    PathCase{"COM\xC2\xB9", false, "_COM\xC2\xB9"}, PathCase{"lpt\xC2\xB3.txt", false, "_lpt\xC2\xB3.txt"},
                    PathCase{"COM\xE2\x81\xB4", false, "COM\xE2\x81\xB4"}, PathCase{"dir/aux .c", false, "dir/_aux .c"},
                    // Parts past 255 bytes, cut at a character's end, the extension kept.
                    PathCase{std::string(300, 'a') + ".txt", false, std::string(251, 'a') + ".txt"},
                    PathCase{repeated("\xC3\xA9", 20000), false, repeated("\xC3\xA9", 127)},
                    PathCase{repeated("\xF0\x9D\x84\x9E", 100) + ".mid", false, repeated("\xF0\x9D\x84\x9E", 62) + ".mid"},
                    PathCase{"d/" + std::string(300, 'b') + "." + std::string(40, 'e'), true, "d/" + std::string(255, 'b') + "/"},
                    PathCase{"CON" + std::string(300, ' ') + "x", false, "_CON"}),
    [](const testing::TestParamInfo<PathCase>& info) { return "Case" + std::to_string(info.index); });

// A path deeper than PATH_LIMIT keeps its first folders and its own part.
TEST(LongPaths, TheDeepestFoldersGiveWay)
{
    std::string name;
    for (int i = 0; i < 20; ++i) {
        name += std::string(250, static_cast<char>('a' + i)) + "/";
    }
    std::string kept;
    for (int i = 0; i < 15; ++i) {
        kept += std::string(250, static_cast<char>('a' + i)) + "/";
    }
    EXPECT_EQ(zip_path(name + "file.txt", false), kept + "file.txt");
}

// A name's length has 16 bits: a longer name is refused, never written cut or wrapped round.
TEST(ZipFields, ANameTooLongForItsFieldIsRefused)
{
    const std::string longest(0xFFFF, 'n');
    const std::optional<ZipEntryRecords> held = zip_entry_records({longest, 0, 0, 0x20CF6000, false}, 0);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->local[26] | held->local[27] << 8, 0xFFFF);
    EXPECT_EQ(held->central[28] | held->central[29] << 8, 0xFFFF);
    EXPECT_FALSE(zip_entry_records({longest + "n", 0, 0, 0x20CF6000, false}, 0).has_value());
    EXPECT_FALSE(zip_entry_records({longest + "n/", 0, 0, 0x20CF6000, true}, 0x100000000, true).has_value());
}

TEST(ZipTime, UnixTimeIsTakenInUtcAndMsDosTimeAsItStands)
{
    MemberHeader header;
    header.unix_time = true;
    header.time = 834840000;  // 1996-06-15 12:00:00 UTC
    EXPECT_EQ(zip_dos_time(header), 0x20CF6000u);
    header.time = 0;  // before MS-DOS's first day
    EXPECT_EQ(zip_dos_time(header), 0x00210000u);
    header.unix_time = false;
    header.time = 0x12345678;
    EXPECT_EQ(zip_dos_time(header), 0x12345678u);
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct File {
    std::string path;
    Bytes data;
    bool folder = false;
};

// The archive the page would make of these, every entry in Zip64's form where zip64 is set.
Bytes zip_of(const std::vector<File>& files, bool zip64)
{
    Bytes archive;
    Bytes central;
    for (const File& file : files) {
        const ZipEntry entry{file.path, file.data.size(), zip_crc32(file.data), 0x20CF6000, file.folder};
        const ZipEntryRecords records = zip_entry_records(entry, archive.size(), zip64).value();
        archive = concat({archive, records.local, file.data});
        central = concat({central, records.central});
    }
    const Bytes end = zip_end_records(files.size(), archive.size(), central.size(), zip64);
    return concat({archive, central, end});
}

class ZipReaders : public testing::TestWithParam<bool> {};

TEST_P(ZipReaders, ReadEveryEntryBack)
{
    const std::vector<File> files = {{"docs/", {}, true},
                                     {"docs/a.txt", pattern(1000, 1)},
                                     {"\xC3\xBC" "ber.txt", pattern(300, 2)},
                                     {"empty", {}},
                                     {"deep/er/b.bin", pattern(70000, 3)}};
    const fs::path scratch = fs::path(ZIP_SCRATCH) / (GetParam() ? "zip64" : "zip");
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path zip = scratch / "all.zip";
    {
        const Bytes bytes = zip_of(files, GetParam());
        std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    const std::string quoted = "'" + zip.string() + "'";
    EXPECT_EQ(run("'" UNZIP_PROGRAM "' -tq " + quoted), 0) << "unzip -t";
    EXPECT_EQ(run("'" SEVENZIP_PROGRAM "' t " + quoted), 0) << "7zz t";
    EXPECT_EQ(run("'" PYTHON_PROGRAM "' -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                  quoted),
              0)
        << "Python's zipfile";
    // What bsdtar and unzip extract is the files' bytes, under their names. Both write a name in
    // the locale's character set (bsdtar refuses one it cannot convert, unzip spells it out as
    // "#U00fc"): in a UTF-8 locale, as a user's shell usually has it, the flagged UTF-8 name is
    // written as it stands.
    for (const auto& [reader, command] :
         {std::pair<std::string, std::string>{"bsdtar", "'" BSDTAR_PROGRAM "' -xf " + quoted},
          {"unzip", "'" UNZIP_PROGRAM "' -q " + quoted}}) {
        SCOPED_TRACE(reader);
        const fs::path out = scratch / reader;
        fs::create_directories(out);
        ASSERT_EQ(run("cd '" + out.string() + "' && LC_ALL=C.UTF-8 " + command), 0);
        for (const File& file : files) {
            SCOPED_TRACE(file.path);
            if (file.folder) {
                EXPECT_TRUE(fs::is_directory(out / file.path));
            } else {
                EXPECT_EQ(read_file(out / file.path), file.data);
            }
        }
    }
    fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(Forms, ZipReaders, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Zip64" : "Plain"; });

// The number in the `size` bytes at `at`, least significant first, as ZIP's fields hold it.
std::uint64_t little_endian(const Bytes& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

// Where Zip64 begins. A 32-bit field of all ones says that the value is in the Zip64 record, but
// the readers take it as it stands where no such record follows: they read an entry of exactly
// 0xFFFFFFFF bytes alike with Zip64 and without, so the records are read here.
struct FormCase {
    std::uint64_t size;
    std::uint64_t offset;
    bool zip64;
};

void PrintTo(const FormCase& form, std::ostream* out)
{
    *out << "size " << form.size << ", offset " << form.offset << (form.zip64 ? ", Zip64" : ", plain");
}

class ZipForm : public testing::TestWithParam<FormCase> {};

TEST_P(ZipForm, Zip64WhereASizeOrTheOffsetNeedsIt)
{
    const auto [size, offset, zip64] = GetParam();
    const ZipEntryRecords records = zip_entry_records({"name", size, 0x12345678, 0x20CF6000, false}, offset).value();
    const std::uint64_t shown_size = zip64 ? 0xFFFFFFFF : size;
    const Bytes& local = records.local;
    EXPECT_EQ(little_endian(local, 4, 2), zip64 ? 45U : 10U) << "the version needed";
    EXPECT_EQ(little_endian(local, 18, 4), shown_size);
    EXPECT_EQ(little_endian(local, 22, 4), shown_size);
    ASSERT_EQ(little_endian(local, 28, 2), zip64 ? 20U : 0U) << "the local extra field's length";
    ASSERT_EQ(local.size(), 30 + 4 + (zip64 ? 20U : 0U));
    if (zip64) {
        EXPECT_EQ(little_endian(local, 34, 2), 1U) << "Zip64's tag";
        EXPECT_EQ(little_endian(local, 36, 2), 16U);
        EXPECT_EQ(little_endian(local, 38, 8), size);
        EXPECT_EQ(little_endian(local, 46, 8), size);
    }
    const Bytes& central = records.central;
    EXPECT_EQ(little_endian(central, 20, 4), shown_size);
    EXPECT_EQ(little_endian(central, 24, 4), shown_size);
    EXPECT_EQ(little_endian(central, 42, 4), zip64 ? 0xFFFFFFFF : offset);
    ASSERT_EQ(little_endian(central, 30, 2), zip64 ? 28U : 0U) << "the central extra field's length";
    ASSERT_EQ(central.size(), 46 + 4 + (zip64 ? 28U : 0U));
    if (zip64) {
        EXPECT_EQ(little_endian(central, 50, 2), 1U) << "Zip64's tag";
        EXPECT_EQ(little_endian(central, 52, 2), 24U);
        EXPECT_EQ(little_endian(central, 54, 8), size);
        EXPECT_EQ(little_endian(central, 62, 8), size);
        EXPECT_EQ(little_endian(central, 70, 8), offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, ZipForm,
                         testing::Values(FormCase{0xFFFFFFFE, 0, false}, FormCase{0xFFFFFFFF, 0, true},
                                         FormCase{0x100000000, 0, true}, FormCase{0x100000005, 0, true},
                                         FormCase{10, 0xFFFFFFFE, false}, FormCase{10, 0xFFFFFFFF, true},
                                         FormCase{10, 0x100000000, true}, FormCase{0, 0x100000037, true}),
                         [](const testing::TestParamInfo<FormCase>& info) { return "Case" + std::to_string(info.index); });

struct EndCase {
    std::uint64_t count;
    std::uint64_t central_offset;
    std::uint64_t central_size;
    bool zip64;
};

void PrintTo(const EndCase& form, std::ostream* out)
{
    *out << form.count << " entries, at " << form.central_offset << ", " << form.central_size << " bytes"
         << (form.zip64 ? ", Zip64" : ", plain");
}

class ZipEndForm : public testing::TestWithParam<EndCase> {};

TEST_P(ZipEndForm, Zip64WhereACountOrTheCentralDirectoryNeedsIt)
{
    const auto [count, central_offset, central_size, zip64] = GetParam();
    const Bytes end = zip_end_records(count, central_offset, central_size);
    ASSERT_EQ(end.size(), zip64 ? 56U + 20U + 22U : 22U);
    const std::size_t at = zip64 ? 76 : 0;  // the end of central directory record
    EXPECT_EQ(little_endian(end, at, 4), 0x06054B50U);
    EXPECT_EQ(little_endian(end, at + 8, 2), zip64 ? 0xFFFF : count);
    EXPECT_EQ(little_endian(end, at + 10, 2), zip64 ? 0xFFFF : count);
    EXPECT_EQ(little_endian(end, at + 12, 4), zip64 ? 0xFFFFFFFF : central_size);
    EXPECT_EQ(little_endian(end, at + 16, 4), zip64 ? 0xFFFFFFFF : central_offset);
    if (zip64) {
        EXPECT_EQ(little_endian(end, 0, 4), 0x06064B50U);
        EXPECT_EQ(little_endian(end, 24, 8), count);
        EXPECT_EQ(little_endian(end, 32, 8), count);
        EXPECT_EQ(little_endian(end, 40, 8), central_size);
        EXPECT_EQ(little_endian(end, 48, 8), central_offset);
        EXPECT_EQ(little_endian(end, 56, 4), 0x07064B50U) << "the locator";
        EXPECT_EQ(little_endian(end, 64, 8), central_offset + central_size) << "where the Zip64 end record is";
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, ZipEndForm,
                         testing::Values(EndCase{0xFFFE, 0, 100, false}, EndCase{0xFFFF, 0, 100, true},
                                         EndCase{2, 0xFFFFFFFE, 100, false}, EndCase{2, 0xFFFFFFFF, 100, true},
                                         EndCase{2, 0x100000042, 128, true}, EndCase{2, 0, 0xFFFFFFFE, false},
                                         EndCase{2, 0, 0xFFFFFFFF, true}),
                         [](const testing::TestParamInfo<EndCase>& info) { return "Case" + std::to_string(info.index); });

// Archives past 4 GiB: a large member, then a small one whose local header, like the central
// directory, lies past 4 GiB. The large member's data is a pattern at its start and at its end
// with zeros between, which the file holds as a hole, so that nothing of 4 GiB is written and
// the readers read the hole fast.
struct LargeCase {
    const char* name;
    std::uint64_t size;  // the large member's
    // The readers' own tests too, and the large member's bytes compared as they are extracted;
    // else its extraction is checked by the reader against its CRC alone.
    bool every_way;
};

void PrintTo(const LargeCase& large, std::ostream* out) { *out << large.name; }

constexpr std::size_t LARGE_EDGE = 4096;  // the pattern's bytes at either end of the large member
constexpr std::size_t PIECE = 1 << 20;

// a * b modulo the CRC's polynomial, both in its reflected form (bit 31 the x^0 term).
std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1U << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320 : b >> 1;
    }
    return product;
}

// The CRC of `crc`'s data followed by n zero bytes. A zero byte multiplies the CRC's register by
// x^8 modulo the polynomial, so x^(8n) is raised by squaring, in microseconds where running 4 GiB
// through zip_crc32 takes seconds, and a minute under the sanitizers.
std::uint32_t crc_after_zeros(std::uint32_t crc, std::uint64_t n)
{
    std::uint32_t power = 1U << 31;  // x^0
    std::uint32_t square = 1U << 23;  // x^8
    for (; n != 0; n >>= 1) {
        if ((n & 1) != 0) {
            power = multiply_mod(power, square);
        }
        square = multiply_mod(square, square);
    }
    return ~multiply_mod(power, ~crc);
}

TEST(LargeZipCrc, ZerosAppendedAsZipCrc32CarriesThemOn)
{
    const Bytes start = pattern(100, 7);
    for (const std::size_t n : {0, 1, 7, 8, 1000, 65536, 1000003}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(crc_after_zeros(zip_crc32(start), n), zip_crc32(Bytes(n, 0), zip_crc32(start)));
    }
}

// The large member's bytes from `at` on, as many as `piece` holds: whether they are what it holds.
bool large_bytes_at(std::uint64_t size, const Bytes& head, const Bytes& tail, std::uint64_t at,
                    std::span<const unsigned char> piece)
{
    static const Bytes zeros(PIECE, 0);
    while (!piece.empty()) {
        std::span<const unsigned char> expected;
        if (at < LARGE_EDGE) {
            expected = std::span(head).subspan(at);
        } else if (at < size - LARGE_EDGE) {
            expected = std::span(zeros).first(std::min<std::uint64_t>(zeros.size(), size - LARGE_EDGE - at));
        } else if (at < size) {
            expected = std::span(tail).subspan(at - (size - LARGE_EDGE));
        }
        const std::size_t n = std::min(expected.size(), piece.size());
        if (n == 0 || std::memcmp(piece.data(), expected.data(), n) != 0) {
            return false;
        }
        piece = piece.subspan(n);
        at += n;
    }
    return true;
}

// Runs `command` and hands its output to `sink` a piece at a time; its status, 0 when it
// succeeded.
int read_output(const std::string& command, const std::function<void(std::span<const unsigned char>)>& sink)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    Bytes piece(PIECE);
    for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), pipe)) > 0;) {
        sink(std::span(piece).first(n));
    }
    return pclose(pipe);
}

// Removes the case's files however the case ends.
struct Scratch {
    fs::path path;
    explicit Scratch(fs::path where) : path(std::move(where))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// A reader's commands, each to be completed by the archive's name: its test of every entry
// against its CRC; its listing, made one "NAME SIZE" line an entry; its extraction of the entry
// named after the archive to its output, which checks the CRC too.
struct ZipReader {
    std::string name;
    std::string test;
    std::string list;
    std::string list_filter;
    std::string extract;
};

const std::vector<ZipReader>& zip_readers()
{
    static const std::string python = "'" PYTHON_PROGRAM "' -c 'import shutil, sys, zipfile; ";
    static const std::vector<ZipReader> readers = {
        {"unzip", "'" UNZIP_PROGRAM "' -tq", "'" UNZIP_PROGRAM "' -Zl", " | awk '$1 ~ /^-/ {print $NF, $4}'",
         "'" UNZIP_PROGRAM "' -p"},
        {"7zz", "'" SEVENZIP_PROGRAM "' t", "'" SEVENZIP_PROGRAM "' l -slt -ba",
         " | awk '/^Path = / {p = $3} /^Size = / {print p, $3}'", "'" SEVENZIP_PROGRAM "' e -so -bd"},
        // bsdtar has no test of its own: it extracts every entry, each checked against its CRC.
        {"bsdtar", "'" BSDTAR_PROGRAM "' -xOf", "'" BSDTAR_PROGRAM "' -tvf", " | awk '{print $NF, $5}'",
         "'" BSDTAR_PROGRAM "' -xOf"},
        {"Python's zipfile", python + "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)'",
         python + "[print(i.filename, i.file_size) for i in zipfile.ZipFile(sys.argv[1]).infolist()]'", "",
         python + "shutil.copyfileobj(zipfile.ZipFile(sys.argv[1]).open(sys.argv[2]), sys.stdout.buffer, 1 << 20)'"},
    };
    return readers;
}

class LargeZip : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeZip, ReadBackPastFourGiB)
{
    const std::uint64_t size = GetParam().size;
    const Bytes head = pattern(LARGE_EDGE, 4);
    const Bytes tail = pattern(LARGE_EDGE, 5);
    const Bytes small = pattern(1000, 6);
    const std::uint32_t crc = zip_crc32(tail, crc_after_zeros(zip_crc32(head), size - 2 * LARGE_EDGE));

    // The archive as the page lays it out: the writer chooses Zip64 where it is needed.
    const ZipEntryRecords large_records = zip_entry_records({"large.bin", size, crc, 0x20CF6000, false}, 0).value();
    const std::uint64_t small_at = large_records.local.size() + size;
    const ZipEntryRecords small_records = zip_entry_records({"small.txt", small.size(), zip_crc32(small), 0x20CF6000, false}, small_at).value();
    const std::uint64_t central_at = small_at + small_records.local.size() + small.size();
    const Bytes central = concat({large_records.central, small_records.central});
    const Bytes end = zip_end_records(2, central_at, central.size());
    ASSERT_GT(small_at, 0xFFFFFFFFU);
    ASSERT_GT(central_at, 0xFFFFFFFFU);

    const Scratch scratch(fs::path(ZIP_SCRATCH) / (std::string("large-") + GetParam().name));
    const fs::path zip = scratch.path / "large.zip";
    {
        std::ofstream out(zip, std::ios::binary);
        const auto put = [&](const Bytes& bytes) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        };
        put(concat({large_records.local, head}));
        // Seeking past the end leaves a hole, which reads as zeros.
        out.seekp(static_cast<std::streamoff>(small_at - LARGE_EDGE));
        put(concat({tail, small_records.local, small, central, end}));
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(fs::file_size(zip), central_at + central.size() + end.size());

    // Each command has a deadline of its own, well within the test's.
    const std::string limit = "timeout -k 5 120 ";
    const std::string quoted = " '" + zip.string() + "'";
    const std::string listed = "large.bin " + std::to_string(size) + "\nsmall.txt 1000\n";
    for (const ZipReader& reader : zip_readers()) {
        SCOPED_TRACE(reader.name);
        if (GetParam().every_way) {
            EXPECT_EQ(run(limit + reader.test + quoted), 0) << "its test";
        }
        std::string text;
        EXPECT_EQ(read_output(limit + reader.list + quoted + " 2>/dev/null" + reader.list_filter,
                              [&](std::span<const unsigned char> piece) { text.append(piece.begin(), piece.end()); }),
                  0);
        EXPECT_EQ(text, listed) << "its listing";
        if (GetParam().every_way) {
            std::uint64_t at = 0;
            bool same = true;
            EXPECT_EQ(read_output(limit + reader.extract + quoted + " large.bin 2>/dev/null",
                                  [&](std::span<const unsigned char> piece) {
                                      same = same && large_bytes_at(size, head, tail, at, piece);
                                      at += piece.size();
                                  }),
                      0)
                << "its extraction of large.bin";
            EXPECT_TRUE(same) << "large.bin's bytes";
            EXPECT_EQ(at, size) << "large.bin's size";
        } else {
            // Its size as listed and its CRC, which the reader checks, stand for its bytes: no
            // 4 GiB through a pipe.
            EXPECT_EQ(run(limit + reader.extract + quoted + " large.bin"), 0) << "its extraction of large.bin";
        }
        Bytes read;
        EXPECT_EQ(read_output(limit + reader.extract + quoted + " small.txt 2>/dev/null",
                              [&](std::span<const unsigned char> piece) { read.insert(read.end(), piece.begin(), piece.end()); }),
                  0)
            << "its extraction of small.txt";
        EXPECT_EQ(read, small) << "small.txt's bytes";
    }
}

// The member of 4 GiB and a few bytes is read in every way; the edges are listed, extracted and
// checked by their CRCs (Edges is left out where the whole suite runs again: tests/CMakeLists.txt).
// 0xFFFFFFFF is the largest size a 32-bit field holds, and the one Zip64 takes as its mark; a
// member just short of it is plain, and the next entry's offset alone needs Zip64.
const auto large_case_name = [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Sizes, LargeZip, testing::Values(LargeCase{"FourGiBAndAFew", 0x100000005, true}), large_case_name);
INSTANTIATE_TEST_SUITE_P(Edges, LargeZip,
                         testing::Values(LargeCase{"AllOnes", 0xFFFFFFFF, false}, LargeCase{"FourGiB", 0x100000000, false},
                                         LargeCase{"PlainThenPast", 0xFFFFFFF0, false}),
                         large_case_name);

}  // namespace
