// Paths: the private temporary directory and its refusals, whole-file reads,
// the current directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/paths.h"
#include "platform/private_directory.h"
#include "temp_dir_fixture.h"

namespace xtr::platform {
namespace {

using TempDirectoryTest = test::TempDirFixture;

// lstat describes a symbolic link itself, not its target. If the call fails, the expectation is
// recorded and the zeroed struct yields mode 0, so the caller compares against a defined value.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST_F(TempDirectoryTest, CreatesAPrivateDirectoryUnderTmpdir) {
    const std::string path = TempDirectory();
    // TempDirectory ends its result with a slash so that a file name can be appended directly,
    // while PrivateDir names the directory without one.
    EXPECT_EQ(path, PrivateDir() + "/");
    const mode_t mode = ModeOf(PrivateDir());
    EXPECT_TRUE(S_ISDIR(mode));
    EXPECT_EQ(mode & 0777, 0700u);
    EXPECT_EQ(TempDirectory(), path) << "an existing directory of ours is used again";
}

TEST_F(TempDirectoryTest, ClosesAnOwnDirectoryThatOthersCouldReach) {
    ASSERT_EQ(mkdir(PrivateDir().c_str(), 0700), 0);
    // mkdir's mode is filtered by the umask, so asking it for 0777 under umask 022 would give
    // 0755. chmod is not filtered and really opens the directory to everyone.
    ASSERT_EQ(chmod(PrivateDir().c_str(), 0777), 0);
    EXPECT_EQ(TempDirectory(), PrivateDir() + "/");
    EXPECT_EQ(ModeOf(PrivateDir()) & 0777, 0700u);
}

TEST_F(TempDirectoryTest, RefusesASymbolicLinkWithoutFollowingIt) {
    const std::string target = base_ + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), PrivateDir().c_str()), 0);
    // An empty string is how TempDirectory reports a refusal. The target starts at 0755, so a mode
    // change made through the link would show up as 0700 in the next check.
    EXPECT_EQ(TempDirectory(), "");
    EXPECT_EQ(ModeOf(target) & 0777, 0755u) << "the link's target must stay untouched";
}

TEST_F(TempDirectoryTest, RefusesSomethingThatIsNotADirectory) {
    std::ofstream(PrivateDir()) << "not a directory";
    EXPECT_EQ(TempDirectory(), "");
}

TEST_F(TempDirectoryTest, RefusesADirectoryOwnedByAnotherUser) {
    ASSERT_EQ(mkdir(PrivateDir().c_str(), 0700), 0);
    // Picks a uid that is sure to differ from the one running the test: 65534 normally, 65533 when
    // the test itself runs as 65534. The gid of -1 in chown leaves the group alone.
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    if (chown(PrivateDir().c_str(), other, static_cast<gid_t>(-1)) == 0) {
        EXPECT_EQ(TempDirectory(), "");
    } else {
        // Without the right to give a directory away, check the same test
        // through the owner that the check expects.
        EXPECT_FALSE(MakePrivateDirectory(PrivateDir(), static_cast<uint32_t>(other)));
        // The same directory passes with the right owner, which shows that the refusal above came
        // from the uid alone and not from its type or mode.
        EXPECT_TRUE(MakePrivateDirectory(PrivateDir(), static_cast<uint32_t>(geteuid())));
    }
}

// Only the last path component may be created; a missing parent makes the call fail instead of
// being built or replaced by /tmp.
TEST_F(TempDirectoryTest, FailsWhenTmpdirDoesNotExist) {
    setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
    EXPECT_EQ(TempDirectory(), "");
}

TEST(PrivateDirectoryPathTest, BuildsThePathFromTmpdir) {
    struct Case {
        const char* base;
        const char* expected;
    };
    // The uid 1000 becomes the suffix of the name. Trailing slashes collapse before the name is
    // joined, and the root directory must still give exactly one slash. A base that is null, empty
    // or relative falls back to /tmp.
    const Case cases[] = {
        {"/var/tmp", "/var/tmp/xtrb5152-1000"},
        {"/var/tmp///", "/var/tmp/xtrb5152-1000"},
        {"/", "/xtrb5152-1000"},
        {nullptr, "/tmp/xtrb5152-1000"},           // TMPDIR unset
        {"", "/tmp/xtrb5152-1000"},                // TMPDIR empty
        {"relative/dir", "/tmp/xtrb5152-1000"},    // never relative to the cwd
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrivateDirectoryPath(c.base, 1000), c.expected) << (c.base ? c.base : "(null)");
    }
}

using ReadWholeFileTest = test::TempDirFixture;

