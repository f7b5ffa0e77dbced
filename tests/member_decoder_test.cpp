// SPDX-License-Identifier: MIT
// Members unpacked through lhasa's library: the builder's stored members, whole and damaged, and
// every member of a directory of real archives, and of lhasa's own test archives, against what
// lhasa's own program writes.
#include "archive_search.hpp"
#include "archive_step.hpp"
#include "lzh_fixture.hpp"
#include "lzh_header.hpp"
#include "member_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace lzh_fixture;
namespace fs = std::filesystem;

namespace {

struct Unpacked {
    MemberHeader header;
    MemberDecoding decoding;
    Bytes data;
    std::string problem;
    std::uint64_t packed_read = 0;  // bytes the decoder took from the source
};

// The member whose header starts at `at`, its packed bytes read from the archive as far as they go.
Unpacked unpack_at(const Bytes& archive, std::size_t at, const MemberHeader& header)
{
    Unpacked u{header, {}, {}, {}, 0};
    const std::span<const unsigned char> bytes(archive);
    std::size_t position = at + header.length;
    const PackedSource source = [&](std::span<unsigned char> out) {
        const std::size_t n = std::min(out.size(), archive.size() - position);
        std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(position), n, out.begin());
        position += n;
        u.packed_read += n;
        return n;
    };
    const DataSink sink = [&](std::span<const unsigned char> piece) { u.data.insert(u.data.end(), piece.begin(), piece.end()); };
    u.decoding = decode_member(header, stated_data_crc(bytes.subspan(at), header), source, sink);
    u.problem = decoding_problem(header, u.decoding);
    return u;
}

// Every member from the archive's start, as far as its headers can be read.
std::vector<Unpacked> unpack_all(const Bytes& archive)
{
    std::vector<Unpacked> members;
    for (std::size_t at = 0; at < archive.size();) {
        const HeaderReading reading = read_member_header(std::span<const unsigned char>(archive).subspan(at));
        if (reading.verdict != HeaderVerdict::READ) {
            break;
        }
        members.push_back(unpack_at(archive, at, reading.header));
        at += reading.header.length + static_cast<std::size_t>(reading.header.packed_size);
    }
    return members;
}

