// SPDX-License-Identifier: MIT
// Writes an LZH archive of one -lh1- member (LHarc 1.x's method), for the page's benchmark:
// no archiver packaged for Debian writes -lh1-, so the benchmark brings its own.
//
//   lh1_encoder INPUT ARCHIVE [NAME]
//
// The member is named NAME (INPUT's own file name by default) under a level-0 header, as LHarc
// 1.x wrote them, with the header's checksum and the data's CRC-16; its date is fixed, so that
// the same input gives the same archive. -lh1- is LZSS over a 4 KiB window, matches of 3 to 60
// bytes; literals and lengths share one adaptive Huffman tree of 314 symbols, a match's position
// is its 6 upper bits by a fixed code and its 6 lower bits as they are. The matches are found
// greedily by hash chains: the point is a valid stream with real matches, not a small one.
//
// Built by bench/web with the system's c++; it is no part of the tool's build.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t WINDOW = 4096;
constexpr std::size_t MIN_MATCH = 3;
constexpr std::size_t MAX_MATCH = 60;
constexpr std::size_t CODES = 256 + MAX_MATCH - MIN_MATCH + 1;  // 314: the bytes, then the lengths
constexpr std::size_t NODES = 2 * CODES - 1;
constexpr std::size_t ROOT = NODES - 1;
// The decoder rebuilds its tree when the root's count reaches this; the encoder must too.
constexpr unsigned REBUILD_AT = 0x8000;

// Most significant bit first, the last byte padded with zeros.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}

    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = static_cast<unsigned char>(static_cast<unsigned>(acc_) << 1 | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                filled_ = 0;
            }
        }
    }

    void finish()
    {
        if (filled_ != 0) {
            out_.push_back(static_cast<unsigned char>(acc_ << (8 - filled_)));
            acc_ = 0;
            filled_ = 0;
        }
    }

private:
    Bytes& out_;
    unsigned char acc_ = 0;
    int filled_ = 0;
};

// The adaptive tree, kept the way the decoder keeps it: the nodes in order of count, lowest
// first, the root last; a parent's two children side by side. Every symbol coded bumps the
// counts from its leaf up, a node that outgrows the ones above it swapping places with the
// last of its old count, so that the order holds.
class AdaptiveTree {
public:
    AdaptiveTree()
    {
        for (std::size_t c = 0; c < CODES; ++c) {
            count_[c] = 1;
            child_[c] = c + NODES;  // a leaf: the symbol, past the nodes
            parent_[c + NODES] = c;
        }
        for (std::size_t i = 0, j = CODES; j <= ROOT; i += 2, ++j) {
            count_[j] = count_[i] + count_[i + 1];
            child_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        count_[NODES] = 0xFFFFFFFF;  // stops the search for a node's new place at the root
        // The count's climb ends past the root: node 0 is the lowest count, a leaf, no parent.
        parent_[ROOT] = 0;
    }

    // Puts the symbol's code, root first, a 0 for a parent's first child and a 1 for its
    // second, then counts it.
    void encode(std::size_t symbol, BitWriter& bits)
    {
        std::array<unsigned char, NODES> path{};
        std::size_t depth = 0;
        for (std::size_t node = parent_[symbol + NODES]; node != ROOT; node = parent_[node]) {
            path[depth++] = static_cast<unsigned char>(node - child_[parent_[node]]);
        }
        while (depth > 0) {
            bits.put(path[--depth], 1);
        }
        count(symbol);
    }

private:
    void count(std::size_t symbol)
    {
        if (count_[ROOT] == REBUILD_AT) {
            rebuild();
        }
        std::size_t node = parent_[symbol + NODES];
        do {
            const unsigned grown = ++count_[node];
            if (grown > count_[node + 1]) {
                std::size_t last = node + 1;
                while (grown > count_[last + 1]) {
                    ++last;
                }
                swap_places(node, last, grown);
                node = last;
            }
            node = parent_[node];
        } while (node != 0);
    }

    // Node `a`, just counted to `grown`, and `b`, the last node of a's old count, trade places.
    void swap_places(std::size_t a, std::size_t b, unsigned grown)
    {
        count_[a] = count_[b];
        count_[b] = grown;
        const std::size_t a_child = child_[a];
        const std::size_t b_child = child_[b];
        child_[a] = b_child;
        child_[b] = a_child;
        adopt(a_child, b);
        adopt(b_child, a);
    }

    void adopt(std::size_t child, std::size_t parent)
    {
        parent_[child] = parent;
        if (child < NODES) {
            parent_[child + 1] = parent;
        }
    }

    // The counts halved and the tree built again from its leaves, as the decoder does.
    void rebuild()
    {
        std::size_t leaves = 0;
        for (std::size_t i = 0; i < NODES; ++i) {
            if (child_[i] >= NODES) {
                count_[leaves] = (count_[i] + 1) / 2;
                child_[leaves] = child_[i];
                ++leaves;
            }
        }
        for (std::size_t i = 0, j = CODES; j < NODES; i += 2, ++j) {
            const unsigned sum = count_[i] + count_[i + 1];
            std::size_t at = j;
            while (sum < count_[at - 1]) {
                --at;
            }
            for (std::size_t k = j; k > at; --k) {
                count_[k] = count_[k - 1];
                child_[k] = child_[k - 1];
            }
            count_[at] = sum;
            child_[at] = i;
        }
        for (std::size_t i = 0; i < NODES; ++i) {
            adopt(child_[i], i);
        }
    }

    std::array<unsigned, NODES + 1> count_{};
    std::array<std::size_t, NODES> child_{};
    std::array<std::size_t, NODES + CODES> parent_{};
};

// A match's position (its distance less one, 0 to 4095): the upper 6 bits by a fixed prefix
// code of 3 to 8 bits, 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8, given
// in order from 0; then the lower 6 bits.
struct PositionCodes {
    std::array<unsigned, 64> code{};
    std::array<int, 64> length{};

