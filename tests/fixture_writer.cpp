// SPDX-License-Identifier: MIT
// Writes files made by the archive builder:
//   fixture_writer example FILE          the bundled example, examples/hello.sfx
//   fixture_writer seeds DIR             a seed corpus for the search's fuzzer
//   fixture_writer benchmark FILE SIZE [STUB]
//                                        a stub of STUB bytes (5000), then one stored member of SIZE
//                                        random bytes
//   fixture_writer web DIR               the browser page's test inputs, one of each outcome
#include "archive_search.hpp"
#include "lzh_fixture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace lzh_fixture;

namespace {

bool write_file(const std::string& name, const Bytes& bytes)
{
    std::FILE* out = std::fopen(name.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out == nullptr || std::fclose(out) != 0 || !written) {
        std::printf("Can't write %s\n", name.c_str());
        return false;
    }
    return true;
}

Bytes example()
{
    return concat({
        stub(4096),
        archive({
            {"README.TXT", bytes_of("This archive was stored behind a self-extracting stub.\r\n"
                                    "lzhstrip took the stub away; any LZH reader opens what is left.\r\n"), 0},
            {"HELLO.TXT", bytes_of("Hello, world!\r\n"), 1},
        }),
    });
}

Bytes hostile_archive();

bool write_seeds(const std::string& directory)
{
    const Bytes small = archive({{"A.TXT", pattern(200, 1), 0}, {"B.BIN", pattern(700, 2), 1}, {"C.BIN", pattern(90, 3), 2}});
    const Bytes seeds[] = {
        small,
        concat({stub(600), small}),
        concat({stub(40), archive({{"ONE.TXT", pattern(50, 4), 1}})}),
        concat({stub(300), archive({{std::string(120, 'L'), pattern(10, 5), 0}})}),
        concat({stub(300), Bytes{0, 0}, bytes_of("-lh5-"), stub(300), small}),
        concat({stub(BLOCK_SIZE - 3), small}),
        concat({stub(BLOCK_SIZE - 200), small}),
        concat({stub(500), archive({{"THREE.TXT", pattern(60, 6), 3}, {"TWO.TXT", pattern(60, 7), 2, Quirk::NO_HEADER_CRC}})}),
        concat({stub(90), archive({{"OS9.TXT", pattern(60, 8), 2, Quirk::EXTENDED_PAST_SIZE}})}),
        example(),
        // PMarc's extractor in front of its members, which the walk passes over.
        concat({pmarc_extractor(2131), archive({{"GPL-2.", pattern(500, 9), 0}})}),
        // A level-2 header whose method is PMarc's extractor's: readers take it for the
        // extractor, so it is no level-2 header; the level-0 member behind it is the archive.
        concat({stub(456), archive({{"PMS.TXT", pattern(60, 10), 2, Quirk::NONE, "-pms-"},
                                    {"LH0.TXT", pattern(60, 11), 0}})}),
        // Padding after the last member, no zero byte; an archive right after another's zero byte.
        concat({Bytes(small.begin(), small.end() - 1), Bytes(128, 0x1A)}),
        concat({small, {0}, small}),
        // Cut inside the second member's data: the first is listed, the second cut short.
        Bytes(small.begin(), small.end() - 300),
        // Names that must be made safe, made one another's and shortened.
        hostile_archive(),
    };
    int number = 0;
    for (const Bytes& seed : seeds) {
        if (!write_file(directory + "/seed-" + std::to_string(++number) + ".sfx", seed)) {
            return false;
        }
    }
    return true;
}

// The game with its second member's chain of extended headers broken: the first size leads far
// past the header.
Bytes broken_game()
{
    Bytes bytes = game_archive();
    const std::size_t second = member(game_members()[0]).size();
    const std::size_t first_size = second + bytes[second] + 2 - 2;
    bytes[first_size] = 0xFF;
    bytes[first_size + 1] = 0xFF;
    bytes[second + 1] = sum8(bytes, second + 2, bytes[second]);
    return bytes;
}

// Bytes at 1116 that pass the checksum but start no header ("-ZZZZ", no method identifier), and
// the game further on.
Bytes false_start_sfx()
{
    Bytes false_header{5, 0};
    const Bytes dashes = bytes_of("-ZZZZ");
    false_header.insert(false_header.end(), dashes.begin(), dashes.end());
    false_header[1] = sum8(false_header, 2, 5);
    return concat({stub(1116), false_header, stub(4473), game_archive()});
}

// Three members, the file cut 600 bytes into the second one's data, as a download that broke off
// leaves it: lhasa lists the first two, gives the first and says the second is cut short.
Bytes cut_archive()
{
    const Bytes first = member({"gpl3.txt", pattern(500, 27), 1});
    Bytes bytes = archive({{"gpl3.txt", pattern(500, 27), 1}, {"bash.bin", pattern(3000, 28), 2},
                           {"apache.txt", pattern(200, 29), 1}});
    bytes.resize(first.size() + member({"bash.bin", pattern(3000, 28), 2}).size() - 3000 + 600);
    return bytes;
}

// Three members behind a stub, the second with one byte of its data flipped: its CRC-16 fails.
Bytes damaged_sfx()
{
    Bytes second = member({"gpl-2", pattern(900, 13), 1});
    second[second.size() - 100] ^= 0x40;
    return concat({stub(2000), member({"README", pattern(120, 12), 0}), second, member({"last.txt", pattern(60, 14), 2}),
                   {0}});
}

// Names that would leave the folder they are extracted into, or that Windows will not make, at
// levels 0 to 2: LHarc's backslashes, a Unix root, a drive letter, device names, a trailing dot
// and space, a control character. Each member's data names it.
Bytes hostile_archive()
{
    struct Hostile {
        std::string name;
        int level;
        std::string method = "-lh0-";
        unsigned char os = 0;
    };
    const Hostile names[] = {
        {"..\\..\\evil.txt", 0}, {"/etc/passwd", 2}, {"C:\\x.txt", 1}, {"a\\b\\c.txt", 0},
        {"CON", 0}, {"nul.txt", 1}, {"trailing. ", 2}, {"bell\x07.txt", 2},
        // Device names as Windows reads them.
        {"CON .txt", 2}, {"nul  .txt", 1}, {"CONIN$", 2}, {"CONOUT$", 2}, {"COM\xC2\xB9", 2}, {"LPT\xC2\xB3.txt", 2},
        // Names that become one.
        {"q?.txt", 2}, {"q*.txt", 2}, {"x", 2}, {"x.", 2}, {"dup.txt", 1}, {"dup.txt", 1}, {"Case.txt", 2},
        {"CASE.TXT", 2}, {"caf\xC3\xA9.txt", 2}, {"cafe\xCC\x81.txt", 2},
        // A folder stored as an empty file by the Amiga's LhA; a "/" in a level-2 name; names longer
        // than a file system's part.
        {"MainDir/02_EmptyDir/", 1, "-lh0-", 'A'}, {"same/inner.txt", 2}, {std::string(300, 'L') + ".txt", 2},
        {std::string(40000, '\xE9'), 2, "-lh0-", 'U'},
        // A file and a folder of one name, last: lhasa stops at the file in the folder.
        {"same", 1}, {"same\\", 1, "-lhd-"}, {"same\\inner.txt", 1},
    };
    std::vector<Member> members;
    for (const auto& [name, level, method, os] : names) {
        const bool empty = method == "-lhd-" || name.ends_with('/');
        members.push_back({name, empty ? Bytes{} : bytes_of("member " + name + "\n"), level, Quirk::NONE, method, os});
    }
    return archive(members);
}

// As amiga-1.run: the extractor's own small archive, its zero byte, a zero byte of padding, and
// the payload's archive right after.
Bytes twice_sfx()
{
    return concat({stub(5596), archive({{"SFXUsage.txt", pattern(300, 16), 0}}), {0},
                   archive({{"gpl-2", pattern(800, 17), 2}, {"README", pattern(90, 18), 1}})});
}

// The game without its zero byte, and a transfer's padding to the end of its last block.
Bytes padded_archive()
{
    Bytes game = game_archive();
    game.pop_back();
    return concat({game, Bytes(128, 0x1A)});
}

// A stored level-0 member of `data` whose header states other sizes: its packed bytes are the
// data and `extra` after it, its original size `original`, its CRC-16 that of the data's first
// `original` bytes (all of them, where it states more). Its checksum is made right again, so that
// only the sizes are out of step with the data.
Bytes misstated_member(const std::string& name, const Bytes& data, const Bytes& extra, std::uint32_t original)
{
    const Bytes counted(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(original, data.size())));
    Bytes bytes = member({name, counted, 0});
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(counted.size()), data.end());
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    const auto packed = static_cast<std::uint32_t>(data.size() + extra.size());
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[7 + i] = static_cast<unsigned char>(packed >> (8 * i));
        bytes[11 + i] = static_cast<unsigned char>(original >> (8 * i));
    }
    bytes[1] = sum8(bytes, 2, bytes[0]);
    return bytes;
}

