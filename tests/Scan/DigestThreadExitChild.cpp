// A program that makes one photo identifier (a SHA-1 digest) on a thread of its own and ends
// while that thread is still ending, as a pooled thread does when the application quits: the
// thread's last steps (what it frees of its own as it ends) are held until the process's exit
// handlers have run. It exits 0 when nothing was freed twice or left behind; the sanitizers'
// report and exit status say otherwise.

#include "Scan/Scanner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

constexpr auto deadline = std::chrono::seconds(30);

std::mutex lock;
std::condition_variable changed;
bool digestMade = false;
bool workerDone = false;
bool exitHandlersRan = false;
std::thread worker;
pthread_key_t holdKey;

// Runs as the worker ends, before the thread-stop steps of any library that started after this
// key was made: it waits until the exit handlers registered after main's own have run.
void holdUntilExitHandlersRan(void*)
{
    std::unique_lock guard(lock);
    changed.wait_for(guard, deadline, [] { return exitHandlersRan; });
}

// Registered before any library can register its own, so it runs after all of them.
void releaseWorkerAndWait()
{
    {
        const std::lock_guard guard(lock);
        exitHandlersRan = true;
    }
    changed.notify_all();
    worker.join(); // the thread has ended completely: its own clean-up is over
}

} // namespace

int main()
{
    if (pthread_key_create(&holdKey, holdUntilExitHandlersRan) != 0 || std::atexit(releaseWorkerAndWait) != 0)
        return 3;
    worker = std::thread([] {
        pthread_setspecific(holdKey, &holdKey);
        const QString id = tarvo::Scanner::assetId(QStringLiteral("/Shoot/DSC_0001.dng"));
        {
            const std::lock_guard guard(lock);
            digestMade = id.size() == 40;
            workerDone = true;
        }
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, deadline, [] { return workerDone; }) || !digestMade) {
        std::fputs("no identifier was made\n", stderr);
        return 2;
    }
    return 0;
}
