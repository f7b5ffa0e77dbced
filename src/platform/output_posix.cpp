// SPDX-License-Identifier: MIT
// The output's open and the system's part of its life on POSIX systems: Linux, the BSDs, macOS.
#include "platform.hpp"
#include "own_file_name.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Set by the build: whether the system offers files without a name (Linux's O_TMPFILE).
#ifndef LZHSTRIP_UNNAMED_FILES
#define LZHSTRIP_UNNAMED_FILES 0
#endif
// Set by the build: whether the system has Linux's extended attributes.
#ifndef LZHSTRIP_EXTENDED_ATTRIBUTES
#define LZHSTRIP_EXTENDED_ATTRIBUTES 0
#endif
#if LZHSTRIP_EXTENDED_ATTRIBUTES
#include <sys/xattr.h>
#endif
// Set by the build: whether the system has Linux's file flags (chattr).
#ifndef LZHSTRIP_FILE_FLAGS
#define LZHSTRIP_FILE_FLAGS 0
#endif
#if LZHSTRIP_FILE_FLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
// Set by the build: whether the system's statx tells a mount point (Linux 5.8 and later).
#ifndef LZHSTRIP_MOUNT_ROOTS
#define LZHSTRIP_MOUNT_ROOTS 0
#endif

namespace {

// The signals whose default does not end a process, and the two that no handler sees; every
// other one, from 1 to the last real-time signal, ends it, and the tool takes care of its own
// file first: the ones sent to end a run (Ctrl-C, a kill, a closed terminal, a reader gone, a
// limit, the timers and user signals), the system's own (SIGPWR, SIGIO, the real-time signals)
// and those of a crash (SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGSYS, SIGILL, SIGFPE).
bool ends_the_process(int signal_number)
{
    constexpr int NOT_ENDING[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH};
    for (const int spared : NOT_ENDING) {
        if (signal_number == spared) {
            return false;
        }
    }
#ifdef SIGINFO
    if (signal_number == SIGINFO) {  // the BSDs' Ctrl-T, ignored by default
        return false;
    }
#endif
    return true;
}

// The last signal number the system has.
int last_signal() { return SIGRTMAX; }

sigset_t interruption_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number = 1; signal_number <= last_signal(); ++signal_number) {
        if (ends_the_process(signal_number)) {
            sigaddset(&set, signal_number);
        }
    }
    return set;
}

// One of them is waiting that the mask the tool started with let through.
bool interruption_pending(const sigset_t& previous_mask)
{
    sigset_t waiting;
    sigpending(&waiting);
    for (int signal_number = 1; signal_number <= last_signal(); ++signal_number) {
        if (ends_the_process(signal_number) && sigismember(&waiting, signal_number) == 1 &&
            sigismember(&previous_mask, signal_number) == 0) {
            return true;
        }
    }
    return false;
}

// Holds the given signals until it goes, and lets through again what the mask let through before.
class HeldSignals {
public:
    explicit HeldSignals(const sigset_t& held) { sigprocmask(SIG_BLOCK, &held, &previous_); }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the path names one of the process's own descriptors, as /proc/self/fd/N and /dev/fd/N
// do: the number, if its directory is the system's directory of descriptors and the descriptor
// is the file the name leads to.
int descriptor_named(const std::string& path, const struct stat& file)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size() || path.size() - slash > 10 ||
        path.find_first_not_of("0123456789", slash + 1) != std::string::npos) {
        return -1;
    }
    struct stat directory {};
    if (stat(directory_of(path).c_str(), &directory) != 0) {
        return -1;
    }
    bool descriptors = false;
    for (const char* known : {"/proc/self/fd", "/proc/thread-self/fd", "/dev/fd"}) {
        struct stat listing {};
        descriptors = descriptors || (stat(known, &listing) == 0 && same_identity(listing, directory));
    }
    const int number = std::stoi(path.substr(slash + 1));
    struct stat held {};
    return descriptors && fstat(number, &held) == 0 && same_identity(held, file) ? number : -1;
}