// The game behind its stub without its zero byte, and bytes of another program after its last
// member, as a file that was joined to something else.
Bytes trailing_sfx()
{
    Bytes sfx = game_sfx();
    sfx.pop_back();
    return concat({sfx, stub(300)});
}

// A stub, then 40 level-0 headers that each state 0x7FFFFFFF packed bytes, which the file does not
// hold, then an archive of 20 members: the headers from the tool's start form no archive, and the
// page looks on through each of the 40 before it finds the archive.
Bytes false_starts_sfx()
{
    Bytes file = stub(1200);
    for (int n = 0; n < 40; ++n) {
        Bytes header = member({"FALSE" + std::to_string(n) + ".BIN", {}, 0});
        for (std::size_t i = 0; i < 4; ++i) {
            header[7 + i] = static_cast<unsigned char>(0x7FFFFFFFU >> (8 * i));
        }
        header[1] = sum8(header, 2, header[0]);
        file = concat({file, header});
    }
    std::vector<Member> members;
    for (unsigned n = 0; n < 20; ++n) {
        members.push_back({"FILE" + std::to_string(n) + ".TXT", pattern(300 + 10 * n, 30 + n), static_cast<int>(n % 3)});
    }
    return concat({file, archive(members)});
}

// A -lh5- member of `blocks` blocks of 7 bytes (52 bits, one after another), each of which its
// decoder unpacks to 16,776,960 bytes: 65,535 codes, its trees each of one code of no bits, that
// code a copy of 256 bytes from the byte before, the spaces that the decoder's history starts with.
Bytes lh5_bomb(unsigned blocks)
{
    Bytes packed;
    unsigned held = 0;
    unsigned count = 0;
    const auto put = [&](unsigned value, unsigned bits) {
        for (unsigned bit = bits; bit-- > 0;) {
            held = held << 1 | (value >> bit & 1);
            if (++count == 8) {
                packed.push_back(static_cast<unsigned char>(held));
                held = 0;
                count = 0;
            }
        }
    };
    for (unsigned n = 0; n < blocks; ++n) {
        put(65535, 16);          // codes in the block
        put(0, 5), put(0, 5);    // the table of the code lengths' code: one code, 0
        put(0, 9), put(509, 9);  // the codes: one, 509, a copy of 256 bytes
        put(0, 4), put(0, 4);    // the offsets: one, 0, the byte before
    }
    if (count > 0) {
        put(0, 8 - count);
    }
    const std::uint64_t size = std::uint64_t{blocks} * 65535 * 256;
    // The CRC-16 of a block's spaces is affine in the CRC before them (the CRC is linear over
    // GF(2)): it is worked out from 17 CRCs of one block, not from gigabytes of spaces.
    const Bytes spaces(65535 * 256, ' ');
    const std::uint16_t from_zero = crc16(spaces, 0);
    std::uint16_t by_bit[16];
    for (unsigned bit = 0; bit < 16; ++bit) {
        by_bit[bit] = static_cast<std::uint16_t>(crc16(spaces, static_cast<std::uint16_t>(1U << bit)) ^ from_zero);
    }
    std::uint16_t crc = 0;
    for (unsigned n = 0; n < blocks; ++n) {
        std::uint16_t next = from_zero;
        for (unsigned bit = 0; bit < 16; ++bit) {
            next = static_cast<std::uint16_t>(next ^ ((crc >> bit & 1) != 0 ? by_bit[bit] : 0));
        }
        crc = next;
    }
    Bytes header = member_header("BOMB.TXT", 0, size, crc, Quirk::NONE, "-lh5-");
    for (std::size_t i = 0; i < 4; ++i) {
        header[7 + i] = static_cast<unsigned char>(packed.size() >> (8 * i));
    }
    header[1] = sum8(header, 2, header[0]);
    return concat({header, packed, {0}});
}

