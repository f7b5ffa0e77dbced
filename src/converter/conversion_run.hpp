// SPDX-License-Identifier: MIT
#pragma once

#include "archive_search.hpp"
#include "command_line.hpp"

#include <cstddef>
#include <cstdio>
#include <span>

// Past the first block the copy moves this much at a time, in one read and one write each.
inline constexpr std::size_t COPY_CHUNK_SIZE = 1024 * 1024;

enum class CopyOutcome { COPIED, READ_FAILED, WRITE_FAILED };

// Writes head, the first block from the archive's start on, to output, then everything that
// input yields until a read yields nothing. A failing read is told apart from the end of the
// input.
CopyOutcome copy_archive(std::FILE* input, std::FILE* output, std::span<const unsigned char> head);

// Everything after the input is open: finds the archive in its first block and, when it starts
// past the front, writes it to the output. Prints its messages and returns the exit status.
int convert_archive(std::FILE* input, const FileNames& names);

// The whole tool: converts the self-extracting archive that the command line names and
// returns the exit status (0 or 1). Every message goes to standard output.
int run_conversion(int argc, const char* const* argv);
