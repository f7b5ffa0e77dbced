// SPDX-License-Identifier: MIT
// The ZIP writer's records, read back by the ZIP readers people have: unzip, bsdtar, 7-Zip and
// Python's zipfile; and its paths for hostile names.
#include "lzh_fixture.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace lzh_fixture;
namespace fs = std::filesystem;

namespace {

struct PathCase {
    std::string name;
    bool folder;
    std::string path;
};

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
                    PathCase{"\xC3\xBC" "ber.txt", false, "\xC3\xBC" "ber.txt"}),
    [](const testing::TestParamInfo<PathCase>& info) { return "Case" + std::to_string(info.index); });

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
        const ZipEntryRecords records = zip_entry_records(entry, archive.size(), zip64);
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

}  // namespace