// 100,000 stored members of one byte each.
Bytes many_members()
{
    std::vector<Member> members;
    for (unsigned n = 0; n < 100000; ++n) {
        std::string name = "F";
        name += std::to_string(n);
        members.push_back({name, Bytes{static_cast<unsigned char>('a' + n % 26)}, 1});
    }
    return archive(members);
}

bool write_web_inputs(const std::string& directory)
{
    const std::vector<Member> mixed = {{"ZERO.TXT", pattern(100, 1), 0},
                                       {"ONE.TXT", pattern(200, 2), 1},
                                       {"two.txt", pattern(300, 3), 2},
                                       {"three.txt", pattern(400, 4), 3}};
    const std::pair<const char*, Bytes> inputs[] = {
        {"game.sfx", game_sfx()},
        {"plain.lzh", game_archive()},
        {"stub.exe", stub(20000)},
        {"empty.sfx", {}},
        {"edge.sfx", edge_sfx()},
        {"mixed.lzh", archive(mixed)},
        {"pmarc.com", concat({pmarc_extractor(2131), archive({{"GPL-2.", pattern(500, 5), 0}})})},
        {"past.exe", concat({stub(31744), archive({{"gpl-2", pattern(600, 6), 2}})})},
        {"false.run", false_start_sfx()},
        {"broken.lzh", broken_game()},
        {"three.sfx", concat({stub(3000), archive({{"three.txt", pattern(700, 7), 3}, {"four.txt", pattern(80, 8), 3}})})},
        // The first header starts 30 bytes before the window ends and reaches past it.
        {"straddle.sfx", concat({stub(BLOCK_SIZE - 30), archive({{"EDGE.TXT", pattern(200, 11), 0}})})},
        {"quirks.lzh", archive({{"lharc.txt", pattern(90, 9), 2, Quirk::NO_HEADER_CRC},
                                {"os9.txt", pattern(110, 10), 2, Quirk::EXTENDED_PAST_SIZE}})},
        {"damaged.sfx", damaged_sfx()},
        {"cut.lzh", cut_archive()},
        // Cut 300,000 bytes into the data of its second member, which states 1,000,000: past the
        // slice the worker reads the first member's data in.
        {"cut_far.lzh", [] {
             Bytes bytes = archive({{"FIRST.TXT", pattern(100000, 30), 0}, {"CUT.BIN", pattern(1000000, 31), 0}});
             bytes.resize(bytes.size() - 1 - 700000);
             return bytes;
         }()},
        {"hostile.lzh", hostile_archive()},
        // One byte more than the page unpacks.
        {"big.lzh", archive({{"BIG.BIN", pattern(67108865, 15), 0}})},
        {"twice.run", twice_sfx()},
        // Packed bytes over several of the slices the page's worker reads: one member states more
        // than its data gives, one gives more than it states; the members after each are read
        // from where they start.
        {"claims.lzh", concat({misstated_member("CLAIMS.BIN", pattern(700000, 22), {}, 900000),
                               member({"AFTER.TXT", pattern(3000, 23), 0}), {0}})},
        {"yields.lzh", concat({misstated_member("YIELDS.BIN", pattern(300000, 24), pattern(400000, 25), 300000),
                               member({"AFTER.TXT", pattern(3000, 26), 0}), {0}})},
        {"padded.lzh", padded_archive()},
        {"starts.sfx", false_starts_sfx()},
        // 416 bytes of -lh5- that unpack to 1 GiB less 1 MiB, as their header states.
        {"bomb.lzh", lh5_bomb(64)},
        // 1,697 bytes that unpack to 4,294,901,760, near the most a header states: more than any
        // engine's Blobs are given, so no page is to unpack it before it answers.
        {"bomb-4g.lzh", lh5_bomb(256)},
        {"many.lzh", many_members()},
        {"trailing.sfx", trailing_sfx()},
        // The stored methods of LArc and PMarc, given; one that lhasa's library lacks, named and
        // skipped, since its packed bytes are of no use to anyone without a decoder for it.
        {"methods.lzh", archive({{"LARC.TXT", pattern(150, 19), 0, Quirk::NONE, "-lz4-"},
                                 {"OLD.BIN", pattern(120, 20), 0, Quirk::NONE, "-lh2-"},
                                 {"PMARC.TXT", pattern(130, 21), 2, Quirk::NONE, "-pm0-"}})},
    };
    for (const auto& [name, bytes] : inputs) {
        if (!write_file(directory + "/" + name, bytes)) {
            return false;
        }
    }
    return true;
}

