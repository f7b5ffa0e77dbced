// SPDX-License-Identifier: MIT
// Preloaded into the tool: a SIGTERM is raised at the moment the tool renames a file, as a user's
// kill may land then; the rename itself is done as asked.
#include <csignal>
#include <cstdio>

#include <dlfcn.h>

extern "C" int rename(const char* from, const char* to) noexcept
{
    using Rename = int (*)(const char*, const char*);
    static const auto real_rename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    std::raise(SIGTERM);
    return real_rename(from, to);
}
