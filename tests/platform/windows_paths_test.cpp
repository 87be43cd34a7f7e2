// The Windows paths layer: the temporary directory the cache files go to,
// the current directory, whole-file reads that refuse what is not a file on
// disk, and the profile "XTRB5152.ini" read from the current directory.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "profile/profile_settings.h"

namespace xtr::platform {
namespace {

namespace fs = std::filesystem;

// Each test in a fresh directory of its own, which is also the current
// directory while it runs; TMP and the current directory are restored.
class WindowsPaths : public ::testing::Test {
protected:
    void SetUp() override {
        saved = fs::current_path();
        savedTmp = std::getenv("TMP") ? std::getenv("TMP") : "";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / (std::string("paths-") + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
        root = fs::canonical(root);
        fs::current_path(root);
    }
    void TearDown() override {
        SetTmp(savedTmp);
        fs::current_path(saved);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static void SetTmp(const std::string& value) {
        _putenv_s("TMP", value.c_str());
        SetEnvironmentVariableA("TMP", value.c_str());
    }
    static void Write(const fs::path& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
    }
    fs::path saved, root;
    std::string savedTmp;
};

TEST_F(WindowsPaths, TempDirectoryIsTheUsersTempPathWithASeparator) {
    const std::string dir = root.string();
    struct Case {
        std::string tmp;
        std::string expected;
    };
    for (const Case& c : {Case{dir, dir + "\\"}, Case{dir + "\\", dir + "\\"}}) {
        SCOPED_TRACE(c.tmp);
        SetTmp(c.tmp);
        EXPECT_EQ(TempDirectory(), c.expected);
    }
    EXPECT_EQ(PathSeparator(), '\\');
}

TEST_F(WindowsPaths, CurrentDirectoryFitsOrFails) {
    char buffer[MAX_PATH + 1];
    ASSERT_TRUE(CurrentDirectory(buffer, sizeof buffer));
    EXPECT_EQ(fs::path(buffer), root);
    const size_t length = root.string().size();
    EXPECT_TRUE(CurrentDirectory(buffer, length + 1)) << "room for the terminator is enough";
    EXPECT_FALSE(CurrentDirectory(buffer, length)) << "one byte short";
    EXPECT_FALSE(CurrentDirectory(nullptr, sizeof buffer));
    EXPECT_FALSE(CurrentDirectory(buffer, 0));
}

TEST_F(WindowsPaths, ReadWholeFileReadsOnlyFilesOnDisk) {
    Write(root / "data.bin", std::string("ab\0cd", 5));
    fs::create_directories(root / "folder");
    struct Case {
        std::string path;
        size_t limit;
        bool ok;
    };
    const Case cases[] = {
        {(root / "data.bin").string(), static_cast<size_t>(-1), true},
        {(root / "data.bin").string(), 5, true},
        {(root / "data.bin").string(), 4, false},  // larger than the limit
        {(root / "missing.bin").string(), static_cast<size_t>(-1), false},
        {(root / "folder").string(), static_cast<size_t>(-1), false},
        {"NUL", static_cast<size_t>(-1), false},  // a device, not a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out = "stale";
        EXPECT_EQ(ReadWholeFile(c.path.c_str(), out, c.limit), c.ok);
        EXPECT_EQ(out, c.ok ? std::string("ab\0cd", 5) : std::string());
    }
    std::string out;
    EXPECT_FALSE(ReadWholeFile(nullptr, out));
}

TEST_F(WindowsPaths, ReadWholeFileRefusesAPipeWithoutBlocking) {
    const char* name = "\\\\.\\pipe\\xtr-paths-test";
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64,
                                     64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::string out;
    EXPECT_FALSE(ReadWholeFile(name, out));  // the server never writes: a read would hang
    CloseHandle(server);
}

// ---- The profile in the current directory ----

TEST_F(WindowsPaths, ProfileFileInTheCurrentDirectoryReplacesTheBuiltInText) {
    Write(root / "XTRB5152.ini", "[Init]\r\nUnitDpi=1200\r\n[Mine]\r\n");
    profile::ProfileSettings s;
    EXPECT_EQ(s.SectionCount(), 2);
    EXPECT_NE(s.FindSection("Mine"), nullptr);
    EXPECT_EQ(s.FindSection("Common"), nullptr) << "no merging with the built-in text";
    EXPECT_EQ(s.UnitDpi(), 1200);
}

// A profile anybody may write decides nothing: the built-in text is used and
// the reason is given. The file is made writable by everybody through its
// access list (where the file system keeps none, as under some emulators,
// there is nothing to check and the case is skipped).
TEST_F(WindowsPaths, AProfileOthersMayWriteIsRefused) {
    const fs::path file = root / "XTRB5152.ini";
    Write(file, "[Init]\r\nUnitDpi=1200\r\n[Mine]\r\n");
    std::string contents, refused;
    ASSERT_TRUE(ReadOwnFile(file.string().c_str(), contents, 1 << 20, refused)) << refused;
    EXPECT_TRUE(refused.empty());

    EXPLICIT_ACCESSA everybody{};
    char everyone[] = "EVERYONE";
    BuildExplicitAccessWithNameA(&everybody, everyone, GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclA(1, &everybody, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    std::string name = file.string();
    const DWORD set = SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (set != ERROR_SUCCESS) GTEST_SKIP() << "the file system keeps no access list (error " << set << ")";

    EXPECT_FALSE(ReadOwnFile(file.string().c_str(), contents, 1 << 20, refused));
    EXPECT_EQ(refused, "others may write it");
    EXPECT_TRUE(contents.empty());
    profile::ProfileSettings s;
    EXPECT_NE(s.FindSection("Common"), nullptr) << "the built-in text, not the planted file";
    EXPECT_EQ(s.FindSection("Mine"), nullptr);
}

TEST_F(WindowsPaths, WhatIsNotAProfileFileMeansTheBuiltInText) {
    profile::ProfileSettings builtIn;
    ASSERT_GT(builtIn.SectionCount(), 2);
    ASSERT_NE(builtIn.FindSection("Common"), nullptr);

    struct Case {
        const char* name;
        void (*make)(const fs::path& file);
    };
    const Case cases[] = {
        {"no file", [](const fs::path&) {}},
        {"a directory", [](const fs::path& file) { fs::create_directories(file); }},
        {"larger than 1 MiB",
         [](const fs::path& file) {
             Write(file, "[Init]\r\n" + std::string(profile::ScanProfile::kMaxProfileBytes, '='));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root / "XTRB5152.ini";
        std::error_code ignored;
        fs::remove_all(file, ignored);
        c.make(file);
        profile::ProfileSettings s;
        EXPECT_EQ(s.SectionCount(), builtIn.SectionCount());
        EXPECT_NE(s.FindSection("Common"), nullptr);
    }
}

}  // namespace
}  // namespace xtr::platform
