// SPDX-License-Identifier: MIT
// Members unpacked through lhasa's library: the builder's stored members, whole and damaged, and
// every member of a directory of real archives against what lhasa's own program writes.
#include "lzh_fixture.hpp"
#include "lzh_header.hpp"
#include "member_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
        DamageCase{"Folder", [] { return concat({restamped({"DIR", {}, 0}, "-lhd-", 0), member(A), {0}}); },
                   {{DecodeVerdict::FOLDER, {}, ""}, {DecodeVerdict::DECODED, A.data, ""}}}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

TEST(RealArchives, EveryMemberIsWhatLhasaWrites)
{
    const std::vector<fs::path> archives = corpus();
    if (archives.empty()) {
        GTEST_SKIP() << "no directory of plain archives given (LZHSTRIP_PLAIN_ARCHIVES)";
    }
    struct Counts {
        int members = 0;
        int like_lhasa = 0;   // byte-equal to what lhasa writes (a folder: seen as a folder)
        int like_bsdtar = 0;  // where lhasa writes nothing, byte-equal to what bsdtar writes
        int unknown = 0;      // said to be of a method that cannot be unpacked
    };
    std::map<std::string, Counts> methods;
    for (const fs::path& path : archives) {
        SCOPED_TRACE(path.filename().string());
        const fs::path scratch = fs::path(LZHSTRIP_SCRATCH) / path.stem();
        const std::map<std::string, fs::path> by_lhasa = extracted(path, scratch / "lhasa", "'" LHASA_PROGRAM "' xq");
        // lhasa's program refuses a few archives as a whole (a level-0 folder without a name);
        // there bsdtar is the reference.
        const std::map<std::string, fs::path> by_bsdtar = extracted(path, scratch / "bsdtar", "'" BSDTAR_PROGRAM "' -xf");
        const std::vector<Unpacked> members = unpack_all(read_file(path));
        ASSERT_FALSE(members.empty());
        std::map<std::string, fs::path> matched;
        for (const Unpacked& u : members) {
            SCOPED_TRACE(u.header.name);
            Counts& counts = methods[u.header.method];
            ++counts.members;
            EXPECT_LE(u.decoding.written, u.header.original_size);
            const std::string key = lower(u.header.name);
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
        fs::remove_all(scratch);
    }
    std::cout << "method members like-lhasa like-bsdtar(lhasa-wrote-nothing) cannot-be-unpacked\n";
    for (const auto& [method, c] : methods) {
        std::cout << method << " " << c.members << " " << c.like_lhasa << " " << c.like_bsdtar << " " << c.unknown
                  << "\n";
        // Every member is one or another.
        EXPECT_EQ(c.members, c.like_lhasa + c.like_bsdtar + c.unknown) << method;
    }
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
