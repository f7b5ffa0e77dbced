#pragma once

// How a name is written on a command line that the user may paste into the usual shell of the
// system, so that the shell hands the tool that very name and runs nothing else. The rules
// differ by system: one source a system, shell_argument_posix.cpp or shell_argument_windows.cpp,
// which the build chooses.

#include <string>

std::string shell_argument(const std::string& name);
