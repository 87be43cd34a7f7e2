// The call lock excludes holders in different processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "platform/shared_block.h"

extern char** environ;

namespace {

pid_t SpawnWorkerArgs(const char* first, const char* second) {
    char* argv[] = {const_cast<char*>(XTR_LOCK_WORKER), const_cast<char*>(first),
                    const_cast<char*>(second), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, XTR_LOCK_WORKER, nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

pid_t SpawnWorker(const std::string& counterPath, int iterations) {
    const std::string count = std::to_string(iterations);
    return SpawnWorkerArgs(counterPath.c_str(), count.c_str());
}

// Waits for `pid` at most `limitMs` (a watchdog, not a timing assertion:
// a lock that never comes free hangs far longer). -1 when it had to be
// killed, else its wait status.
int ReapWithin(pid_t pid, int limitMs) {
    int status = 0;
    for (int waited = 0; waited < limitMs; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(CallLock, ExcludesTwoProcesses) {
    char dir[] = "/tmp/xtr-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string counterPath = std::string(dir) + "/counter";
    const int fd = open(counterPath.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const long zero = 0;
    ASSERT_EQ(write(fd, &zero, sizeof zero), static_cast<ssize_t>(sizeof zero));
    close(fd);

    constexpr int kIterations = 150;
    const pid_t a = SpawnWorker(counterPath, kIterations);
    const pid_t b = SpawnWorker(counterPath, kIterations);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int statusA = 0, statusB = 0;
    ASSERT_EQ(waitpid(a, &statusA, 0), a);
    ASSERT_EQ(waitpid(b, &statusB, 0), b);
    ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
    ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);

    long total = -1;
    const int rfd = open(counterPath.c_str(), O_RDONLY);
    ASSERT_GE(rfd, 0);
    ASSERT_EQ(read(rfd, &total, sizeof total), static_cast<ssize_t>(sizeof total));
    close(rfd);
    EXPECT_EQ(total, 2L * kIterations);
    unlink(counterPath.c_str());
    rmdir(dir);
}

// A holder killed inside a call while this process stays attached: the next
// call of another process proceeds instead of waiting forever.
TEST(CallLock, HolderKilledInsideACallReleasesIt) {
    // This process attaches and makes a call of its own first, so the shared
    // block stays alive across the holder's death.
    { xtr::api::CallFrame frame(/*lock=*/true, /*copyFlag=*/false); }
    ASSERT_TRUE(xtr::platform::SharedStateIsShared());

    char dir[] = "/tmp/xtr-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string ready = std::string(dir) + "/ready";
    const pid_t holder = SpawnWorkerArgs("hold", ready.c_str());
    ASSERT_GT(holder, 0);
    bool holding = false;
    for (int i = 0; i < 3000 && !holding; ++i) {
        holding = access(ready.c_str(), F_OK) == 0;
        if (!holding) usleep(10000);
    }
    ASSERT_TRUE(holding) << "the holder never took the lock";
    // While it lives, the lock is really held.
    EXPECT_FALSE(xtr::platform::TryLockCall());

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const pid_t next = SpawnWorkerArgs("once", nullptr);
    ASSERT_GT(next, 0);
    const int nextStatus = ReapWithin(next, 20000);
    ASSERT_NE(nextStatus, -1) << "the next call waited for a dead holder";
    EXPECT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0);
    // And this process's own next call too.
    ASSERT_TRUE(xtr::platform::TryLockCall());
    xtr::platform::UnlockCall();

    unlink(ready.c_str());
    rmdir(dir);
}

}  // namespace
