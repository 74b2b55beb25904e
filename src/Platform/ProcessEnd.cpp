#include "Platform/ProcessEnd.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#ifdef __linux__
#include <csignal>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#endif

namespace tarvo::ProcessEnd {

#ifdef __linux__
namespace {

constexpr std::size_t keeperStackBytes = 64 * 1024;

// What the keeper is given; static, so that it outlives the frame that made the keeper.
struct Keeper {
    int process = -1; // a pidfd of the process: readable once every thread of it has ended
    int highestDescriptor = -1;
};
Keeper keeper;

// The highest file descriptor open now; what other threads open meanwhile goes at the keeper's end.
int highestOpenDescriptor()
{
    int highest = 2;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            int number = 0;
            bool digits = entry->d_name[0] != '\0';
            for (const char* c = entry->d_name; *c != '\0'; ++c) {
                digits = digits && *c >= '0' && *c <= '9';
                number = number * 10 + (*c - '0');
            }
            if (digits && number > highest)
                highest = number;
        }
        ::closedir(folder);
    }
    return highest;
}

// The type of what `descriptor` refers to (S_IFREG, S_IFDIR, S_IFSOCK …), or 0 when it is not
// open. Asks nothing of a file's disk: the type comes from what the kernel already knows.
__attribute__((no_sanitize("address", "undefined"))) unsigned typeOf(int descriptor)
{
    struct statx status {};
    if (::syscall(SYS_statx, descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &status) != 0)
        return 0;
    return status.stx_mode & S_IFMT;
}

// The keeper's whole life. It shares the process's memory and file table but runs on a stack of its
// own, with every signal blocked, while the process's threads may still run (until the process
// has ended) or are gone (after): it only makes system calls, through syscall(), and touches no
// state of the process but `keeper`.
__attribute__((no_sanitize("address", "undefined"))) int keep(void*)
{
    ::syscall(SYS_prctl, PR_SET_NAME, "tarvo-closing", 0, 0, 0);
    pollfd ended{keeper.process, POLLIN, 0};
    if (::syscall(SYS_ppoll, &ended, 1, nullptr, nullptr, 0) != 1)
        return 0; // the process's end cannot be told: the keeper ends, leaving the files to it
    ::syscall(SYS_close, keeper.process);
    // First what no disk holds up, then the files, then (at the keeper's end) the directories.
    for (int descriptor = 0; descriptor <= keeper.highestDescriptor; ++descriptor)
        if (const unsigned type = typeOf(descriptor); type != 0 && type != S_IFREG && type != S_IFDIR)
            ::syscall(SYS_close, descriptor);
    for (int descriptor = 0; descriptor <= keeper.highestDescriptor; ++descriptor)
        if (typeOf(descriptor) == S_IFREG)
            ::syscall(SYS_close, descriptor);
    return 0;
}

void startKeeper()
{
    keeper.process = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (keeper.process < 0)
        return;
    keeper.highestDescriptor = highestOpenDescriptor();
    void* stack = ::mmap(nullptr, keeperStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return;
    // The keeper starts with the caller's signal mask: every signal stays blocked in it. The
    // caller keeps that mask too, for the moment left before it ends.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    ::clone(keep, static_cast<char*>(stack) + keeperStackBytes, CLONE_VM | CLONE_FILES | SIGCHLD, nullptr);
}

} // namespace
#endif

void now(int status)
{
    // One keeper: a second caller waits for the first to end the process.
    static std::atomic_flag ending;
    if (ending.test_and_set())
        for (;;)
            ::pause();
#ifdef __linux__
    startKeeper();
#endif
    std::_Exit(status);
}

} // namespace tarvo::ProcessEnd
