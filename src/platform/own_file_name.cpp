// SPDX-License-Identifier: MIT
#include "own_file_name.hpp"

std::string own_file_name(const std::string& target, std::string_view separators, unsigned long long entropy)
{
    const std::size_t last_separator = target.find_last_of(separators);
    const std::size_t base_start = last_separator == std::string::npos ? 0 : last_separator + 1;
    std::string name = target.substr(0, base_start) + "." + target.substr(base_start, 200) + ".";
    // A multiplicative hash spreads entropy that differs in a few low bits over every letter.
    unsigned long long mixed = (entropy + 1) * 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 8; ++i) {
        name += "0123456789abcdefghijklmnopqrstuvwxyz"[(mixed >> 58) % 36];
        mixed = (mixed << 6) ^ (mixed >> 23) ^ (entropy * 0xBF58476D1CE4E5B9ULL);
    }
    return name;
}
