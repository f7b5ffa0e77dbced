// Writes the bundled example, examples/hello.sfx: an extractor-like stub with a small LZH
// archive behind it.
#include "lzh_fixture.hpp"

#include <cstdio>

using namespace lzh_fixture;

// Takes exactly one argument, the path to write. The exit code is 1 on wrong usage or a failed
// write, and 0 only once the file has been closed.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::printf("usage: %s OUTPUT\n", argv[0]);
        return 1;
    }
    const Bytes example = concat({
        stub(4096),
        archive({
            {"README.TXT", bytes_of("This archive was stored behind a self-extracting stub.\r\n"
                                    "lzhstrip took the stub away; any LZH reader opens what is left.\r\n"), 0},
            {"HELLO.TXT", bytes_of("Hello, world!\r\n"), 1},
        }),
    });
    std::FILE* out = std::fopen(argv[1], "wb");
    // The tests run left to right, so fwrite never gets a null stream; fclose counts too, as
    // buffered bytes may be written only there.
    if (out == nullptr || std::fwrite(example.data(), 1, example.size(), out) != example.size() ||
        std::fclose(out) != 0) {
        std::printf("Can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
