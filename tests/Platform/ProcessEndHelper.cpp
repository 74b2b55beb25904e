// A process that holds what the application holds at its end: a file on a disk, open and mapped
// into its memory with changes, the file's folder open (as the state folder is, for its lock),
// and a pipe to someone who waits for its end (inherited from the test). Given the file, it maps
// it and writes "before" into it, says "ready", waits for a line on standard input (meanwhile the
// disk stops answering), writes " after" into the mapping, and ends through ProcessEnd with
// status 7.

#include "Platform/ProcessEnd.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const int file = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0 || ::ftruncate(file, 4096) != 0)
        return 3;
    void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED)
        return 4;
    const char* slash = std::strrchr(argv[1], '/');
    const std::string folder(argv[1], slash ? static_cast<std::size_t>(slash - argv[1]) : 0);
    if (::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0)
        return 4;
    char* bytes = static_cast<char*>(mapped);
    std::memcpy(bytes, "before", 6);
    std::puts("ready");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 5;
    std::memcpy(bytes + 6, " after", 6);
    tarvo::ProcessEnd::now(7);
}