// The descriptor that the name reaches through a descriptor link (/dev/stdout, /dev/fd/N), or -1.
// The kernel has followed the name already and found it may; the links are read here only to
// learn which descriptor that was, and the descriptor must be the very file.
int descriptor_reached(const std::string& name, const struct stat& file)
{
    std::string path = name;
    for (int hop = 0; hop <= 40; ++hop) {
        const int number = descriptor_named(path, file);
        if (number >= 0) {
            return number;
        }
        char target[4096];
        const ssize_t size = readlink(path.c_str(), target, sizeof target);
        if (size <= 0 || static_cast<std::size_t>(size) == sizeof target) {
            return -1;
        }
        const std::string link(target, static_cast<std::size_t>(size));
        const std::size_t slash = path.rfind('/');
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return -1;
}

// The name, with its last part's links followed, under which the file the kernel reached
// stands; empty if it stands there no longer.
std::string name_of_reached(const std::string& name, const struct stat& file)
{
    struct stat own {};
    if (lstat(name.c_str(), &own) == 0 && !S_ISLNK(own.st_mode)) {
        return same_identity(own, file) ? name : std::string();
    }
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string path = resolved;
    std::free(resolved);
    return lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode) && same_identity(own, file) ? path : std::string();
}

// A new name for the tool's own file beside the target at each attempt, and from run to run.
std::string new_name_beside(const std::string& target, unsigned attempt)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long entropy = (static_cast<unsigned long long>(now.tv_sec) << 32) ^
                                       static_cast<unsigned long long>(now.tv_nsec) ^
                                       (static_cast<unsigned long long>(getpid()) << 40) ^ (attempt * 7919ULL);
    return own_file_name(target, "/", entropy);
}

// Creates a file of the tool's own under a new name beside the target; never opens one that
// was there.
int create_named_beside(const std::string& target, mode_t mode, std::string& name)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = new_name_beside(target, attempt);
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    return -1;
}

// The path through which an open file without a name gets one.
std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

#if LZHSTRIP_UNNAMED_FILES
// A file without a name in the target's directory, where the file system gives one and the
// system can name it later; -1 otherwise.
int create_unnamed_beside(const std::string& target, mode_t mode)
{
    const int descriptor = ::open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor >= 0 && access(descriptor_path(descriptor).c_str(), F_OK) != 0) {
        close(descriptor);  // no /proc to give it a name through
        return -1;
    }
    return descriptor;
}
#else
int create_unnamed_beside(const std::string&, mode_t) { return -1; }
#endif

#if LZHSTRIP_EXTENDED_ATTRIBUTES
constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// The existing output's access ACL and user attributes, as cp -a carries them, on the new file,
// which has none other: an ACL it took from the directory's default goes, so that the new file is
// never open to a user the existing one was closed to. False when the ACL cannot be carried, or
// the inherited one cannot go.
bool carry_attributes(int descriptor, const std::string& existing)
{
    const ssize_t listed = llistxattr(existing.c_str(), nullptr, 0);
    std::vector<char> names(listed > 0 ? static_cast<std::size_t>(listed) : 0);
    const ssize_t size = listed > 0 ? llistxattr(existing.c_str(), names.data(), names.size()) : listed;
    if (size < 0 && errno != ENOTSUP) {
        return false;
    }
    bool acl_carried = false;
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size); at += std::strlen(&names[at]) + 1) {
        const std::string name = &names[at];
        const bool acl = name == ACCESS_ACL;
        if (!acl && !name.starts_with("user.")) {
            continue;
        }
        std::vector<char> value(65536);
        const ssize_t length = lgetxattr(existing.c_str(), name.c_str(), value.data(), value.size());
        const bool set = length >= 0 && fsetxattr(descriptor, name.c_str(), value.data(), static_cast<std::size_t>(length), 0) == 0;
        if (acl && !set) {
            return false;
        }
        acl_carried = acl_carried || acl;
    }
    return acl_carried || fremovexattr(descriptor, ACCESS_ACL) == 0 || errno == ENODATA || errno == ENOTSUP;
}
#else
bool carry_attributes(int, const std::string&) { return true; }
#endif

#if LZHSTRIP_FILE_FLAGS
// A directory that takes new names but lets none go (chattr +a): no rename can replace a file in
// it, nor take away the tool's own name.
bool append_only(const std::string& directory)
{
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    int flags = 0;
    const bool known = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (descriptor >= 0) {
        close(descriptor);
    }
    return known && (flags & FS_APPEND_FL) != 0;
}
#else
bool append_only(const std::string&) { return false; }
#endif

