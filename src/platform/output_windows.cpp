// SPDX-License-Identifier: MIT
// The output's open and the system's part of its life on Windows: a file of the tool's own beside
// the output, marked for deletion through its handle until it is renamed over the output, and the
// console's control handler for interruptions.
#include "platform.hpp"
#include "own_file_name.hpp"
#include "wide_names.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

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

// Whether the path's last part fits in a directory entry, which a name too long would find out
// only at the final rename: 255 UTF-16 units on NTFS, ReFS, exFAT and FAT's long names alike.
bool fits_in_directory(const std::wstring& path)
{
    const std::size_t separator = path.find_last_of(L"\\/");
    return path.size() - (separator == std::wstring::npos ? 0 : separator + 1) <= 255;
}

// An indexer or a virus scanner may hold the output for a moment: the rename is tried again a few
// times, as git for Windows tries, before it counts as failed.
bool rename_over_retrying(HANDLE file, const std::wstring& target)
{
    constexpr DWORD WAITS_MS[] = {0, 1, 10, 50, 100, 250, 500};
    for (const DWORD wait : WAITS_MS) {
        Sleep(wait);
        if (rename_over(file, target)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) {
            return false;
        }
    }
    return false;
}

// What the console's control handler sees of the output. It runs on a thread of its own, at any
// moment. The lock keeps it from ending the process while OutputFile::open makes the new file
// and marks it, or while the archive is put in place. It is never held across the open itself,
// which may wait as long as a slow share does: an interruption then cancels that open, and only
// that. Every change is checked: the handler's mark, once set, stays.
enum class HandlerView { NOT_OPEN, CREATING, SETTLING, INTERRUPTED_WHILE_OPENING, OPEN };

bool may_change(HandlerView from, HandlerView to)
{
    switch (to) {
    case HandlerView::CREATING:
        return from == HandlerView::NOT_OPEN;
    case HandlerView::SETTLING:
        return from == HandlerView::CREATING;
    case HandlerView::INTERRUPTED_WHILE_OPENING:
        return from == HandlerView::CREATING || from == HandlerView::SETTLING;
    case HandlerView::OPEN:
        return from == HandlerView::SETTLING;
    case HandlerView::NOT_OPEN:
        return from != HandlerView::INTERRUPTED_WHILE_OPENING;
    }
    return false;
}

SRWLOCK output_lock = SRWLOCK_INIT;
HandlerView handler_view = HandlerView::NOT_OPEN;
HANDLE opening_thread = nullptr;

// Under the lock: changes the view where that change is allowed; false where the handler's mark
// or another state stands in its way.
bool change_view(HandlerView to)
{
    if (!may_change(handler_view, to)) {
        return false;
    }
    handler_view = to;
    return true;
}

bool change_view_locked(HandlerView to)
{
    AcquireSRWLockExclusive(&output_lock);
    const bool changed = change_view(to);
    ReleaseSRWLockExclusive(&output_lock);
    return changed;
}

}  // namespace

struct OutputFile::System {
    OutputWay way = OutputWay::DIRECTLY;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool removable = false;  // IN_PLACE: a file on a disk that the name leads to as itself
    std::wstring target;     // NEW_BESIDE: the name the archive is put under

    HANDLE open_for_archive(const std::wstring& wide);
    bool close(std::FILE* stream, bool keep);
};

