/*
 * Spawns a program and keeps the parent's ends of its three pipes, so a test can feed it, read it
 * by line or to the end, and collect its status. Reads share one helper and give up at a deadline,
 * while write and wait can block without limit. Output that was read but not yet handed out stays
 * in pending_, which readLine and readOutput share.
 */
#pragma once
// A child process with pipes to its standard input, output and error, for the tests that run
// the bridge, the stand-in server and the SDK client.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace quaro::test {

class ChildProcess {
public:
    // Does not throw when a pipe or the spawn fails; pid_ is then -1 and started() returns false.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory = {})
    {
        int input[2], output[2], error[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. A child that inherited the
        // write end of its own input would never see that input end.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
            ::pipe2(error, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
        if (!workingDirectory.empty())
            ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        std::vector<char*> argv;
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of all, so they are taken only once that vector has
        // stopped growing.
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The pid is unspecified after a failed spawn, so it is put back to -1 for the checks
        // elsewhere.
        if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(error[1]);
        // The child's ends are closed in the parent by now; a write end left open here would keep
        // reads from ever reaching the end of output.
        stdin_ = input[1];
        stdout_ = output[0];
        stderr_ = error[0];
    }
    ~ChildProcess()
    {
        closeInput();
        // An empty status_ means the child was not reaped yet, so its pid cannot have been reused
        // and the signal cannot hit another process.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (stdout_ >= 0)
            ::close(stdout_);
        if (stderr_ >= 0)
            ::close(stderr_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool write(std::string_view bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A pipe may take only part of the bytes, so the loop goes on from where the last
            // write stopped.
            const ssize_t put = ::write(stdin_, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    }
    void closeInput()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        // The -1 makes a second call harmless, including the one from the destructor; the old
        // number may belong to another file by then.
        stdin_ = -1;
    }

    // Standard output up to and including the next newline; none at its end or the deadline.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Buffered text is searched before reading more: with "a\nbc" pending, this returns
            // "a" without its newline and leaves "bc". A partial line also stays pending when the
            // call gives up.
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            if (!readSome(stdout_, pending_, deadline))
                return std::nullopt;
        }
    }
    // Everything on standard output until it closes.
    std::string readOutput(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(stdout_, pending_, deadline)) {
        }
        // Includes what earlier readLine calls left over. At the deadline the text so far is
        // returned, with no sign that it is incomplete.
        return std::exchange(pending_, {});
    }
    std::string readError(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(stderr_, text, deadline)) {
        }
        return text;
    }

    // The exit status, or -signal when killed; waits for it.
    int wait()
    {
        if (!status_ && pid_ > 0) {
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            // Kept so that later calls return the same value without another waitpid. Exit code 3
            // gives 3 and SIGKILL gives -9; a child that never started gives -1.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        }
        return status_.value_or(-1);
    }

private:
    static bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Checked before poll, which takes a negative timeout as waiting forever. An
            // interrupted poll comes back here, so the time left is worked out anew.
            if (left.count() <= 0)
                return false;
            pollfd watched{fd, POLLIN, 0};
            const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char buffer[65536];
            // A closed pipe also wakes poll, and the read then returns 0. End, error and deadline
            // all come back as false.
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            into.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

} // namespace quaro::test