// A stored level-0 member restamped: another method, another original size; its checksum made
// right again, so that only what was changed is wrong.
Bytes restamped(const Member& m, const std::string& method, std::uint32_t original_size)
{
    Bytes bytes = member(m);
    std::copy(method.begin(), method.end(), bytes.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        bytes[11 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(original_size >> (8 * i));
    }
    bytes[1] = sum8(bytes, 2, bytes[0]);
    return bytes;
}

struct Expected {
    DecodeVerdict verdict;
    Bytes data;
    std::string problem;
};

struct DamageCase {
    std::string name;
    std::function<Bytes()> archive;
    std::vector<Expected> members;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const Member A{"A.TXT", pattern(300, 1), 0};
const Member B{"B.TXT", pattern(2000, 2), 1};
const Member C{"c.txt", pattern(70, 3), 2};

Bytes flipped(Bytes data, std::size_t at)
{
    data[at] ^= 0x40;
    return data;
}

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, SaysWhatIsWrongWithEachMemberAndUnpacksTheOthers)
{
    const std::vector<Unpacked> members = unpack_all(GetParam().archive());
    const std::vector<Expected>& expected = GetParam().members;
    ASSERT_EQ(members.size(), expected.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].header.name);
        EXPECT_EQ(members[i].decoding.verdict, expected[i].verdict);
        EXPECT_EQ(members[i].data, expected[i].data);
        EXPECT_EQ(members[i].decoding.written, expected[i].data.size());
        EXPECT_EQ(members[i].problem, expected[i].problem);
        EXPECT_LE(members[i].packed_read, members[i].header.packed_size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Members, Damage,
    testing::Values(
        DamageCase{"Whole", [] { return archive({A, B, C}); },
                   {{DecodeVerdict::DECODED, A.data, ""}, {DecodeVerdict::DECODED, B.data, ""},
                    {DecodeVerdict::DECODED, C.data, ""}}},
        DamageCase{"OneByteFlipped",
                   [] {
                       Bytes bytes = concat({member(A), member(B), member(C), {0}});
                       const std::size_t at = member(A).size() + member(B).size() - 1000;
                       bytes[at] ^= 0x40;
                       return bytes;
                   },
                   {{DecodeVerdict::DECODED, A.data, ""},
                    {DecodeVerdict::BAD_CRC, flipped(B.data, 1000),
                     "B.TXT: its data does not match the CRC its header gives; the file is damaged"},
                    {DecodeVerdict::DECODED, C.data, ""}}},
        // 表示.txt, whose second byte of 示 is 0x5C: named as the list names it.
        DamageCase{"ShiftJisNameAsTheListShowsIt",
                   [] {
                       const Member japanese{"\x95\x5C\x8E\xA6.txt", pattern(500, 6), 1};
                       Bytes bytes = concat({member(japanese), {0}});
                       bytes[bytes.size() - 1 - 200] ^= 0x40;
                       return bytes;
                   },
                   {{DecodeVerdict::BAD_CRC, flipped(pattern(500, 6), 300),
                     "\xE8\xA1\xA8\xE7\xA4\xBA.txt: its data does not match the CRC its header gives; the file "
                     "is damaged"}}},
        DamageCase{"FourGibibytesClaimedOfFiveBytes",
                   [] { return concat({restamped({"BIG.BIN", pattern(5, 4), 0}, "-lh0-", 0xFFFFFFFF), member(C), {0}}); },
                   {{DecodeVerdict::SHORT, pattern(5, 4),
                     "BIG.BIN: its data gives 5 bytes, not the 4294967295 its header states; the file is damaged"},
                    {DecodeVerdict::DECODED, C.data, ""}}},
        DamageCase{"CutInsideTheData",
                   [] {
                       const Bytes whole = archive({A, B});
                       return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(member(A).size() + member_header(B.name, 1, 2000, 0).size() + 100));
                   },
                   {{DecodeVerdict::DECODED, A.data, ""},
                    {DecodeVerdict::TRUNCATED, Bytes(B.data.begin(), B.data.begin() + 100),
                     "B.TXT: the file ends inside its data; only 100 of its 2000 bytes could be unpacked"}}},
        DamageCase{"UnknownMethod",
                   [] { return concat({member(A), restamped({"ODD.BIN", pattern(40, 5), 0}, "-lh9-", 40), member(C), {0}}); },
                   {{DecodeVerdict::DECODED, A.data, ""},
                    {DecodeVerdict::UNKNOWN_METHOD, {},
                     "ODD.BIN: it is packed by -lh9-, a method that cannot be unpacked here; it is skipped"},
                    {DecodeVerdict::DECODED, C.data, ""}}},
        // Larger than the decoder's feed holds at once (64 KiB), which is filled again four times.
        DamageCase{"LargerThanItsFeed", [] { return archive({{"LARGE.BIN", pattern(300000, 7), 1}}); },
                   {{DecodeVerdict::DECODED, pattern(300000, 7), ""}}},
        DamageCase{"Folder", [] { return concat({restamped({"DIR", {}, 0}, "-lhd-", 0), member(A), {0}}); },
                   {{DecodeVerdict::FOLDER, {}, ""}, {DecodeVerdict::DECODED, A.data, ""}}}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::span<const unsigned char> bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The directory of real plain archives that the build names, if it names one.
std::vector<fs::path> corpus()
{
    std::vector<fs::path> archives;
    if (std::string(LZHSTRIP_PLAIN_ARCHIVES).empty()) {
        return archives;
    }
    for (const auto& entry : fs::directory_iterator(LZHSTRIP_PLAIN_ARCHIVES)) {
        if (entry.path().extension() == ".lzh") {
            archives.push_back(entry.path());
        }
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// lhasa writes an all-capitals name of MS-DOS and its kin in small letters: the files are known
// by their paths in small letters.
std::string lower(std::string path)
{
    for (char& c : path) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return path;
}

// The regular files that a program writes when it extracts the archive into an empty folder of
// its own, by their paths in small letters. It may fail and write nothing, as lhasa does on a
// method it lacks.
std::map<std::string, fs::path> extracted(const fs::path& archive, const fs::path& folder, const std::string& program)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string command = "cd '" + folder.string() + "' && " + program + " '" + archive.string() + "' >/dev/null 2>&1";
    static_cast<void>(std::system(command.c_str()));
    std::map<std::string, fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[lower(entry.path().lexically_relative(folder).generic_string())] = entry.path();
        }
    }
    return files;
}

// How many members of a method there are, and what became of them.
struct Counts {
    int members = 0;
    int like_lhasa = 0;   // byte-equal to what lhasa writes (a folder: seen as a folder)
    int like_bsdtar = 0;  // where lhasa writes nothing, byte-equal to what bsdtar writes
    int unknown = 0;      // said to be of a method that cannot be unpacked
};

// lhasa writes a path below the folder it extracts into: without a leading "/", "." and empty
// parts, and only what follows its last "..".
std::string relative(const std::string& path)
{
    std::string kept;
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t to = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, to - from);
        if (part == "..") {
            kept.clear();
        } else if (!part.empty() && part != ".") {
            kept += (kept.empty() ? "" : "/") + part;
        }
        from = to + 1;
    }
    return kept;
}

