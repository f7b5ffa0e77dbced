// SPDX-License-Identifier: MIT
// Preloaded into the tool: closing a regular file that is open for writing reports a failure,
// as a network file system does when the last bytes fail to reach the server. The file is
// closed all the same, and every write before the close succeeded.
#include <cerrno>
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

extern "C" int fclose(std::FILE* stream)
{
    using Close = int (*)(std::FILE*);
    static const auto real_fclose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
    const int descriptor = fileno(stream);
    struct stat status {};
    const bool fails = descriptor > 2 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                       (fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_WRONLY;
    const int result = real_fclose(stream);
    if (fails) {
        errno = EIO;
        return EOF;
    }
    return result;
}
