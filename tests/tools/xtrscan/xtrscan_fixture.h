// The fixture of the end-to-end tests: the built xtrscan run against the
// virtual scanner in a directory of the test's own that is also its TMPDIR.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Xtrscan : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtrscan-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs xtrscan with `args` in the test's directory; standard output and
    // error are collected apart (neither is a terminal).
    Outcome Xtr(const std::vector<std::string>& args) {
        Outcome r;
        const std::string out = Path(".stdout"), err = Path(".stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            setenv("TMPDIR", dir_.c_str(), 1);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
            std::vector<char*> argv{const_cast<char*>(XTRSCAN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(XTRSCAN, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // The same, with `signal` sent once standard error shows `stage`; the
    // status is 128 + the signal that ended it, else its exit status.
    Outcome XtrSignalled(const std::vector<std::string>& args, const std::string& stage, int signal) {
        Outcome r;
        const std::string out = Path(".stdout"), err = Path(".stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            setenv("TMPDIR", dir_.c_str(), 1);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
            std::vector<char*> argv{const_cast<char*>(XTRSCAN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(XTRSCAN, argv.data());
            _exit(127);
        }
        int status = 0;
        bool sent = false;
        for (int waited = 0; waited < 120000; waited += 5) {  // a watchdog, not a timing assertion
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (!sent && Slurp(err).find(stage) != std::string::npos) {
                kill(pid, signal);
                sent = true;
            }
            usleep(5000);
            if (waited + 5 >= 120000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        r.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // The names in the test's directory.
    std::string Listing() const {
        std::string files;
        if (FILE* p = popen(("ls -A '" + dir_ + "'").c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) files += buf;
            pclose(p);
        }
        return files;
    }

    std::string dir_;
};

}  // namespace
