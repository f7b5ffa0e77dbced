#include "platform.hpp"

#include <filesystem>
#include <system_error>

namespace {

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

ProgramArguments arguments_of(std::vector<std::string> texts)
{
    ProgramArguments arguments{std::move(texts), {}};
    for (const std::string& text : arguments.texts) {
        arguments.pointers.push_back(text.c_str());
    }
    arguments.pointers.push_back(nullptr);
    return arguments;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code_point = text[i];
        if (is_high_surrogate(code_point) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, code_point);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text)
{
    // By the sequence's length in bytes: the bits its lead byte holds, the least it may encode.
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr char32_t SMALLEST_OF_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80            ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0E ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        char32_t code_point = lead & LEAD_BITS[length];
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(text[i + k]);
            valid = (continuation & 0xC0) == 0x80;
            code_point = (code_point << 6) | (continuation & 0x3F);
        }
        // A byte that starts no well-formed sequence stands for itself as U+FFFD; names that
        // utf8_from_utf16 made never hold one.
        if (!valid || code_point < SMALLEST_OF_LENGTH[length] || code_point > 0x10FFFF) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (code_point >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code_point);
        }
        i += length;
    }
    return out;
}

#ifdef _WIN32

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

std::filesystem::path path_of(const std::string& name) { return wide_name(name); }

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

void release_output(bool stays)
{
    AcquireSRWLockExclusive(&output_lock);
    if (!stays) {
        remove_regular_file(open_output_name);
    }
    output_open = false;
    ReleaseSRWLockExclusive(&output_lock);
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

#else

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::filesystem::path path_of(const std::string& name) { return name; }

// Only lstat and unlink, both safe in a signal handler.
void remove_regular_file(const char* name)
{
    struct stat status {};
    if (lstat(name, &status) == 0 && S_ISREG(status.st_mode)) {
        unlink(name);
    }
}

// What ends a run from outside while it writes: besides Ctrl-C, SIGTERM and a closed terminal,
// standard output a pipe whose reader has gone (SIGPIPE) and a CPU-time limit (SIGXCPU).
constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};

sigset_t interruption_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : INTERRUPTIONS) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// One of them is waiting that the mask the tool started with let through.
bool interruption_pending(const sigset_t& previous_mask)
{
    sigset_t pending;
    sigpending(&pending);
    for (const int signal_number : INTERRUPTIONS) {
        if (sigismember(&pending, signal_number) == 1 && sigismember(&previous_mask, signal_number) == 0) {
            return true;
        }
    }
    return false;
}

volatile std::sig_atomic_t output_open = 0;
const char* volatile open_output_name = nullptr;

void remove_output_and_end(int signal_number)
{
    if (output_open != 0) {
        remove_regular_file(open_output_name);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while the handler runs; delivered, and fatal, the moment it returns.
    raise(signal_number);
}

void release_output(bool stays)
{
    if (!stays) {
        remove_regular_file(open_output_name);
    }
    output_open = 0;
}

}  // namespace

ProgramArguments start_process(int argc, char** argv)
{
    // A write past a file size limit then fails with EFBIG and is reported like any failed
    // write, where SIGXFSZ's default would end the process with a core dump and leave the
    // partial output. The tool starts no other program that could inherit the setting.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open takes the lowest free number, which is this one, the ones below being open.
            if (open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) {
                _exit(1);
            }
        }
    }
    return arguments_of({argv, argv + argc});
}

std::FILE* open_input(const std::string& name) { return std::fopen(name.c_str(), "rb"); }

std::FILE* open_output(const std::string& name)
{
    const sigset_t interruptions = interruption_set();
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &interruptions, &previous_mask);
    for (const int signal_number : INTERRUPTIONS) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {
            struct sigaction handler {};
            handler.sa_handler = remove_output_and_end;
            handler.sa_mask = interruptions;
            sigaction(signal_number, &handler, nullptr);
        }
    }
    // An interruption that has come already ends the process here, before the open could empty
    // an existing output. One that comes while the open runs waits until the output is known
    // to be open, and then removes it.
    if (interruption_pending(previous_mask)) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
    }
    open_output_name = name.c_str();
    std::FILE* output = std::fopen(name.c_str(), "wb");
    output_open = output != nullptr;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    return output;
}

void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

#endif

bool close_output(std::FILE* output, bool keep)
{
    // Some C libraries' fclose does not report that the last buffered bytes failed to go out.
    const bool flushed = std::fflush(output) == 0 && std::ferror(output) == 0;
    const bool closed = std::fclose(output) == 0;
    const bool stays = keep && flushed && closed;
    release_output(stays);
    return stays;
}

bool same_file(const std::string& first_name, const std::string& second_name)
{
    std::error_code error;
    return std::filesystem::equivalent(path_of(first_name), path_of(second_name), error);
}
