// The call lock excludes holders in different processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

pid_t SpawnWorker(const std::string& counterPath, int iterations) {
    const std::string count = std::to_string(iterations);
    char* argv[] = {const_cast<char*>(XTR_LOCK_WORKER), const_cast<char*>(counterPath.c_str()),
                    const_cast<char*>(count.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, XTR_LOCK_WORKER, nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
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

}  // namespace