// Every member of the archive in `archive` (its bytes from its first header on) unpacked and
// compared with what lhasa's program writes for the same bytes, counted by method.
void compare_with_lhasa(const fs::path& archive, const fs::path& scratch, std::map<std::string, Counts>& methods)
{
    const std::map<std::string, fs::path> by_lhasa = extracted(archive, scratch / "lhasa", "'" LHASA_PROGRAM "' xq");
    // lhasa's program refuses a few archives as a whole (a level-0 folder without a name);
    // there bsdtar is the reference.
    const std::map<std::string, fs::path> by_bsdtar = extracted(archive, scratch / "bsdtar", "'" BSDTAR_PROGRAM "' -xf");
    const std::vector<Unpacked> members = unpack_all(read_file(archive));
    ASSERT_FALSE(members.empty());
    std::map<std::string, fs::path> matched;
    for (const Unpacked& u : members) {
        SCOPED_TRACE(u.header.name);
        if (u.header.extractor) {
            continue;  // PMarc's extractor, which readers pass over
        }
        Counts& counts = methods[u.header.method];
        ++counts.members;
        EXPECT_LE(u.decoding.written, u.header.original_size);
        const std::string key = lower(relative(u.header.name));
        if (u.header.method == "-lhd-") {
            EXPECT_EQ(u.decoding.verdict, DecodeVerdict::FOLDER);
            counts.like_lhasa += u.decoding.verdict == DecodeVerdict::FOLDER ? 1 : 0;
        } else if (by_lhasa.count(key) != 0) {
            matched[key] = by_lhasa.at(key);
            EXPECT_EQ(u.decoding.verdict, DecodeVerdict::DECODED) << u.problem;
            const bool same = u.data == read_file(by_lhasa.at(key));
            EXPECT_TRUE(same);
            counts.like_lhasa += same && u.decoding.verdict == DecodeVerdict::DECODED ? 1 : 0;
        } else if (u.decoding.verdict == DecodeVerdict::UNKNOWN_METHOD) {
            ++counts.unknown;
            EXPECT_TRUE(u.data.empty());
        } else {
            ASSERT_EQ(by_bsdtar.count(key), 1u) << "neither lhasa nor bsdtar writes it";
            EXPECT_EQ(u.decoding.verdict, DecodeVerdict::DECODED) << u.problem;
            const bool same = u.data == read_file(by_bsdtar.at(key));
            EXPECT_TRUE(same);
            counts.like_bsdtar += same && u.decoding.verdict == DecodeVerdict::DECODED ? 1 : 0;
        }
    }
    // Nothing that lhasa writes is missed.
    EXPECT_EQ(matched, by_lhasa);
}

void print_counts(const std::map<std::string, Counts>& methods)
{
    std::cout << "method members like-lhasa like-bsdtar(lhasa-wrote-nothing) cannot-be-unpacked\n";
    for (const auto& [method, c] : methods) {
        std::cout << method << " " << c.members << " " << c.like_lhasa << " " << c.like_bsdtar << " " << c.unknown << "\n";
        // Every member is one or another.
        EXPECT_EQ(c.members, c.like_lhasa + c.like_bsdtar + c.unknown) << method;
    }
}