#if LZHSTRIP_MOUNT_ROOTS
// A file mounted over the name, from the same file system too; a kernel that cannot tell says no.
bool mount_point(const std::string& path)
{
    struct statx status {};
    return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &status) == 0 &&
           (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}
#else
bool mount_point(const std::string&) { return false; }
#endif

// Whether a new file may take the existing, writable output's name, as a rename gives it: not
// where the name is a mount point (a file bind-mounted over it), where the directory lets no
// name go (chattr +a), nor, in a sticky directory, for a file of another user's, which only its
// owner, the directory's or root may replace. A user of cp expects such a file written in place.
bool replaceable(const std::string& target, const struct stat& existing)
{
    struct stat directory {};
    if (stat(directory_of(target).c_str(), &directory) != 0) {
        return true;
    }
    if (directory.st_dev != existing.st_dev || mount_point(target) || append_only(directory_of(target))) {
        return false;
    }
    const uid_t user = geteuid();
    return (directory.st_mode & S_ISVTX) == 0 || user == 0 || existing.st_uid == user || directory.st_uid == user;
}

// The existing output's bits for a new file whose owner or group could not be made the existing
// one's: the users the old bits spoke of are then not the ones the new bits speak to. Where the
// owner is another, the old owner, now one of the group or the others, gets no more than the
// owner's bits gave; where the group is another, the old group's members, now others, get no
// more than the group's bits gave, and the new group no more than the others' did. A set-id bit
// goes with the owner or group it named.
mode_t never_more_open(mode_t bits, const struct stat& existing, const struct stat& created)
{
    const mode_t user = (bits >> 6) & 07;
    const mode_t group = (bits >> 3) & 07;
    const mode_t others = bits & 07;
    mode_t new_group = group;
    mode_t new_others = others;
    if (created.st_uid != existing.st_uid) {
        bits &= ~static_cast<mode_t>(S_ISUID);
        new_group &= user;
        new_others &= user;
    }
    if (created.st_gid != existing.st_gid) {
        bits &= ~static_cast<mode_t>(S_ISGID);
        new_group &= others;
        new_others &= group;
    }
    return (bits & 07700) | (new_group << 3) | new_others;
}

constexpr int RESTART = -2;

// How often the output is settled anew when what the name leads to changed meanwhile: another
// run or a user may move a file at any time, but none moves it on every look.
constexpr int MOST_SETTLINGS = 8;

// A file that an interruption or a failure removes, recorded from its descriptor.
struct Removable {
    const char* name;
    dev_t device;
    ino_t inode;
};

}  // namespace

// How the archive reaches the name, and what an interruption takes away.
struct OutputFile::System {
    enum class File {
        UNNAMED,  // NEW_BESIDE: a file without a name in the output's directory, linked in at the end
        NAMED,    // NEW_BESIDE: a file of the tool's own beside the output, renamed over it at the end
        OUTPUT,   // IN_PLACE, DIRECTLY, DESCRIPTOR: what the name leads to, itself
    };
    OutputWay way = OutputWay::DIRECTLY;
    File file = File::OUTPUT;
    std::string target;    // the name the archive ends up under: the output, its links followed
    std::string new_name;  // NAMED: the tool's own file beside the target
    std::string made;      // the empty file that the kernel made where a link led nowhere, if any
    mode_t mode = 0;       // what the archive's file gets at the end, set-id bits included
    bool set_mode_at_end = false;  // a write by other than root clears set-id bits: set them after

    // The tool's own named file, the output it writes in place, and the empty file made where a
    // link led nowhere; each goes only while its name still leads to it as itself, never
    // through a link: not once another file has been put under the name.
    static constexpr int MOST_REMOVABLE = 2;
    Removable removable[MOST_REMOVABLE] = {};
    volatile std::sig_atomic_t removable_count = 0;