// Streamed a piece at a time, since the input may be larger than the memory: one pass over the
// data for its CRC-16, which the header holds, one to write it.
bool write_benchmark(const std::string& name, std::uint64_t size, std::size_t stub_size)
{
    try {
        member_header("DATA.BIN", 1, size, 0);
    } catch (const std::length_error& refused) {
        std::printf("%s\n", refused.what());
        return false;
    }
    constexpr unsigned SEED = 42;
    std::vector<unsigned char> piece(1024 * 1024);
    const auto pieces = [&](auto&& take) {
        Pattern data(SEED);
        for (std::uint64_t left = size; left > 0;) {
            const std::span<unsigned char> next(piece.data(), std::min<std::uint64_t>(left, piece.size()));
            data.fill(next);
            if (!take(next)) {
                return false;
            }
            left -= next.size();
        }
        return true;
    };
    std::uint16_t crc = 0;
    pieces([&](std::span<const unsigned char> next) {
        crc = crc16(next, crc);
        return true;
    });
    std::FILE* out = std::fopen(name.c_str(), "wb");
    const auto put = [&](std::span<const unsigned char> bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    };
    const bool written = out != nullptr && put(stub(stub_size)) && put(member_header("DATA.BIN", 1, size, crc)) &&
                         pieces(put) && put(Bytes{0});
    if (out == nullptr || std::fclose(out) != 0 || !written) {
        std::printf("Can't write %s\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "example" && argc == 3) {
        return write_file(argv[2], example()) ? 0 : 1;
    }
    if (command == "seeds" && argc == 3) {
        return write_seeds(argv[2]) ? 0 : 1;
    }
    if (command == "web" && argc == 3) {
        return write_web_inputs(argv[2]) ? 0 : 1;
    }
    if (command == "benchmark" && (argc == 4 || argc == 5)) {
        const std::size_t stub_size = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 5000;
        return write_benchmark(argv[2], std::strtoull(argv[3], nullptr, 10), stub_size) ? 0 : 1;
    }
    std::printf("usage: %s example FILE | seeds DIR | benchmark FILE SIZE [STUB] | web DIR\n", argc > 0 ? argv[0] : "fixture_writer");
    return 1;
}
