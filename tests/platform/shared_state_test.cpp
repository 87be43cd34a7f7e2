// SharedState across real processes: zeroed at the first attach (also after
// a crash), shared while processes stay attached, and the busy word excludes
// between processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/paths.h"
#include "platform/shared_block.h"
#include "temp_dir_fixture.h"

namespace xtr::platform {
namespace {

constexpr uint8_t kPattern[16] = {0x11, 0x22, 0x33, 0x44, 1, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 0};

bool IsZero(const SharedState* state) {
    SharedState zero{};
    return std::memcmp(state, &zero, sizeof zero) == 0;
}

// Runs `body` in a forked child that attaches on its own; the child's exit
// code is body's result. The parent gets the pid.
pid_t Spawn(const std::function<int(SharedState*)>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);  // a child stuck on a failed test must not hang the run
        // A fresh attach of this process's own, not the parent's mapping.
        DetachSharedState();
        _exit(body(AttachSharedState()));
    }
    return pid;
}

// Waits for `pid`; its exit code, or 128 + signal.
int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunChild(const std::function<int(SharedState*)>& body) {
    return Reap(Spawn(body));
}

// A pipe used as a one-shot signal between processes.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(pipe(fds), 0); }
    ~Signal() {
        close(fds[0]);
        close(fds[1]);
    }
    void Raise() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    bool Await() const {
        char c;
        return read(fds[0], &c, 1) == 1;
    }
};

class SharedStateTest : public test::TempDirFixture {
protected:
    void SetUp() override {
        TempDirFixture::SetUp();
        DetachSharedState();  // attaches below go to this test's TMPDIR
    }
    void TearDown() override {
        DetachSharedState();
        TempDirFixture::TearDown();
    }
};

TEST_F(SharedStateTest, FirstAttachClearsWhatEarlierProcessesLeft) {
    // A block file left by processes long gone.
    ASSERT_EQ(RunChild([](SharedState* state) {
                  std::memcpy(state, kPattern, sizeof kPattern);
                  return 0;
              }),
              0);
    EXPECT_EQ(RunChild([](SharedState* state) { return IsZero(state) ? 0 : 1; }), 0);

    // Also a file someone filled with garbage while nobody was attached.
    std::ofstream(PrivateDir() + "/SharedState.bin", std::ios::binary | std::ios::trunc)
        << std::string(4096, '\xA5');
    EXPECT_EQ(RunChild([](SharedState* state) { return IsZero(state) ? 0 : 1; }), 0);
}

