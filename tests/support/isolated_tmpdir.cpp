// Every test process gets a temporary directory of its own, so the shared
// block (and the calibration cache files) of tests that ctest runs in
// parallel stay apart: each test drives its own virtual scanner, and two
// scanners must not share one set of start offsets and lamp state. Child
// processes that a test starts inherit the directory (and so share the block
// with their parent, as the multi-process tests need).
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

struct IsolatedTmpdir {
    IsolatedTmpdir() {
        if (getenv("XTR_TEST_TMPDIR_OWNER") != nullptr) return;  // inherited from the parent test
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtr-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        setenv("TMPDIR", dir.c_str(), 1);
        setenv("XTR_TEST_TMPDIR_OWNER", std::to_string(getpid()).c_str(), 1);
    }
    ~IsolatedTmpdir() {
        if (!dir.empty()) nftw(dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
    std::string dir;
};

IsolatedTmpdir isolated;

}  // namespace