TEST_F(ReadWholeFileTest, ReadsEveryByte) {
    const std::string path = base_ + "/profile.ini";
    // The explicit length carries the embedded NUL, where construction from the pointer alone
    // would stop after 13 characters. It counts 21 characters plus the literal's own terminating
    // NUL, so the file holds two zero bytes.
    const std::string content("[Init]\r\nKey=1\0binary\xff", 22);
    std::ofstream(path, std::ios::binary) << content;
    // The old value proves that the output is replaced, not appended to.
    std::string out = "stale";
    ASSERT_TRUE(ReadWholeFile(path.c_str(), out));
    EXPECT_EQ(out, content);

    // The temporary stream truncates the file and closes it at the end of the statement. An empty
    // file is a success with empty output, so callers must tell it from a failure by the return
    // value.
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(ReadWholeFile(path.c_str(), out));
    EXPECT_EQ(out, "");
}

TEST_F(ReadWholeFileTest, FailsWithoutAReadableFile) {
    std::string out = "stale";
    EXPECT_FALSE(ReadWholeFile((base_ + "/missing.ini").c_str(), out));
    // A failed read clears the output, so a caller that ignores the result does not go on with old
    // data.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(ReadWholeFile(base_.c_str(), out)) << "a directory is not a file";
    EXPECT_FALSE(ReadWholeFile(nullptr, out));
}

// A FIFO named like a profile must not hang the reader (opening one for
// reading waits for a writer); a file over the limit is refused.
TEST_F(ReadWholeFileTest, RefusesAFifoWithoutBlockingAndFilesOverTheLimit) {
    const std::string fifo = base_ + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string out = "stale";
    EXPECT_FALSE(ReadWholeFile(fifo.c_str(), out));
    EXPECT_EQ(out, "");

    const std::string path = base_ + "/big.ini";
    std::ofstream(path, std::ios::binary) << std::string(100, '=');
    // The limit is inclusive: 100 bytes are refused at 99 and accepted at 100.
    EXPECT_FALSE(ReadWholeFile(path.c_str(), out, 99));
    EXPECT_TRUE(ReadWholeFile(path.c_str(), out, 100));
    EXPECT_EQ(out.size(), 100u);
}

using PrivateFileTest = test::TempDirFixture;

// Diagnostic files are created mode 0600 and never through a link planted at
// their name (symbolic or hard): the file the link names stays untouched.
TEST_F(PrivateFileTest, CreatesOwnFilesAndRefusesLinks) {
    const std::string dump = base_ + "/dump.xls";
    // The old text is longer than the new one. Without truncation the file would read
    // "datacontents" after the write below.
    std::ofstream(dump) << "old contents";
    std::FILE* file = CreateOwnFile(dump);
    ASSERT_NE(file, nullptr);
    std::fputs("data", file);
    std::fclose(file);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(dump.c_str(), text));
    EXPECT_EQ(text, "data") << "an existing dump is replaced";
    struct stat info {};
    // The file must not exist yet, so that the mode checked below comes from its creation.
    ASSERT_EQ(stat((base_ + "/fresh.xls").c_str(), &info), -1);
    file = CreateOwnFile(base_ + "/fresh.xls");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(stat((base_ + "/fresh.xls").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string victim = base_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (base_ + "/soft.xls").c_str()), 0);
    // A hard link looks like any regular file, even to lstat; what gives it away is a link count
    // above one. Refusing symbolic links alone would not cover this case.
    ASSERT_EQ(link(victim.c_str(), (base_ + "/hard.xls").c_str()), 0);
    for (const char* name : {"/soft.xls", "/hard.xls"}) {
        EXPECT_EQ(CreateOwnFile(base_ + name), nullptr) << name;
    }
    // Unchanged text shows that neither attempt truncated the file before refusing it.
    ASSERT_TRUE(ReadWholeFile(victim.c_str(), text));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(CreateOwnFile(""), nullptr);
}

TEST_F(PrivateFileTest, LogLinesGoToTheOptInLogOnly) {
    unsetenv("XTR_LOG");
    LogLine("unseen");  // no log asked for: nothing written anywhere
    const std::string log = base_ + "/xtr.log";
    // The variable takes effect although a line was already logged without it, so the setting must
    // not be remembered from the first call.
    setenv("XTR_LOG", log.c_str(), 1);
    LogLine("first");
    LogLine("second");
    unsetenv("XTR_LOG");
    std::string text;
    ASSERT_TRUE(ReadWholeFile(log.c_str(), text));
    EXPECT_NE(text.find("first\n"), std::string::npos);
    EXPECT_NE(text.find("second\n"), std::string::npos);
    EXPECT_EQ(text.find("unseen"), std::string::npos);
}

TEST(CurrentDirectoryTest, MatchesTheProcessDirectoryAndChecksTheBuffer) {
    char expected[4096];
    ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
    char buffer[4096];
    ASSERT_TRUE(CurrentDirectory(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, expected);

    // One byte short: no room for the terminating NUL.
    EXPECT_FALSE(CurrentDirectory(buffer, std::strlen(expected)));
    EXPECT_FALSE(CurrentDirectory(nullptr, 100));
    EXPECT_EQ(PathSeparator(), '/');
}

}  // namespace
}  // namespace xtr::platform
