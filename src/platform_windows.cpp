// The platform interface on Windows: names in UTF-16 from the command line to the file system
// and the console, and the console's control handler for interruptions.
#include "platform.hpp"
#include "wide_names.hpp"

#include <cstring>
#include <optional>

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

// The volume and the file's id name one file, whatever path or link led to it. The 128-bit id
// is the one that ReFS keeps unique too; a file system that does not give it gives the 64-bit
// file index.
struct FileIdentity {
    ULONGLONG volume = 0;
    FILE_ID_128 file{};

    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && std::memcmp(&file, &other.file, sizeof file) == 0;
    }
};

std::optional<FileIdentity> identity_of(HANDLE file)
{
    FileIdentity identity;
    FILE_ID_INFO id_information{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id_information, sizeof id_information)) {
        identity.volume = id_information.VolumeSerialNumber;
        identity.file = id_information.FileId;
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return std::nullopt;
    }
    const ULONGLONG index = (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    identity.volume = information.dwVolumeSerialNumber;
    std::memcpy(identity.file.Identifier, &index, sizeof index);
    return identity;
}

// as_itself: the name's own file, a link rather than what it leads to.
std::optional<FileIdentity> identity_of(const std::wstring& name, bool as_itself)
{
    // No access asked and everything shared, so that a file open elsewhere is identified too;
    // backup semantics let a directory open.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (as_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> identity = identity_of(file);
    CloseHandle(file);
    return identity;
}

// A file on a disk, neither a directory nor a link, that the name leads to as itself.
bool is_removable(HANDLE file, const std::wstring& name)
{
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD not_regular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & not_regular) != 0) {
        return false;
    }
    const std::optional<FileIdentity> opened = identity_of(file);
    return opened && opened == identity_of(name, true);
}

// Through the handle itself, so no name is looked up: a file marked goes when its last handle
// closes, whatever name it has by then. The mark can be taken back while the handle is open.
void mark_for_deletion(HANDLE file, bool deleted = true)
{
    FILE_DISPOSITION_INFO disposition{deleted};
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// The console's control handler runs on a thread of its own, at any moment. The lock keeps it
// from using the output's handle while open_output publishes it or close_output releases it; it
// is never held across the open itself, which may wait as long as a slow share does.
SRWLOCK output_lock = SRWLOCK_INIT;
enum class OutputState { NOT_OPEN, OPENING, INTERRUPTED_WHILE_OPENING, OPEN };
OutputState output_state = OutputState::NOT_OPEN;
HANDLE opening_thread = nullptr;
HANDLE output_handle = INVALID_HANDLE_VALUE;
bool output_removable = false;

BOOL WINAPI remove_output_on_interruption(DWORD event)
{
    AcquireSRWLockExclusive(&output_lock);
    const OutputState state = output_state;
    if (state == OutputState::OPENING) {
        output_state = OutputState::INTERRUPTED_WHILE_OPENING;
    } else if (state == OutputState::OPEN && output_removable) {
        mark_for_deletion(output_handle);
    }
    ReleaseSRWLockExclusive(&output_lock);
    if (state == OutputState::OPENING) {
        // open_output ends the process the moment its open returns, which this hastens.
        CancelSynchronousIo(opening_thread);
        Sleep(INFINITE);
    }
    // Ctrl-C and Ctrl-Break end the process with the status Windows gives them; for a closed
    // console the system ends it once the handler returns.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

// The stream over a newly opened output, or none; the handle is closed then.
std::FILE* stream_of(HANDLE file)
{
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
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
    return ProgramArguments(std::move(texts));
}

std::FILE* open_input(const std::string& name) { return _wfopen(wide_name(name).c_str(), L"rb"); }

std::FILE* open_output(const std::string& name)
{
    if (opening_thread == nullptr) {
        opening_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    }
    SetConsoleCtrlHandler(remove_output_on_interruption, TRUE);
    AcquireSRWLockExclusive(&output_lock);
    output_state = OutputState::OPENING;
    ReleaseSRWLockExclusive(&output_lock);

    const std::wstring wide = wide_name(name);
    // DELETE access, so that a partial output can be removed through this very handle; shared
    // for deletion, so that the removal does not wait for the copy's writes.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool removable = file != INVALID_HANDLE_VALUE && is_removable(file, wide);
    std::FILE* output = nullptr;
    if (file != INVALID_HANDLE_VALUE) {
        if (removable) {
            // Until it is published: an interruption meanwhile, or no stream, takes it away
            // with its last handle.
            mark_for_deletion(file);
        }
        output = stream_of(file);
    }

    AcquireSRWLockExclusive(&output_lock);
    const bool interrupted = output_state == OutputState::INTERRUPTED_WHILE_OPENING;
    if (output != nullptr && !interrupted) {
        if (removable) {
            mark_for_deletion(file, false);
        }
        output_state = OutputState::OPEN;
        output_handle = file;
        output_removable = removable;
    } else {
        output_state = OutputState::NOT_OPEN;
    }
    ReleaseSRWLockExclusive(&output_lock);
    if (interrupted) {
        ExitProcess(STATUS_CONTROL_C_EXIT);  // the output marked for deletion goes with the process
    }
    return output;
}

bool close_output(std::FILE* output, bool keep)
{
    AcquireSRWLockExclusive(&output_lock);
    if (!keep && output_removable) {
        mark_for_deletion(output_handle);
    }
    // The stream is unbuffered, so the close writes nothing, and Windows reports no failure of
    // the file system at the close of a handle.
    const bool closed = std::fclose(output) == 0;
    output_state = OutputState::NOT_OPEN;
    ReleaseSRWLockExclusive(&output_lock);
    return keep && closed;
}

bool same_file(std::FILE* input, const std::string& output_name)
{
    const std::optional<FileIdentity> opened =
        identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input))));
    return opened && opened == identity_of(wide_name(output_name), false);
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