TEST_F(SharedStateTest, CrashedHolderLeavesNothingBehind) {
    const int crashed = RunChild([](SharedState* state) {
        std::memcpy(state, kPattern, sizeof kPattern);
        AtomicStore(&state->busy, 1);  // dies holding the call lock
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(crashed, 128 + SIGKILL);
    EXPECT_EQ(RunChild([](SharedState* state) { return IsZero(state) ? 0 : 1; }), 0);
}

TEST_F(SharedStateTest, ProcessesAttachedTogetherShareTheBlock) {
    Signal holderReady, readerDone, holderChecked;
    const pid_t holder = Spawn([&](SharedState* state) {
        state->leadEdgeOffset = 0x1234;
        state->lastLamp = 4;
        holderReady.Raise();
        if (!readerDone.Await()) {
            return 2;
        }
        // The second process's write arrives here.
        return state->motorTableFlag == 1 ? 0 : 1;
    });
    ASSERT_TRUE(holderReady.Await());
    EXPECT_EQ(RunChild([](SharedState* state) {
                  const bool seen = state->leadEdgeOffset == 0x1234 && state->lastLamp == 4;
                  state->motorTableFlag = 1;
                  return seen ? 0 : 1;
              }),
              0)
        << "a second process must see the first one's block, not a cleared one";
    readerDone.Raise();
    EXPECT_EQ(Reap(holder), 0);

    // Everybody gone: the next process starts from zeros.
    EXPECT_EQ(RunChild([](SharedState* state) { return IsZero(state) ? 0 : 1; }), 0);
}

TEST_F(SharedStateTest, BusyWordExcludesAcrossProcesses) {
    SharedState* state = AttachSharedState();  // keeps the block alive between the children
    ASSERT_TRUE(IsZero(state));
    constexpr uint32_t kRounds = 20000;
    const auto worker = [](SharedState* shared) {
        int overlaps = 0;
        for (uint32_t i = 0; i < kRounds; ++i) {
            while (AtomicExchange(&shared->busy, 1) != 0) {
                sched_yield();
            }
            // reserved[0] marks "inside"; a second holder would find it set.
            if (shared->reserved[0] != 0) {
                ++overlaps;
            }
            shared->reserved[0] = 1;
            const uint32_t counter = shared->motorTableFlag;
            sched_yield();  // widen the window a lost update needs
            shared->motorTableFlag = counter + 1;
            shared->reserved[0] = 0;
            AtomicStore(&shared->busy, 0);
        }
        return overlaps == 0 ? 0 : 1;
    };
    const pid_t first = Spawn(worker);
    const pid_t second = Spawn(worker);
    EXPECT_EQ(Reap(first), 0);
    EXPECT_EQ(Reap(second), 0);
    EXPECT_EQ(state->motorTableFlag, 2 * kRounds);
    EXPECT_EQ(state->busy, 0u);
}

// A private directory that cannot be used (a file stands in its place): the
// process works alone and says so in the opt-in log, and the call lock
// still keeps its own threads apart.
TEST_F(SharedStateTest, FallbackToAPrivateBlockIsVisible) {
    std::ofstream(PrivateDir()) << "not a directory";
    const std::string log = base_ + "/xtr.log";
    setenv("XTR_LOG", log.c_str(), 1);
    const int rc = RunChild([](SharedState*) {
        if (SharedStateIsShared()) return 1;
        if (!TryLockCall()) return 2;
        const bool again = TryLockCall();
        UnlockCall();
        return again ? 3 : 0;
    });
    unsetenv("XTR_LOG");
    EXPECT_EQ(rc, 0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("works alone"), std::string::npos) << text;
}

// A temporary file system with no block left: the block's page cannot be
// given storage. The process must not die of SIGBUS at its first store into
// the mapping; it works on a private block and says why in the log. Needs a
// mount namespace of its own (root); skipped otherwise.
TEST_F(SharedStateTest, FullFileSystemFallsBackToAPrivateBlock) {
    constexpr int kCannotMount = 77;
    const std::string mountPoint = base_ + "/full";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    const std::string log = base_ + "/xtr.log";
    setenv("XTR_LOG", log.c_str(), 1);
    const int rc = RunChild([&](SharedState*) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("xtr-full", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            return kCannotMount;
        }
        // Every block taken by one file; inodes (directories, empty files)
        // are still to be had.
        const int filler = open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string chunk(4096, 'x');
        while (filler >= 0 && write(filler, chunk.data(), chunk.size()) > 0) {
        }
        if (filler >= 0) close(filler);
        setenv("TMPDIR", mountPoint.c_str(), 1);
        DetachSharedState();
        SharedState* state = AttachSharedState();
        AtomicStore(&state->busy, 1);  // SIGBUS here when the page has no storage
        state->leadEdgeOffset = 7;
        return SharedStateIsShared() ? 1 : 0;
    });
    unsetenv("XTR_LOG");
    if (rc == kCannotMount) GTEST_SKIP() << "no mount namespace for a full tmpfs (needs root)";
    EXPECT_EQ(rc, 0) << "128 + " << SIGBUS << " is SIGBUS";
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("no storage"), std::string::npos) << text;
    EXPECT_NE(text.find("works alone"), std::string::npos) << text;
}

// A process stopped while it attaches holds the attach mutex: the next one
// waits a bounded time and then works alone instead of hanging.
TEST_F(SharedStateTest, AttachWaitForAStuckAttacherIsBounded) {
    ASSERT_FALSE(TempDirectory().empty());
    const int fd = open((PrivateDir() + "/SharedState.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(RunChild([](SharedState* state) { return state != nullptr && !SharedStateIsShared() ? 0 : 1; }), 0);
    close(fd);
    EXPECT_EQ(RunChild([](SharedState*) { return SharedStateIsShared() ? 0 : 1; }), 0);
}

TEST_F(SharedStateTest, AttachIsOncePerProcessAndDetachIsRepeatable) {
    SharedState* first = AttachSharedState();
    EXPECT_EQ(AttachSharedState(), first);
    DetachSharedState();
    DetachSharedState();
    EXPECT_TRUE(IsZero(AttachSharedState()));
}

TEST_F(SharedStateTest, FallsBackToAPrivateBlockWithoutATempDirectory) {
    setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
    SharedState* state = AttachSharedState();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(IsZero(state));
    EXPECT_EQ(AtomicExchange(&state->busy, 1), 0u);
    EXPECT_EQ(AtomicExchange(&state->busy, 1), 1u);
    AtomicStore(&state->busy, 0);
    EXPECT_EQ(state->busy, 0u);
}

}  // namespace
}  // namespace xtr::platform
