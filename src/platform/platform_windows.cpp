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

// A volume's serial number of 0 is one the system could not tell, as Wine gives for a standard
// handle it inherited from a Unix descriptor: then the file's identity alone is compared.
void keep_messages_out_of(std::FILE* input)
{
    FILE_ID_INFO read_from{};
    FILE_ID_INFO printed_to{};
    const auto input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (GetFileInformationByHandleEx(input_handle, FileIdInfo, &read_from, sizeof read_from) &&
        GetFileInformationByHandleEx(GetStdHandle(STD_OUTPUT_HANDLE), FileIdInfo, &printed_to, sizeof printed_to) &&
        std::memcmp(&read_from.FileId, &printed_to.FileId, sizeof read_from.FileId) == 0 &&
        (read_from.VolumeSerialNumber == printed_to.VolumeSerialNumber || read_from.VolumeSerialNumber == 0 ||
         printed_to.VolumeSerialNumber == 0)) {
        messages_handle = STD_ERROR_HANDLE;
        messages = stderr;
    }
}

void print_line(std::string_view line)
{
    const std::wstring wide = wide_name(line);
    const HANDLE printed_to = GetStdHandle(messages_handle);
    DWORD console_mode = 0;
    if (GetConsoleMode(printed_to, &console_mode)) {
        const std::wstring wide_line = wide + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(printed_to, wide_line.data(), static_cast<DWORD>(wide_line.size()), &written, nullptr);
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
