// SPDX-License-Identifier: MIT
#include "conversion_run.hpp"
#include "platform.hpp"

int main(int argc, char** argv)
{
    // Must precede any open: on POSIX it fills closed descriptors 0 to 2.
    const ProgramArguments arguments = start_process(argc, argv);
    return run_conversion(arguments.argc(), arguments.argv());
}