// MacBinary's header as MacLHA writes it in front of a file: the name, the forks' lengths and
// the modification time (seconds since 1904, the Mac's local time), the rest zero; then the data
// fork and the resource fork, each padded to 128 bytes.
Bytes macbinary(const std::string& name, const Bytes& data_fork, const Bytes& resource_fork, std::uint32_t modified)
{
    Bytes out(128, 0);
    out[1] = static_cast<unsigned char>(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 2);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            out[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
        }
    };
    put32(0x53, static_cast<std::uint32_t>(data_fork.size()));
    put32(0x57, static_cast<std::uint32_t>(resource_fork.size()));
    put32(0x5B, modified);
    put32(0x5F, modified);
    for (const Bytes* fork : {&data_fork, &resource_fork}) {
        out.insert(out.end(), fork->begin(), fork->end());
        out.resize((out.size() + 127) / 128 * 128, 0);
    }
    return out;
}

// The builder's time stamp, 1996-06-15 12:00:00, as the Mac counts it.
constexpr std::uint32_t MAC_TIME = 834840000u + 2082844800u;

struct MacBinaryCase {
    std::string name;
    Member member;
    Bytes given;  // what is handed on
};

void PrintTo(const MacBinaryCase& c, std::ostream* os) { *os << c.name; }

class MacBinary : public testing::TestWithParam<MacBinaryCase> {};

// lhasa writes only the data fork of a file that MacLHA wrapped; a file merely in MacBinary's
// form stays whole. Every member still unpacks whole, by its CRC.
TEST_P(MacBinary, IsUnwrappedAsLhasaUnwrapsIt)
{
    const std::vector<Unpacked> members = unpack_all(concat({member(GetParam().member), member(C), {0}}));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].decoding.verdict, DecodeVerdict::DECODED) << members[0].problem;
    EXPECT_EQ(members[0].data, GetParam().given);
    EXPECT_EQ(members[0].decoding.written, GetParam().given.size());
    EXPECT_EQ(members[0].decoding.unpacked, GetParam().member.data.size());
    EXPECT_EQ(members[1].data, C.data);
    // And lhasa's program agrees.
    const fs::path scratch = fs::path(LZHSTRIP_SCRATCH) / ("macbinary-" + GetParam().name);
    fs::create_directories(scratch);
    write_file(scratch / "mac.lzh", concat({member(GetParam().member), {0}}));
    const std::map<std::string, fs::path> by_lhasa = extracted(scratch / "mac.lzh", scratch / "out", "'" LHASA_PROGRAM "' xq");
    const std::string key = lower(GetParam().member.name);
    ASSERT_EQ(by_lhasa.count(key), 1u);
    EXPECT_EQ(read_file(by_lhasa.at(key)), GetParam().given);
    fs::remove_all(scratch);
}

const Bytes DATA_FORK = pattern(1000, 30);
const Bytes RESOURCE_FORK = pattern(300, 31);

