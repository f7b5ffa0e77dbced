// SPDX-License-Identifier: MIT
// Runs the ZIP's CRC-32 over SIZE MiB in memory, in pieces of PIECE bytes as the page's decoder
// hands its data over, ROUNDS times, and prints each round's speed in MB/s (10^6 bytes a second)
// and the CRC, which every build must agree on:
//   crc32_speed SIZE PIECE ROUNDS
#include "crc32.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: crc32_speed SIZE PIECE ROUNDS\n", stderr);
        return 2;
    }
    const std::size_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    const std::size_t piece = std::strtoull(argv[2], nullptr, 10);
    const int rounds = std::atoi(argv[3]);
    if (piece == 0) {
        std::fputs("crc32_speed: PIECE must be at least 1\n", stderr);
        return 2;
    }
    std::vector<unsigned char> data(size);
    std::uint32_t state = 1;
    for (unsigned char& byte : data) {
        state = state * 1103515245 + 12345;
        byte = static_cast<unsigned char>(state >> 23);
    }
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t crc = 0;
        for (std::size_t at = 0; at < size; at += piece) {
            crc = zip_crc32(std::span(data).subspan(at, std::min(piece, size - at)), crc);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.1f %08X\n", static_cast<double>(size) / took.count() / 1e6, static_cast<unsigned>(crc));
    }
    return 0;
}
