#pragma once

#include "archive_search.hpp"
#include "command_line.hpp"

#include <cstddef>
#include <cstdio>
#include <span>

enum class CopyOutcome { COPIED, READ_FAILED, WRITE_FAILED };

// Writes the first n bytes of block to output, then every later block that input yields,
// until a read yields nothing. A failing read is told apart from the end of the input.
CopyOutcome copy_archive(std::FILE* input, std::FILE* output,
                         std::span<unsigned char, BLOCK_SIZE> block, std::size_t n);

// Everything after the input is open: finds the archive in its first block and, when it starts
// past the front, writes it to the output. Prints its messages and returns the exit status.
int convert_archive(std::FILE* input, const FileNames& names);

// The whole tool: converts the self-extracting archive that the command line names and
// returns the exit status (0 or 1). Every message goes to standard output.
int run_conversion(int argc, const char* const* argv);