    // Only lstat and unlink, both safe in a signal handler.
    void remove_own_files() const
    {
        for (int i = 0; i < removable_count; ++i) {
            struct stat status {};
            const Removable& own = removable[i];
            if (lstat(own.name, &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == own.device &&
                status.st_ino == own.inode) {
                unlink(own.name);
            }
        }
    }

    // Records a file that an interruption or a failure removes; none for an empty name.
    void record_removable(const std::string& name, int descriptor)
    {
        struct stat status {};
        if (name.empty() || descriptor < 0 || fstat(descriptor, &status) != 0 || removable_count >= MOST_REMOVABLE) {
            return;
        }
        removable[removable_count] = {name.c_str(), status.st_dev, status.st_ino};
        removable_count = removable_count + 1;
    }

    int open_for_archive(const std::string& name, const sigset_t& previous_mask, const sigset_t& interruptions);
    int create_new(const struct stat* existing);
    int make_through_link(const std::string& name);
    int open_not_regular(const std::string& name, const sigset_t& previous_mask, const sigset_t& interruptions);
    int open_in_place();
    bool put_in_place(int held);
    bool close(std::FILE* stream, bool keep);
};

namespace {

// The one live output, for the interruption handler alone.
OutputFile::System* volatile live_output = nullptr;

void remove_own_file_and_end(int signal_number)
{
    if (live_output != nullptr) {
        live_output->remove_own_files();
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while the handler runs; delivered, and fatal, the moment it returns. A fault's
    // signal (SIGSEGV) comes again from the instruction that raised it, now at its default.
    raise(signal_number);
}

void handle_interruptions(const sigset_t& interruptions)
{
    struct sigaction handler {};
    handler.sa_handler = remove_own_file_and_end;
    handler.sa_mask = interruptions;
    for (int signal_number = 1; signal_number <= last_signal(); ++signal_number) {
        // One call a signal where it was not ignored; held meanwhile, none can come between.
        struct sigaction earlier {};
        if (ends_the_process(signal_number) && sigaction(signal_number, &handler, &earlier) == 0 &&
            earlier.sa_handler == SIG_IGN) {
            sigaction(signal_number, &earlier, nullptr);
        }
    }
}

}  // namespace

// The new file that takes the archive, in the target's directory, so on the same file system: one
// without a name where the system gives it. An existing output's permission bits, owner, group,
// access ACL and user attributes pass to it where the tool may set them; its set-id bits once
// the writes are done, which would clear them. None that an append-only directory would keep.
int OutputFile::System::create_new(const struct stat* existing)
{
    // Readable by others only once the existing output's own bits say so.
    const mode_t initial = existing != nullptr ? 0600 : 0666;
    file = File::UNNAMED;
    int descriptor = create_unnamed_beside(target, initial);
    if (descriptor < 0 && existing == nullptr && made.empty() && append_only(directory_of(target))) {
        // A named file of the tool's own could get no other name there: the output is made
        // under its own name, as cp makes it.
        way = OutputWay::IN_PLACE;
        file = File::OUTPUT;
        descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        record_removable(target, descriptor);
        return descriptor;
    }
    if (descriptor < 0) {
        file = File::NAMED;
        descriptor = create_named_beside(target, initial, new_name);
    }
    if (descriptor >= 0 && existing != nullptr) {
        if (fchown(descriptor, existing->st_uid, existing->st_gid) != 0) {
            [[maybe_unused]] const int group_only = fchown(descriptor, static_cast<uid_t>(-1), existing->st_gid);
        }
        if (!carry_attributes(descriptor, target)) {
            if (file == File::NAMED) {
                unlink(new_name.c_str());
            }
            ::close(descriptor);
            errno = EIO;
            return -1;
        }
        struct stat created {};
        mode = fstat(descriptor, &created) == 0 ? never_more_open(existing->st_mode & 07777, *existing, created) : 0600;
        fchmod(descriptor, mode & 0777);
        set_mode_at_end = (mode & 07000) != 0;
    }
    record_removable(new_name, descriptor);
    return descriptor;
}

// A device, a terminal or a FIFO with a reader opens at once, with the interruptions held. Only a
// FIFO without a reader waits, and that wait lets the interruptions through: nothing has been
// made yet that they would have to take care of. When the wait ends, the name may lead to
// something else by then: RESTART, and the output is settled anew.
int OutputFile::System::open_not_regular(const std::string& name, const sigset_t& previous_mask,
                                         const sigset_t& interruptions)
{
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    int descriptor = ::open(name.c_str(), flags | O_NONBLOCK);
    struct stat opened {};
    if (descriptor < 0 && errno == ENXIO) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        descriptor = ::open(name.c_str(), flags);
        const int open_error = errno;
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
        // A signal that the tool ignores can still end the wait early where the system sees it
        // through a handler of its own, as qemu's user-mode emulator does: that is no failure.
        if (descriptor < 0) {
            return open_error == ENOENT || open_error == EINTR ? RESTART : -1;
        }
        struct stat named {};
        if (fstat(descriptor, &opened) != 0 || stat(name.c_str(), &named) != 0 || !same_identity(named, opened)) {
            ::close(descriptor);
            return RESTART;
        }
    }
    if (descriptor < 0) {
        return -1;
    }
    if (fstat(descriptor, &opened) != 0 || S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return S_ISREG(opened.st_mode) ? RESTART : -1;
    }
    // The copy's writes wait for a slow reader instead of failing.
    const int status_flags = fcntl(descriptor, F_GETFL);
    if (status_flags < 0 || fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Where a link leads nowhere, the kernel makes the file it names, as for `cat >`, and refuses
// where it would refuse cat (a link of another user's in a sticky directory): an empty file with
// the mode `cat >` gives it, replaced by the archive at the end, or removed. Should the run end
// where no handler sees it (SIGKILL), what stays is what `cat >` would have left, and no
// later run takes a mode from it that the user never chose. RESTART when the file the open
// reached is not one it made then (a file came there meanwhile, which the open left as it was):
// it is then settled as any existing output.
int OutputFile::System::make_through_link(const std::string& name)
{
    timespec before{};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (descriptor < 0) {
        return errno == EEXIST ? RESTART : -1;
    }
    struct stat status {};
    const bool changed_since = fstat(descriptor, &status) == 0 &&
                               (status.st_ctim.tv_sec > before.tv_sec ||
                                (status.st_ctim.tv_sec == before.tv_sec && status.st_ctim.tv_nsec >= before.tv_nsec));
    if (!changed_since || !S_ISREG(status.st_mode) || status.st_size != 0 || status.st_nlink != 1 ||
        status.st_uid != geteuid()) {
        ::close(descriptor);
        return RESTART;
    }
    made = name_of_reached(name, status);
    if (made.empty()) {
        ::close(descriptor);
        return -1;
    }
    record_removable(made, descriptor);
    return descriptor;
}

int OutputFile::System::open_in_place()
{
    file = File::OUTPUT;
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    record_removable(target, descriptor);
    return descriptor;
}

// Settles where the archive goes and opens it. The kernel follows the name's links, as for any
// program's open, and refuses what it refuses there (a loop, a chain too long, a protected
// link): "Can't open". Returns the descriptor, or -1.
int OutputFile::System::open_for_archive(const std::string& name, const sigset_t& previous_mask,
                                         const sigset_t& interruptions)
{
    for (int settling = 0; settling < MOST_SETTLINGS; ++settling) {
        *this = System{};
        FoundOutput found;
        struct stat existing {};
        found.exists = stat(name.c_str(), &existing) == 0;
        if (!found.exists && errno != ENOENT) {
            return -1;  // EACCES, ELOOP, ENAMETOOLONG: as for cat >
        }
        struct stat link {};
        const bool leads_nowhere = !found.exists && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        const int reached = found.exists ? descriptor_reached(name, existing) : -1;
        found.held_descriptor = reached >= 0;
        found.regular = found.exists && S_ISREG(existing.st_mode);
        if (found.regular && !found.held_descriptor) {
            target = name_of_reached(name, existing);
            struct stat again {};
            if (target.empty() && stat(name.c_str(), &again) == 0 && same_identity(again, existing)) {
                // The name still leads to the file, but no name of it can be read back (a
                // deleted file, a memfd, a path past PATH_MAX): nothing could replace it.
                return -1;
            }
            if (target.empty()) {
                continue;  // moved meanwhile: settled anew
            }
            found.writable = faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
            found.replaceable = replaceable(target, existing);
        }
        way = choose_output_way(found);
        switch (way) {
        case OutputWay::REFUSED:
            return -1;
        case OutputWay::DESCRIPTOR: {
            const int access_mode = fcntl(reached, F_GETFL) & O_ACCMODE;
            return access_mode == O_WRONLY || access_mode == O_RDWR ? fcntl(reached, F_DUPFD_CLOEXEC, 3) : -1;
        }
        case OutputWay::DIRECTLY: {
            const int descriptor = open_not_regular(name, previous_mask, interruptions);
            if (descriptor == RESTART) {
                continue;
            }
            return descriptor;
        }
        case OutputWay::IN_PLACE:
            return open_in_place();
        case OutputWay::NEW_BESIDE:
            break;
        }
        int placeholder = -1;
        if (leads_nowhere) {
            placeholder = make_through_link(name);
            if (placeholder == RESTART) {
                continue;
            }
            if (placeholder < 0) {
                return -1;
            }
            target = made;
        } else if (!found.exists) {
            target = name;
        }
        const int descriptor = create_new(found.exists ? &existing : nullptr);
        if (placeholder >= 0) {
            ::close(placeholder);
        }
        if (descriptor < 0 && in_place_when_refused(found, errno == EACCES || errno == EPERM)) {
            way = OutputWay::IN_PLACE;
            return open_in_place();
        }
        return descriptor;
    }
    *this = System{};
    return -1;  // what the name leads to changed on every look: as good as no output
}

// Puts the finished archive under the target's name, in one step that the name's readers see
// whole. held: the open descriptor of an unnamed file.
bool OutputFile::System::put_in_place(int held)
{
    if (file == File::NAMED) {
        return rename(new_name.c_str(), target.c_str()) == 0;
    }
    if (file != File::UNNAMED) {
        return true;
    }
    const std::string path = descriptor_path(held);
    if (made.empty() && linkat(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (made.empty() && errno != EEXIST) {
        return false;
    }
    // A link cannot replace an existing file: a name of the tool's own first, then renamed over.
    // Every signal is held from the one call to the other, so that only a crash of the system, a
    // power cut or SIGKILL between the two leaves that name.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        new_name = new_name_beside(target, attempt);
        if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, new_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (rename(new_name.c_str(), target.c_str()) == 0) {
                return true;
            }
            unlink(new_name.c_str());
            return false;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool OutputFile::System::close(std::FILE* stream, bool keep)
{
    // A write by other than root clears the set-id bits: they come once the writes are done.
    const bool mode_set = !keep || !set_mode_at_end || fchmod(fileno(stream), mode) == 0;
    // An unnamed file is given its name through an open descriptor, which outlives the stream.
    const int held = file == File::UNNAMED ? dup(fileno(stream)) : -1;
    // What the close reports is the file system's own failure, as a network file system's.
    bool complete = std::fclose(stream) == 0 && keep && mode_set && (file != File::UNNAMED || held >= 0);
    {
        // Every signal that can be held, for the instant in which the archive is put in place.
        sigset_t every_signal;
        sigfillset(&every_signal);
        const HeldSignals held_signals(every_signal);
        complete = complete && put_in_place(held);
        if (!complete) {
            remove_own_files();
        }
        live_output = nullptr;
    }
    if (held >= 0) {
        ::close(held);
    }
    return complete;
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& name)
{
    SystemPointer system(new System());
    const sigset_t interruptions = interruption_set();
    const HeldSignals held(interruptions);
    // An interruption that has come already ends the process here, before anything is made. One
    // that comes while the file is made waits until it is recorded, and then removes it.
    if (interruption_pending(held.previous())) {
        sigprocmask(SIG_SETMASK, &held.previous(), nullptr);
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
    }
    const int descriptor = system->open_for_archive(name, held.previous(), interruptions);
    std::FILE* stream = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (stream == nullptr) {
        system->remove_own_files();
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return nullptr;
    }
    // The copy writes whole chunks straight to the file, and commit relies on a close that has
    // nothing left to write.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    live_output = system.get();
    // Only a file with a name needs taking away: one without a name goes with the process, at
    // the signal's default, and the instant in which it gets its name holds every signal.
    if (system->removable_count > 0) {
        handle_interruptions(interruptions);
    }
    return std::unique_ptr<OutputFile>(new OutputFile(stream, std::move(system)));
}

// The seam through which the shared life (output_file.cpp) reaches this system's.
bool OutputFile::close_system(System& system, std::FILE* stream, bool keep) { return system.close(stream, keep); }

void OutputFile::SystemRelease::operator()(System* system) const { delete system; }

bool same_file(std::FILE* input, const std::string& output_name)
{
    struct stat opened {};
    struct stat named {};
    return fstat(fileno(input), &opened) == 0 && stat(output_name.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}
