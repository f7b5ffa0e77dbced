// SPDX-License-Identifier: MIT
// The platform interface on Windows: names in UTF-16 from the command line to the file system
// and the console.
#include "platform.hpp"
#include "wide_names.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

ProgramArguments start_process(int, char**)
{
    std::vector<std::string> texts;
    int count = 0;
    // Only a lack of memory makes this fail; then the run sees no argument and shows the usage.
    if (wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) {
            const std::wstring argument = wide_argv[i];
            texts.push_back(utf8_from_utf16(std::u16string(argument.begin(), argument.end())));
        }
        LocalFree(wide_argv);
    }
    return ProgramArguments(std::move(texts));
}

std::FILE* open_input(const std::string& name) { return _wfopen(wide_name(name).c_str(), L"rb"); }

namespace {

// Where the messages go: standard output, or standard error where that is the input.
DWORD messages_handle = STD_OUTPUT_HANDLE;
std::FILE* messages = stdout;

}  // namespace

void keep_messages_out_of(std::FILE* input)
{
    BY_HANDLE_FILE_INFORMATION read_from{};
    BY_HANDLE_FILE_INFORMATION printed_to{};
    const auto input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (GetFileInformationByHandle(input_handle, &read_from) &&
        GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &printed_to) &&
        read_from.dwVolumeSerialNumber == printed_to.dwVolumeSerialNumber &&
        read_from.nFileIndexHigh == printed_to.nFileIndexHigh && read_from.nFileIndexLow == printed_to.nFileIndexLow) {
        messages_handle = STD_ERROR_HANDLE;
        messages = stderr;
    }
}

void print_line(std::string_view line)
{
    const std::wstring wide = wide_name(line);
    const HANDLE standard_output = GetStdHandle(messages_handle);
    DWORD console_mode = 0;
    if (GetConsoleMode(standard_output, &console_mode)) {
        const std::wstring wide_line = wide + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(standard_output, wide_line.data(), static_cast<DWORD>(wide_line.size()), &written, nullptr);
        return;
    }
    // UTF-8 proper: an unpaired surrogate, which it cannot carry, goes out as U+FFFD. The text
    // stream turns the line feed into CR LF.
    const int wide_size = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), size, nullptr, nullptr);
    utf8 += '\n';
    std::fwrite(utf8.data(), 1, utf8.size(), messages);
    std::fflush(messages);
}
