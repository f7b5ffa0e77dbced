#include "conversion_run.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Every system call pays the file system's fixed cost, so the streams make theirs through
// buffers larger than a block; reads and writes of BLOCK_SIZE stay as they are above them.
constexpr std::size_t STREAM_BUFFER_SIZE = 128 * 1024;

// A hard or symbolic link counts as the same file; an output that does not exist yet is not.
bool same_file(const char* input_name, const char* output_name)
{
    std::error_code error;
    return std::filesystem::equivalent(input_name, output_name, error);
}

// Only a regular file is removed: an output such as /dev/full, or a link, is left as it was.
void remove_partial_output(const char* output_name)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(output_name, error))) {
        std::remove(output_name);
    }
}

}  // namespace

CopyOutcome copy_archive(std::FILE* input, std::FILE* output,
                         std::span<unsigned char, BLOCK_SIZE> block, std::size_t n)
{
    while (n > 0) {
        if (std::fwrite(block.data(), 1, n, output) != n) {
            return CopyOutcome::WRITE_FAILED;
        }
        n = std::fread(block.data(), 1, block.size(), input);
        if (std::ferror(input)) {
            return CopyOutcome::READ_FAILED;
        }
    }
    return CopyOutcome::COPIED;
}

int convert_archive(std::FILE* input, const FileNames& names)
{
    const char* input_name = names.input_name.c_str();
    const char* output_name = names.output_name.c_str();

    std::array<unsigned char, BLOCK_SIZE> block{};
    std::size_t n = std::fread(block.data(), 1, block.size(), input);
    // A directory opens on some systems and fails at its first read: that is no empty file.
    if (std::ferror(input)) {
        std::printf("Can't read %s\n", input_name);
        return 1;
    }
    if (n == 0) {
        return 0;
    }

    const SearchResult start = find_archive_start(block, n);
    if (start.outcome == SearchOutcome::NO_ARCHIVE) {
        std::printf("%s isn't an LHARChive\n", input_name);
        return 1;
    }
    if (start.outcome == SearchOutcome::ARCHIVE_AT_START) {
        std::printf("This file is already an LHARChive\n");
        std::printf("No conversion is nessessary\n");
        return 0;
    }
    std::memmove(block.data(), block.data() + start.offset, n - start.offset);
    n -= start.offset;

    // Opening the output would empty the input before it has been read.
    if (same_file(input_name, output_name)) {
        std::printf("%s and %s are the same file\n", input_name, output_name);
        return 1;
    }
    std::FILE* output = std::fopen(output_name, "wb");
    if (output == nullptr) {
        std::printf("Can't open %s\n", output_name);
        return 1;
    }
    static char output_buffer[STREAM_BUFFER_SIZE];
    std::setvbuf(output, output_buffer, _IOFBF, sizeof output_buffer);
    std::printf("%s --> %s\n", input_name, output_name);

    const CopyOutcome copied = copy_archive(input, output, block, n);
    // The last buffered bytes reach the file only now; some C libraries do not report a failure
    // of that from fclose.
    const bool output_flushed = std::fflush(output) == 0 && std::ferror(output) == 0;
    const bool output_closed = std::fclose(output) == 0 && output_flushed;
    if (copied == CopyOutcome::READ_FAILED) {
        std::printf("Can't read %s\n", input_name);
        remove_partial_output(output_name);
        return 1;
    }
    if (copied == CopyOutcome::WRITE_FAILED || !output_closed) {
        std::printf("Can't write %s\n", output_name);
        remove_partial_output(output_name);
        return 1;
    }
    return 0;
}

int run_conversion(int argc, char** argv)
{
    const std::optional<FileNames> names = parse_command_line(argc, argv);
    if (!names) {
        print_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "lzhstrip");
        return 1;
    }
    std::FILE* input = std::fopen(names->input_name.c_str(), "rb");
    if (input == nullptr) {
        std::printf("Can't open %s\n", names->input_name.c_str());
        return 1;
    }
    static char input_buffer[STREAM_BUFFER_SIZE];
    std::setvbuf(input, input_buffer, _IOFBF, sizeof input_buffer);
    const int status = convert_archive(input, *names);
    std::fclose(input);
    return status;
}