INSTANTIATE_TEST_SUITE_P(
    Members, MacBinary,
    testing::Values(
        MacBinaryCase{"ByMacLhaAtLevel1",
                      {"Read Me", macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME), 1, Quirk::NONE, "-lh0-", 'm'},
                      DATA_FORK},
        MacBinaryCase{"ByMacLhaAtLevel2NineHoursAhead",
                      {"Read Me", macbinary("Read Me", DATA_FORK, {}, MAC_TIME + 9 * 3600), 2, Quirk::NONE, "-lh0-", 'm'},
                      DATA_FORK},
        // Shift_JIS, as a Japanese Mac names a file: the name's bytes compared as they are.
        MacBinaryCase{"ANameOfBytesPast127",
                      {"\x83\x81\x83\x82", macbinary("\x83\x81\x83\x82", DATA_FORK, RESOURCE_FORK, MAC_TIME), 1, Quirk::NONE,
                       "-lh0-", 'm'},
                      DATA_FORK},
        MacBinaryCase{"OnlyAResourceFork",
                      {"Icon", macbinary("Icon", {}, RESOURCE_FORK, MAC_TIME), 1, Quirk::NONE, "-lh0-", 'm'},
                      RESOURCE_FORK},
        MacBinaryCase{"AMacBinaryFileOfItsOwnName",
                      {"Read Me.bin", macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME), 1, Quirk::NONE, "-lh0-", 'm'},
                      macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME)},
        MacBinaryCase{"FromAnotherSystem",
                      {"Read Me", macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME), 1, Quirk::NONE, "-lh0-", 'M'},
                      macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME)},
        MacBinaryCase{"ModifiedFifteenHoursApart",
                      {"Read Me", macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME + 15 * 3600), 1, Quirk::NONE, "-lh0-", 'm'},
                      macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME + 15 * 3600)},
        MacBinaryCase{"ForksThatDoNotFillTheMember",
                      {"Read Me", concat({macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME), Bytes(128, 0)}), 1,
                       Quirk::NONE, "-lh0-", 'm'},
                      concat({macbinary("Read Me", DATA_FORK, RESOURCE_FORK, MAC_TIME), Bytes(128, 0)})},
        MacBinaryCase{"ShorterThanItsHeader",
                      {"Tiny", pattern(100, 32), 1, Quirk::NONE, "-lh0-", 'm'}, pattern(100, 32)}),
    [](const testing::TestParamInfo<MacBinaryCase>& info) { return info.param.name; });

TEST(RealArchives, EveryMemberIsWhatLhasaWrites)
{
    const std::vector<fs::path> archives = corpus();
    if (archives.empty()) {
        GTEST_SKIP() << "no directory of plain archives given (LZHSTRIP_PLAIN_ARCHIVES)";
    }
    std::map<std::string, Counts> methods;
    for (const fs::path& path : archives) {
        SCOPED_TRACE(path.filename().string());
        const fs::path scratch = fs::path(LZHSTRIP_SCRATCH) / path.stem();
        compare_with_lhasa(path, scratch, methods);
        fs::remove_all(scratch);
    }
    print_counts(methods);
}

