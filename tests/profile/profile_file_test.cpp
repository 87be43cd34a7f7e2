// Loading "XTRB5152.ini" from the current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <algorithm>
#include <iterator>

#include "profile/profile_settings.h"

namespace xtr::profile {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh directory of its own and restores the current
// directory afterwards.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        saved = fs::current_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("xtr-profile-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // The library sees the directory as the OS reports it.
        root = fs::canonical(root);
    }
    void TearDown() override {
        fs::current_path(saved);
        fs::remove_all(root);
    }
    static void Write(const fs::path& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
    }
    fs::path saved, root;
};

TEST_F(ProfileFile, FileReplacesTheBuiltInText) {
    Write(root / "XTRB5152.ini", "[Init]\r\nUnitDpi=1200\r\n[Mine]\r\n");
    fs::current_path(root);
    ProfileSettings s;
    EXPECT_EQ(s.SectionCount(), 2);
    EXPECT_NE(s.FindSection("Mine"), nullptr);
    EXPECT_EQ(s.FindSection("Common"), nullptr) << "no merging with the built-in text";
    EXPECT_EQ(s.UnitDpi(), 1200);
}

TEST_F(ProfileFile, EmptyFileGivesNoSections) {
    Write(root / "XTRB5152.ini", "");
    fs::current_path(root);
    ProfileSettings s;
    EXPECT_EQ(s.SectionCount(), 0);
    EXPECT_FALSE(s.ReadInitSettings());
}

TEST_F(ProfileFile, NoFileMeansBuiltIn) {
    Write(root / "OTHER.ini", "[Init]\r\n");
    fs::current_path(root);
    ProfileSettings s;
    EXPECT_EQ(s.SectionCount(), 49);
    EXPECT_TRUE(s.ReadInitSettings());
}

TEST_F(ProfileFile, DirectoryInsteadOfFileMeansBuiltIn) {
    fs::create_directories(root / "XTRB5152.ini");
    fs::current_path(root);
    ProfileSettings s;
    EXPECT_EQ(s.SectionCount(), 49);
}

// Not a profile: a FIFO (whose open for reading would wait for a writer and
// hang every program that loads the library) and a file larger than any real
// profile are passed over like a directory.
TEST_F(ProfileFile, FifoOrOversizedFileMeansBuiltIn) {
    ASSERT_EQ(::mkfifo((root / "XTRB5152.ini").c_str(), 0600), 0);
    fs::current_path(root);
    {
        ProfileSettings s;
        EXPECT_EQ(s.SectionCount(), 49);
    }
    fs::remove(root / "XTRB5152.ini");
    Write(root / "XTRB5152.ini",
          "[Init]\r\n" + std::string(ProfileSettings::kMaxProfileBytes, '='));
    ProfileSettings s;
    EXPECT_EQ(s.SectionCount(), 49);
}

// A profile someone else planted or may change is not used: only a file of
// the user (or the administrator) that neither its group nor others may
// write. The refusal is said in the library's log.
TEST_F(ProfileFile, ProfileOthersControlIsIgnoredAndLogged) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // (uid_t)-1: the test's own user
        bool used;
    };
    const uid_t self = static_cast<uid_t>(-1);
    const Case cases[] = {
        {"own, 0644", 0644, self, true},
        {"own, 0600", 0600, self, true},
        {"own, writable by everyone", 0666, self, false},
        {"own, writable by the group", 0664, self, false},
        {"another user's", 0644, 65534, false},
    };
    const fs::path log = root / "xtr.log";
    setenv("XTR_LOG", log.c_str(), 1);
    fs::current_path(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root / "XTRB5152.ini");
        fs::remove(log);
        Write(root / "XTRB5152.ini", "[Init]\r\nUnitDpi=1200\r\n[Mine]\r\n");
        ASSERT_EQ(::chmod((root / "XTRB5152.ini").c_str(), c.mode), 0);
        if (c.owner != self && ::chown((root / "XTRB5152.ini").c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            continue;  // only the administrator can give a file away
        }
        ProfileSettings s;
        EXPECT_EQ(s.FindSection("Mine") != nullptr, c.used);
        EXPECT_EQ(s.SectionCount(), c.used ? 2 : 49);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("ignored") != std::string::npos, !c.used) << text;
    }
    unsetenv("XTR_LOG");
}

TEST_F(ProfileFile, PathTooLongForTheBufferMeansNoFile) {
    // A directory whose path plus the file name exceeds the 256-character
    // buffer: its profile file is present but must be treated as absent.
    fs::path deep = root;
    while (deep.string().size() + 1 + std::string(ScanProfile::kProfileFileName).size() + 1 <=
           ScanProfile::kPathBufferSize) {
        deep /= std::string(40, 'd');
    }
    fs::create_directories(deep);
    Write(deep / "XTRB5152.ini", "[Only]\r\n");
    fs::current_path(deep);
    ProfileSettings s;
    EXPECT_EQ(s.FindSection("Only"), nullptr);
    EXPECT_EQ(s.SectionCount(), 49);
}

TEST_F(ProfileFile, PathThatJustFitsIsRead) {
    fs::path dir = root;
    const size_t fixed = 1 + std::string(ScanProfile::kProfileFileName).size() + 1;
    // Pad the directory so that directory + separator + name + NUL is exactly
    // the buffer size.
    const size_t want = ScanProfile::kPathBufferSize - fixed;
    ASSERT_LT(dir.string().size() + 2, want);
    while (dir.string().size() < want) {
        const size_t room = want - dir.string().size() - 1;
        size_t chunk = std::min<size_t>(room, 60);
        if (room - chunk == 1) --chunk;  // never leave a one-character gap (no room for a name)
        dir /= std::string(chunk, 'f');
    }
    ASSERT_EQ(dir.string().size() + fixed, ScanProfile::kPathBufferSize);
    fs::create_directories(dir);
    Write(dir / "XTRB5152.ini", "[Only]\r\n");
    fs::current_path(dir);
    ProfileSettings s;
    EXPECT_NE(s.FindSection("Only"), nullptr);
}

}  // namespace
}  // namespace xtr::profile
