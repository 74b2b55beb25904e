#pragma once
// How the process ends once the quit has kept what had to be kept: at once, without the teardown
// of its objects, and without waiting for its open files.
//
// Closing a file on a disk that stopped answering (a FUSE mount whose daemon hangs, a network
// share) waits in the kernel until the disk answers, and no signal ends that wait; so does taking
// down a memory mapping of such a file that holds changes (the catalogue's shared index). A
// process that still holds such files when it ends would go on ending for as long as the disk does
// not answer. So the process hands its open files and its memory to a keeper, a bare task that
// shares both, and ends at once. Once the process is gone, the keeper lets go at once of
// everything that is not a file on a disk (the window-system connection, sockets, pipes: the
// window goes, and no peer waits on a socket of a process that ended), then of the files, each as
// soon as its disk answers, and ends. Directories go last with it, the lock on the state folder
// among them, so no later launch takes the catalogue while the keeper still holds one of its files.
// Nothing is written by the keeper: a file's own changes reach its disk as they would have at the
// end of the process.

namespace tarvo::ProcessEnd {

// Ends the process with `status`, as _Exit does, leaving its open files to the keeper (where the
// keeper cannot be made, the process ends plainly). Any thread may call it.
[[noreturn]] void now(int status);

} // namespace tarvo::ProcessEnd
