// The platform interface on Windows: names in UTF-16 from the command line to the file system
// and the console, and the console's control handler for interruptions.
#include "platform.hpp"
#include "wide_names.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace {

std::wstring wide_name(std::string_view name)
{
    const std::u16string utf16 = utf16_from_utf8(name);
    return {utf16.begin(), utf16.end()};
}

void remove_regular_file(const std::wstring& name)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    const DWORD not_regular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & not_regular) == 0) {
        DeleteFileW(name.c_str());
    }
}

// The console's control handler runs on a thread of its own, at any moment: the lock keeps it
// from seeing the output half opened or half released.
SRWLOCK output_lock = SRWLOCK_INIT;
bool output_open = false;
std::wstring open_output_name;

BOOL WINAPI remove_output_on_interruption(DWORD event)
{
    AcquireSRWLockExclusive(&output_lock);
    if (output_open) {
        remove_regular_file(open_output_name);
    }
    ReleaseSRWLockExclusive(&output_lock);
    // Ctrl-C and Ctrl-Break end the process with the status Windows gives them; for a closed
    // console the system ends it once the handler returns.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

// The volume and the file index name one file, whatever path or link led to it.
struct FileIdentity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

bool identify(const std::string& name, FileIdentity& identity)
{
    // No access asked and everything shared, so that a file open elsewhere is identified too;
    // backup semantics let a directory open.
    const HANDLE file = CreateFileW(wide_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return known;
}

}  // namespace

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
    return arguments_of(std::move(texts));
}

std::FILE* open_input(const std::string& name) { return _wfopen(wide_name(name).c_str(), L"rb"); }

std::FILE* open_output(const std::string& name)
{
    SetConsoleCtrlHandler(remove_output_on_interruption, TRUE);
    AcquireSRWLockExclusive(&output_lock);
    open_output_name = wide_name(name);
    // Shared for deletion, so that an interruption can remove it while the copy still writes.
    const HANDLE file = CreateFileW(open_output_name.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    std::FILE* output = nullptr;
    if (file != INVALID_HANDLE_VALUE) {
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (descriptor == -1) {
            CloseHandle(file);
        } else if (output = _fdopen(descriptor, "wb"); output == nullptr) {
            _close(descriptor);
        }
    }
    output_open = output != nullptr;
    ReleaseSRWLockExclusive(&output_lock);
    return output;
}

bool close_output(std::FILE* output, bool keep)
{
    // The C runtime's fclose does not report that the last buffered bytes failed to go out.
    const bool flushed = std::fflush(output) == 0 && std::ferror(output) == 0;
    const bool closed = std::fclose(output) == 0;
    const bool stays = keep && flushed && closed;
    AcquireSRWLockExclusive(&output_lock);
    if (!stays) {
        remove_regular_file(open_output_name);
    }
    output_open = false;
    ReleaseSRWLockExclusive(&output_lock);
    return stays;
}

bool same_file(const std::string& first_name, const std::string& second_name)
{
    FileIdentity first{};
    FileIdentity second{};
    return identify(first_name, first) && identify(second_name, second) && first.volume == second.volume &&
           first.index_high == second.index_high && first.index_low == second.index_low;
}

void print_line(std::string_view line)
{
    const std::wstring wide = wide_name(line);
    const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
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
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}
