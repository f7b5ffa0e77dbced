// SPDX-License-Identifier: MIT
#include "conversion_run.hpp"

#include "platform.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// fread, taken up again where a signal cut it short (EINTR). A signal that the tool does not
// ignore ends it, so one that comes back here was ignored, which no kernel lets interrupt a read;
// qemu-user's emulation of one does, as an ignored SIGHUP showed. The input is unbuffered, so what
// fread counts is what the system's reads gave. Fewer bytes than asked only at the input's end or
// on an error, which ferror then tells. (Writes are not taken up so: after a failed write, stdio's
// count of what went out is no ground to write the rest on.)
std::size_t read_input(std::FILE* input, std::span<unsigned char> into)
{
    std::size_t got = 0;
    for (;;) {
        errno = 0;
        got += std::fread(into.data() + got, 1, into.size() - got, input);
        if (got == into.size() || !std::ferror(input) || errno != EINTR) {
            return got;
        }
        std::clearerr(input);
    }
}

}  // namespace

CopyOutcome copy_archive(std::FILE* input, std::FILE* output, std::span<const unsigned char> head)
{
    if (std::fwrite(head.data(), 1, head.size(), output) != head.size()) {
        return CopyOutcome::WRITE_FAILED;
    }
    // The streams are unbuffered: each byte is copied once into this buffer and once out of it,
    // whole pages at a time.
    alignas(4096) static std::array<unsigned char, COPY_CHUNK_SIZE> chunk;
    for (;;) {
        const std::size_t n = read_input(input, chunk);
        if (std::ferror(input)) {
            return CopyOutcome::READ_FAILED;
        }
        if (n == 0) {
            return CopyOutcome::COPIED;
        }
        if (std::fwrite(chunk.data(), 1, n, output) != n) {
            return CopyOutcome::WRITE_FAILED;
        }
    }
}

int convert_archive(std::FILE* input, const FileNames& names)
{
    const std::string& input_name = names.input_name;
    const std::string& output_name = names.output_name;

    std::array<unsigned char, BLOCK_SIZE> block{};
    std::size_t n = read_input(input, block);
    // A directory opens on some systems and fails at its first read: that is no empty file.
    if (std::ferror(input)) {
        print_line("Can't read " + input_name);
        return 1;
    }
    if (n == 0) {
        return 0;
    }

    const SearchResult start = find_archive_start(block, n);
    if (start.outcome == SearchOutcome::NO_ARCHIVE) {
        print_line(input_name + " isn't an LHARChive");
        return 1;
    }
    if (start.outcome == SearchOutcome::ARCHIVE_AT_START) {
        print_line("This file is already an LHARChive");
        print_line("No conversion is nessessary");  // the message's own spelling, which users know
        return 0;
    }
    std::memmove(block.data(), block.data() + start.offset, n - start.offset);
    n -= start.offset;

    // Refused, so that no run ever reads what it writes; both stay as they are.
    if (same_file(input, output_name)) {
        if (names.from_one_name) {
            print_line(input_name + " is both the input and the output; use: " + as_argument(names.invoked_name) +
                       " " + as_argument(input_name) + " " + as_argument(suggested_output_name(input_name)));
        } else {
            print_line(input_name + " and " + output_name + " are the same file; give another output name");
        }
        return 1;
    }
    const std::unique_ptr<OutputFile> output = OutputFile::open(output_name);
    if (!output) {
        print_line("Can't open " + output_name);
        return 1;
    }
    print_line(input_name + " --> " + output_name);

    const CopyOutcome copied = copy_archive(input, output->stream(), std::span(block).first(n));
    if (copied != CopyOutcome::COPIED) {
        output->discard();
    }
    const bool output_complete = copied == CopyOutcome::COPIED && output->commit();
    if (copied == CopyOutcome::READ_FAILED) {
        print_line("Can't read " + input_name);
        return 1;
    }
    if (!output_complete) {
        print_line("Can't write " + output_name);
        return 1;
    }
    return 0;
}

int run_conversion(int argc, const char* const* argv)
{
    const std::optional<FileNames> names = parse_command_line(argc, argv);
    if (!names) {
        print_usage(invoked_name(argc, argv));
        return 1;
    }
    std::FILE* input = open_input(names->input_name);
    if (input == nullptr) {
        print_line("Can't open " + names->input_name);
        return 1;
    }
    std::setvbuf(input, nullptr, _IONBF, 0);
    keep_messages_out_of(input);
    const int status = convert_archive(input, *names);
    std::fclose(input);
    return status;
}
