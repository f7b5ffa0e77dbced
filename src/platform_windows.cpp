// The platform interface on Windows: names in UTF-16 from the command line to the file system
// and the console, and the console's control handler for interruptions.
#include "platform.hpp"
#include "own_file_name.hpp"
#include "wide_names.hpp"

#include <cstring>
#include <optional>
#include <vector>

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
// closes, whatever name it has by then. The mark can be taken back while a handle is open.
bool set_deletion_disposition(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{deleted};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}
bool mark_for_deletion(HANDLE file) { return set_deletion_disposition(file, true); }
bool take_back_deletion_mark(HANDLE file) { return set_deletion_disposition(file, false); }

// Renames the open file over target, in one step.
bool rename_over(HANDLE file, const std::wstring& target)
{
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, target.data(), name_bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// How the archive reaches the output's name.
enum class OutputWay {
    NEW_NAMED,    // a file of the tool's own beside the output, marked for deletion until renamed over it
    IN_PLACE,     // the existing output itself, emptied: its directory takes no new file
    NOT_REGULAR,  // a device such as NUL or a console, written directly and never removed
};

// The console's control handler runs on a thread of its own, at any moment. The lock keeps it
// from ending the process while open_output makes the new file and marks it, or while
// close_output puts the archive in place. It is never held across the open itself, which may
// wait as long as a slow share does: an interruption then cancels that open, and only that.
SRWLOCK output_lock = SRWLOCK_INIT;
enum class OutputState { NOT_OPEN, CREATING, SETTLING, INTERRUPTED_WHILE_OPENING, OPEN };
OutputState output_state = OutputState::NOT_OPEN;
HANDLE opening_thread = nullptr;
OutputWay output_way = OutputWay::NOT_REGULAR;
HANDLE output_handle = INVALID_HANDLE_VALUE;
bool output_removable = false;  // IN_PLACE: a file on a disk that the name leads to as itself
std::wstring output_target;     // NEW_NAMED: the name the archive is put under

void set_state(OutputState state)
{
    AcquireSRWLockExclusive(&output_lock);
    output_state = state;
    ReleaseSRWLockExclusive(&output_lock);
}

BOOL WINAPI remove_output_on_interruption(DWORD event)
{
    AcquireSRWLockExclusive(&output_lock);
    const OutputState state = output_state;
    if (state == OutputState::CREATING || state == OutputState::SETTLING) {
        output_state = OutputState::INTERRUPTED_WHILE_OPENING;
        if (state == OutputState::CREATING && opening_thread != nullptr) {
            // A slow share gives up the open, which is all the opening thread is doing now.
            CancelSynchronousIo(opening_thread);
        }
    } else if (state == OutputState::OPEN && output_way == OutputWay::IN_PLACE && output_removable) {
        mark_for_deletion(output_handle);
    }
    ReleaseSRWLockExclusive(&output_lock);
    if (state == OutputState::CREATING || state == OutputState::SETTLING ||
        state == OutputState::INTERRUPTED_WHILE_OPENING) {
        // open_output ends the process once the file it made is marked, or none was made.
        Sleep(INFINITE);
    }
    // Ctrl-C and Ctrl-Break end the process with the status Windows gives them, and the tool's
    // own file, marked for deletion, goes with its handle; for a closed console the system ends
    // the process once the handler returns.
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

std::wstring full_path(const std::wstring& name)
{
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring path(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetFullPathNameW(name.c_str(), size, path.data(), nullptr);
    path.resize(length < size ? length : 0);
    return path.empty() ? name : path;
}

// The path of the file the handle is open on, its links followed.
std::wstring final_path(HANDLE file, const std::wstring& name)
{
    const DWORD size = GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
    std::wstring path(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetFinalPathNameByHandleW(file, path.data(), size, VOLUME_NAME_DOS);
    path.resize(length < size ? length : 0);
    return path.empty() ? full_path(name) : path;
}

// Creates the tool's own file beside the target, never one that was there.
HANDLE create_beside(const std::wstring& target)
{
    const std::string utf8_target = utf8_from_utf16(std::u16string(target.begin(), target.end()));
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const unsigned long long entropy = (GetTickCount64() << 24) ^ (ULONGLONG{GetCurrentProcessId()} << 44) ^
                                           (attempt * 7919ULL);
        const std::wstring name = wide_name(own_file_name(utf8_target, "\\/", entropy));
        // DELETE access, so that it can be marked for deletion and renamed through this handle.
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Settles where the archive goes and opens it, while interruptions wait or cancel the open.
HANDLE open_for_archive(const std::wstring& wide)
{
    // No access asked and everything shared, so that a file open elsewhere is looked at too.
    const HANDLE existing = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE && GetFileType(existing) != FILE_TYPE_DISK) {
        CloseHandle(existing);
        output_way = OutputWay::NOT_REGULAR;
        return CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    output_target = existing != INVALID_HANDLE_VALUE ? final_path(existing, wide) : full_path(wide);
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        // The tool replaces only an output that it could write: a read-only one, or a
        // directory, is refused.
        const HANDLE writable = CreateFileW(output_target.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (writable == INVALID_HANDLE_VALUE) {
            return INVALID_HANDLE_VALUE;
        }
        CloseHandle(writable);
    }
    output_way = OutputWay::NEW_NAMED;
    const HANDLE file = create_beside(output_target);
    // Only a directory that refuses a new file, with an output in it that may be written, has the
    // output written in place; a full disk or any other failure is no reason to.
    if (file != INVALID_HANDLE_VALUE || existing == INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
        return file;
    }
    // Shared for deletion, so that a removal does not wait for the copy's writes.
    output_way = OutputWay::IN_PLACE;
    return CreateFileW(output_target.c_str(), GENERIC_WRITE | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // Without a handler, an interruption ends the process at once: the tool's own file, marked
    // for deletion from the start, goes all the same, and only an output written in place stays.
    if (opening_thread == nullptr) {
        opening_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
        SetConsoleCtrlHandler(remove_output_on_interruption, TRUE);
    }
    set_state(OutputState::CREATING);
    const HANDLE file = open_for_archive(wide_name(name));
    set_state(OutputState::SETTLING);

    std::FILE* output = nullptr;
    bool removable = false;
    if (file != INVALID_HANDLE_VALUE) {
        // The tool's own file, and an output written in place until it is published: an
        // interruption meanwhile, or no stream, takes it away with its last handle.
        removable = output_way == OutputWay::NEW_NAMED ||
                    (output_way == OutputWay::IN_PLACE && is_removable(file, output_target));
        const bool marked = !removable || mark_for_deletion(file);
        output = marked ? stream_of(file) : nullptr;
        if (!marked) {
            CloseHandle(file);
        }
    }

    AcquireSRWLockExclusive(&output_lock);
    const bool interrupted = output_state == OutputState::INTERRUPTED_WHILE_OPENING;
    // Written in place, the output keeps its name unless the copy fails.
    if (output != nullptr && !interrupted && output_way == OutputWay::IN_PLACE && removable &&
        !take_back_deletion_mark(file)) {
        std::fclose(output);
        output = nullptr;
    }
    if (output != nullptr && !interrupted) {
        output_state = OutputState::OPEN;
        output_handle = file;
        output_removable = removable;
        // The copy writes whole chunks straight to the file, and close_output relies on a close
        // that has nothing left to write.
        std::setvbuf(output, nullptr, _IONBF, 0);
    } else {
        output_state = OutputState::NOT_OPEN;
    }
    ReleaseSRWLockExclusive(&output_lock);
    if (interrupted) {
        ExitProcess(STATUS_CONTROL_C_EXIT);  // a file the tool made is marked and goes with the process
    }
    return output;
}

bool close_output(std::FILE* output, bool keep)
{
    AcquireSRWLockExclusive(&output_lock);
    // A handle that outlives the stream: the archive is put in place, or a partial output
    // removed, once the stream's close is known to have succeeded or failed.
    HANDLE held = INVALID_HANDLE_VALUE;
    if ((output_way == OutputWay::NEW_NAMED || output_removable) &&
        !DuplicateHandle(GetCurrentProcess(), output_handle, GetCurrentProcess(), &held, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        held = INVALID_HANDLE_VALUE;
    }
    bool complete = std::fclose(output) == 0 && keep;
    if (output_way == OutputWay::NEW_NAMED) {
        // A mark that cannot be taken back would delete the archive: that is a failed write.
        complete = complete && held != INVALID_HANDLE_VALUE && take_back_deletion_mark(held);
        if (complete && !rename_over(held, output_target)) {
            mark_for_deletion(held);
            complete = false;
        }
    } else if (!complete && held != INVALID_HANDLE_VALUE) {
        mark_for_deletion(held);
    }
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    output_state = OutputState::NOT_OPEN;
    output_removable = false;
    ReleaseSRWLockExclusive(&output_lock);
    return complete;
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