    PositionCodes()
    {
        constexpr std::array<int, 6> per_length{1, 3, 8, 12, 24, 16};
        unsigned next = 0;  // as 8 bits, the code in its upper ones
        int upper = 0;
        for (int l = 0; l < 6; ++l) {
            const int bits = l + 3;
            for (int k = 0; k < per_length[static_cast<std::size_t>(l)]; ++k, ++upper) {
                code[static_cast<std::size_t>(upper)] = next >> (8 - bits);
                length[static_cast<std::size_t>(upper)] = bits;
                next += 1U << (8 - bits);
            }
        }
    }

    void put(unsigned position, BitWriter& bits) const
    {
        const std::size_t upper = position >> 6;
        bits.put(code[upper], length[upper]);
        bits.put(position & 0x3F, 6);
    }
};

struct Tally {
    std::size_t literals = 0;
    std::size_t matches = 0;
};

// Greedy LZSS by hash chains of three bytes, over the last WINDOW bytes.
Bytes encode(const Bytes& in, Tally& tally)
{
    constexpr int HASH_BITS = 15;
    constexpr int CHAIN_LIMIT = 128;
    // Positions, -1 for none.
    std::vector<std::int64_t> head(1 << HASH_BITS, -1);
    std::vector<std::int64_t> previous(WINDOW, -1);
    const auto hash_at = [&](std::size_t i) {
        const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 | static_cast<std::uint32_t>(in[i + 1]) << 8 |
                                in[i + 2];
        return static_cast<std::size_t>((v * 2654435761U) >> (32 - HASH_BITS));
    };
    const auto insert = [&](std::size_t i) {
        if (i + MIN_MATCH <= in.size()) {
            const std::size_t h = hash_at(i);
            previous[i % WINDOW] = head[h];
            head[h] = static_cast<std::int64_t>(i);
        }
    };

    Bytes out;
    BitWriter bits(out);
    AdaptiveTree tree;
    const PositionCodes positions;
    std::size_t at = 0;
    while (at < in.size()) {
        std::size_t best_length = 0;
        std::size_t best_distance = 0;
        if (at + MIN_MATCH <= in.size()) {
            const std::size_t most = std::min<std::size_t>(MAX_MATCH, in.size() - at);
            std::int64_t candidate = head[hash_at(at)];
            for (int tries = 0; candidate >= 0 && tries < CHAIN_LIMIT; ++tries) {
                const std::size_t from = static_cast<std::size_t>(candidate);
                const std::size_t distance = at - from;
                if (distance > WINDOW) {
                    break;
                }
                std::size_t length = 0;
                while (length < most && in[from + length] == in[at + length]) {
                    ++length;
                }
                if (length > best_length) {
                    best_length = length;
                    best_distance = distance;
                    if (length == most) {
                        break;
                    }
                }
                const std::int64_t older = previous[from % WINDOW];
                // The slot may since hold a newer position: the chain ends where it stops going back.
                if (older >= candidate) {
                    break;
                }
                candidate = older;
            }
        }
        if (best_length >= MIN_MATCH) {
            tree.encode(256 + best_length - MIN_MATCH, bits);
            positions.put(static_cast<unsigned>(best_distance - 1), bits);
            ++tally.matches;
        } else {
            ++tally.literals;
            best_length = 1;
            tree.encode(in[at], bits);
        }
        for (std::size_t k = 0; k < best_length; ++k) {
            insert(at + k);
        }
        at += best_length;
    }
    bits.finish();
    return out;
}

std::uint16_t crc16(const Bytes& data)
{
    std::uint16_t crc = 0;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

void put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Level 0: its size and checksum, the method, the sizes, an MS-DOS date, the attribute, the
// level, the name and the data's CRC-16.
Bytes level0_header(const std::string& name, std::uint32_t packed, std::uint32_t original, std::uint16_t crc)
{
    // 1996-06-15 12:00:00 as an MS-DOS time stamp, time in the low half.
    constexpr std::uint32_t DOS_TIME_STAMP = (((1996 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11);
    Bytes h{0, 0, '-', 'l', 'h', '1', '-'};
    put32(h, packed);
    put32(h, original);
    put32(h, DOS_TIME_STAMP);
    h.push_back(0x20);  // MS-DOS attribute: archive
    h.push_back(0);     // header level
    h.push_back(static_cast<unsigned char>(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    put16(h, crc);
    h[0] = static_cast<unsigned char>(h.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) {
        sum += h[i];
    }
    h[1] = static_cast<unsigned char>(sum & 0xFF);
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: lh1_encoder INPUT ARCHIVE [NAME]\n";
        return 2;
    }
    const std::string input = argv[1];
    std::string name = argc == 4 ? argv[3] : input.substr(input.find_last_of('/') + 1);
    // The header's size byte holds at most 255 bytes of the 22 fixed ones and the name.
    if (name.empty() || name.size() > 255 - 22) {
        std::cerr << "lh1_encoder: the name must have 1 to " << 255 - 22 << " bytes\n";
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "lh1_encoder: can't read " << input << "\n";
        return 1;
    }
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::cerr << "lh1_encoder: can't read " << input << "\n";
        return 1;
    }
    if (data.size() > 0xFFFFFFFFU) {
        std::cerr << "lh1_encoder: a member of 4 GiB or more does not fit a level-0 header\n";
        return 1;
    }
    Tally tally;
    const Bytes packed = encode(data, tally);
    if (packed.size() > 0xFFFFFFFFU) {
        std::cerr << "lh1_encoder: a member of 4 GiB or more does not fit a level-0 header\n";
        return 1;
    }
    const Bytes header = level0_header(name, static_cast<std::uint32_t>(packed.size()),
                                       static_cast<std::uint32_t>(data.size()), crc16(data));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    out.put('\0');  // the end of the archive
    out.close();
    if (!out) {
        std::cerr << "lh1_encoder: can't write " << argv[2] << "\n";
        return 1;
    }
    std::cout << data.size() << " bytes in " << tally.literals << " literals and " << tally.matches
              << " matches, " << packed.size() << " bytes of -lh1- data, a " << header.size() + packed.size() + 1
              << "-byte archive\n";
    return 0;
}
