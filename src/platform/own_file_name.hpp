// SPDX-License-Identifier: MIT
#pragma once

// The name of the file the tool copies into before the archive is put under the output's name:
// beside the output, so on its file system, and saying whose it is.

#include <string>
#include <string_view>

// ".NAME." and eight lower-case letters or digits taken from entropy, in target's directory;
// separators are the characters that end a directory in target. NAME is at most 200 bytes of
// the target's own name, so that the result fits in a directory entry whatever the target's
// length.
std::string own_file_name(const std::string& target, std::string_view separators, unsigned long long entropy);
