// A fixture that points TMPDIR at a fresh directory of the test's own and
// removes it afterwards.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace xtr::test {

class TempDirFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) {
            savedTmpdir_ = old;
        }
        std::string pattern = std::filesystem::temp_directory_path().string() + "/xtr-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        setenv("TMPDIR", base_.c_str(), 1);
    }

    void TearDown() override {
        if (savedTmpdir_) {
            setenv("TMPDIR", savedTmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    // "$TMPDIR/xtrb5152-<uid>" without the trailing separator.
    std::string PrivateDir() const { return base_ + "/xtrb5152-" + std::to_string(geteuid()); }

    std::string base_;

private:
    std::optional<std::string> savedTmpdir_;
};

}  // namespace xtr::test