// The files of lhasa's own test archives that the build names (LZHSTRIP_LHASA_ARCHIVES, the
// test/archives folder of lhasa's source), by their paths from there, less those its list of
// files left out names (each line a path, then why).
std::vector<std::string> lhasa_archives()
{
    std::vector<std::string> files;
    if (std::string(LZHSTRIP_LHASA_ARCHIVES).empty()) {
        return files;
    }
    std::vector<std::string> left_out;
    std::ifstream list(LZHSTRIP_LHASA_LEFT_OUT);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line[0] != '#') {
            left_out.push_back(line.substr(0, line.find(' ')));
        }
    }
    EXPECT_FALSE(left_out.empty()) << "no list of the files left out at " LZHSTRIP_LHASA_LEFT_OUT;
    for (const auto& entry : fs::recursive_directory_iterator(LZHSTRIP_LHASA_ARCHIVES)) {
        const std::string path = entry.path().lexically_relative(LZHSTRIP_LHASA_ARCHIVES).generic_string();
        if (entry.is_regular_file() && entry.path().filename() != "README" &&
            std::find(left_out.begin(), left_out.end(), path) == left_out.end()) {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Whether the members from `at` form an archive, as the page asks it: one member at least, and
// the walk whole.
bool forms_an_archive(const Bytes& file, std::size_t at)
{
    const ArchiveWalk walk = walk_members(std::span<const unsigned char>(file).subspan(at));
    return walk.whole && !walk.members.empty();
}

// The most of a file the page looks through for a later start, and the most it lays in at once.
constexpr std::size_t LOOK_LIMIT = 1048576;
constexpr std::size_t MOST_LAID_IN = 131072;

// Where the page takes the file's archives to start: the tool's start where the members from
// there form an archive, else the first later place from which they do; then each archive that
// begins right after one's zero byte.
std::vector<std::size_t> archive_starts(const Bytes& file)
{
    std::array<unsigned char, BLOCK_SIZE> block{};
    const std::size_t n = std::min(file.size(), BLOCK_SIZE);
    std::copy_n(file.begin(), n, block.begin());
    const SearchResult found = find_archive_start(block, n);
    std::vector<std::size_t> starts;
    if (found.outcome != SearchOutcome::NO_ARCHIVE && forms_an_archive(file, found.offset)) {
        starts.push_back(found.offset);
    } else {
        const std::size_t from = found.outcome == SearchOutcome::NO_ARCHIVE ? 0 : found.offset + 1;
        for (std::size_t at = from; at < std::min(file.size(), LOOK_LIMIT); ++at) {
            if (forms_an_archive(file, at)) {
                starts.push_back(at);
                break;
            }
        }
    }
    while (!starts.empty()) {
        const std::span<const unsigned char> rest = std::span<const unsigned char>(file).subspan(starts.back());
        const ArchiveWalk walk = walk_members(rest);
        if (walk.stopped_at >= rest.size() || walk.padding > 0 || walk.trailing > 0) {
            break;  // it ends at the file's end, at padding or at other bytes: nothing follows
        }
        const std::span<const unsigned char> end = rest.subspan(walk.stopped_at);
        const WalkStep step = walk_step(end.first(std::min(end.size(), MOST_LAID_IN)), end.size(), MOST_LAID_IN, true);
        const std::size_t next = starts.back() + walk.stopped_at + static_cast<std::size_t>(step.following);
        if (step.kind != StepKind::END || step.following == 0 || !forms_an_archive(file, next)) {
            break;
        }
        starts.push_back(next);
    }
    return starts;
}

// Each archive of every file of lhasa's own test archives, from where the page takes it to
// start: its members unpacked, against what lhasa writes for the bytes from there.
TEST(LhasaArchives, EveryMemberIsWhatLhasaWrites)
{
    const std::vector<std::string> files = lhasa_archives();
    if (files.empty()) {
        GTEST_SKIP() << "no folder of lhasa's test archives given (LZHSTRIP_LHASA_ARCHIVES)";
    }
    std::map<std::string, Counts> methods;
    int archives = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const Bytes file = read_file(fs::path(LZHSTRIP_LHASA_ARCHIVES) / name);
        const std::vector<std::size_t> starts = archive_starts(file);
        EXPECT_FALSE(starts.empty()) << "no archive found";
        if (starts != std::vector<std::size_t>{0}) {
            std::cout << name << ": archives from";
            for (const std::size_t start : starts) {
                std::cout << " " << start;
            }
            std::cout << "\n";
        }
        for (const std::size_t start : starts) {
            SCOPED_TRACE("from " + std::to_string(start));
            const fs::path scratch = fs::path(LZHSTRIP_SCRATCH) / "lhasa-archives";
            fs::create_directories(scratch);
            const fs::path archive = scratch / "archive.lzh";
            write_file(archive, std::span(file).subspan(start));
            compare_with_lhasa(archive, scratch, methods);
            fs::remove_all(scratch);
            ++archives;
        }
    }
    std::cout << files.size() << " files, " << archives << " archives\n";
    print_counts(methods);
}

TEST(RealArchives, AFlippedByteInPackedDataIsSaid)
{
    const std::vector<fs::path> archives = corpus();
    if (archives.empty()) {
        GTEST_SKIP() << "no directory of plain archives given (LZHSTRIP_PLAIN_ARCHIVES)";
    }
    int damaged = 0;
    for (const fs::path& path : archives) {
        SCOPED_TRACE(path.filename().string());
        const Bytes archive = read_file(path);
        std::size_t at = 0;
        for (const Unpacked& u : unpack_all(archive)) {
            SCOPED_TRACE(u.header.name);
            if (u.decoding.verdict == DecodeVerdict::DECODED && u.header.packed_size > 0) {
                Bytes copy = archive;
                copy[at + u.header.length + static_cast<std::size_t>(u.header.packed_size / 2)] ^= 0x40;
                const Unpacked again = unpack_at(copy, at, u.header);
                EXPECT_NE(again.decoding.verdict, DecodeVerdict::DECODED);
                EXPECT_LE(again.decoding.written, u.header.original_size);
                EXPECT_FALSE(again.problem.empty());
                ++damaged;
            }
            at += u.header.length + static_cast<std::size_t>(u.header.packed_size);
        }
    }
    EXPECT_GT(damaged, 0);
}

}  // namespace