namespace {

// The one live output, for the interruption handler alone; read and written under the lock.
OutputFile::System* live_output = nullptr;

BOOL WINAPI remove_output_on_interruption(DWORD event)
{
    AcquireSRWLockExclusive(&output_lock);
    const HandlerView view = handler_view;
    if (change_view(HandlerView::INTERRUPTED_WHILE_OPENING) && view == HandlerView::CREATING &&
        opening_thread != nullptr) {
        // A slow share gives up the open, which is all the opening thread is doing now.
        CancelSynchronousIo(opening_thread);
    } else if (view == HandlerView::OPEN && live_output != nullptr && live_output->way == OutputWay::IN_PLACE &&
               live_output->removable) {
        mark_for_deletion(live_output->handle);
    }
    ReleaseSRWLockExclusive(&output_lock);
    if (view == HandlerView::CREATING || view == HandlerView::SETTLING ||
        view == HandlerView::INTERRUPTED_WHILE_OPENING) {
        // OutputFile::open ends the process once the file it made is marked, or none was made.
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

}  // namespace

// Settles where the archive goes and opens it, while interruptions wait or cancel the open.
HANDLE OutputFile::System::open_for_archive(const std::wstring& wide)
{
    // No access asked and everything shared, so that a file open elsewhere is looked at too.
    const HANDLE existing = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Only a name that leads to no file yet gets one; any other failure (a name too long, no
    // access, a missing directory) is settled before the copy, as "Can't open".
    if (existing == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        way = OutputWay::REFUSED;
        return INVALID_HANDLE_VALUE;
    }
    FoundOutput found;
    found.exists = existing != INVALID_HANDLE_VALUE;
    found.regular = !found.exists || GetFileType(existing) == FILE_TYPE_DISK;
    if (found.exists && found.regular) {
        target = final_path(existing, wide);
        // The tool replaces only an output that it could write: a read-only one, or a
        // directory, is refused.
        const HANDLE writable = CreateFileW(target.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        found.writable = writable != INVALID_HANDLE_VALUE;
        if (found.writable) {
            CloseHandle(writable);
        }
    } else if (!found.exists) {
        target = full_path(wide);
        if (!fits_in_directory(target)) {
            way = OutputWay::REFUSED;
            return INVALID_HANDLE_VALUE;
        }
    }
    if (found.exists) {
        CloseHandle(existing);
    }
    way = choose_output_way(found);
    switch (way) {
    case OutputWay::REFUSED:
    case OutputWay::DESCRIPTOR:
        return INVALID_HANDLE_VALUE;
    case OutputWay::DIRECTLY:
        return CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    case OutputWay::IN_PLACE:
    case OutputWay::NEW_BESIDE:
        break;
    }
    const HANDLE file = way == OutputWay::NEW_BESIDE ? create_beside(target) : INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE || !in_place_when_refused(found, GetLastError() == ERROR_ACCESS_DENIED)) {
        return file;
    }
    // Shared for deletion, so that a removal does not wait for the copy's writes.
    way = OutputWay::IN_PLACE;
    return CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& name)
{
    // Without a handler, an interruption ends the process at once: the tool's own file, marked
    // for deletion from the start, goes all the same, and only an output written in place stays.
    if (opening_thread == nullptr) {
        opening_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
        SetConsoleCtrlHandler(remove_output_on_interruption, TRUE);
    }
    SystemPointer system(new System());
    change_view_locked(HandlerView::CREATING);
    const HANDLE file = system->open_for_archive(wide_name(name));
    // An interruption meanwhile has marked the view, and the mark stays.
    change_view_locked(HandlerView::SETTLING);

    std::FILE* stream = nullptr;
    bool removable = false;
    if (file != INVALID_HANDLE_VALUE) {
        // The tool's own file, and an output written in place until it is published: an
        // interruption meanwhile, or no stream, takes it away with its last handle.
        removable = system->way == OutputWay::NEW_BESIDE ||
                    (system->way == OutputWay::IN_PLACE && is_removable(file, system->target));
        const bool marked = !removable || mark_for_deletion(file);
        stream = marked ? stream_of(file) : nullptr;
        if (!marked) {
            CloseHandle(file);
        }
    }

    AcquireSRWLockExclusive(&output_lock);
    const bool interrupted = handler_view == HandlerView::INTERRUPTED_WHILE_OPENING;
    // Written in place, the output keeps its name unless the copy fails.
    if (stream != nullptr && !interrupted && system->way == OutputWay::IN_PLACE && removable &&
        !take_back_deletion_mark(file)) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (stream != nullptr && change_view(HandlerView::OPEN)) {
        system->handle = file;
        system->removable = removable;
        live_output = system.get();
        // The copy writes whole chunks straight to the file, and commit relies on a close that
        // has nothing left to write.
        std::setvbuf(stream, nullptr, _IONBF, 0);
    } else if (!interrupted) {
        change_view(HandlerView::NOT_OPEN);
    }
    ReleaseSRWLockExclusive(&output_lock);
    if (interrupted) {
        ExitProcess(STATUS_CONTROL_C_EXIT);  // a file the tool made is marked and goes with the process
    }
    if (stream == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(stream, std::move(system)));
}

bool OutputFile::System::close(std::FILE* stream, bool keep)
{
    AcquireSRWLockExclusive(&output_lock);
    // A handle that outlives the stream: the archive is put in place, or a partial output
    // removed, once the stream's close is known to have succeeded or failed.
    HANDLE held = INVALID_HANDLE_VALUE;
    if ((way == OutputWay::NEW_BESIDE || removable) &&
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        held = INVALID_HANDLE_VALUE;
    }
    bool complete = std::fclose(stream) == 0 && keep;
    if (way == OutputWay::NEW_BESIDE) {
        // A mark that cannot be taken back would delete the archive: that is a failed write.
        complete = complete && held != INVALID_HANDLE_VALUE && take_back_deletion_mark(held);
        if (complete && !rename_over_retrying(held, target)) {
            mark_for_deletion(held);
            complete = false;
        }
        if (!complete && held != INVALID_HANDLE_VALUE) {
            mark_for_deletion(held);
        }
    } else if (!complete && held != INVALID_HANDLE_VALUE) {
        mark_for_deletion(held);
    }
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    change_view(HandlerView::NOT_OPEN);
    live_output = nullptr;
    removable = false;
    ReleaseSRWLockExclusive(&output_lock);
    return complete;
}

// The seam through which the shared life (output_file.cpp) reaches this system's.
bool OutputFile::close_system(System& system, std::FILE* stream, bool keep) { return system.close(stream, keep); }

void OutputFile::SystemRelease::operator()(System* system) const { delete system; }

bool same_file(std::FILE* input, const std::string& output_name)
{
    const std::optional<FileIdentity> opened =
        identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input))));
    return opened && opened == identity_of(wide_name(output_name), false);
}
