// A front end that unloads the library, or exits, while a scan runs: the
// reader thread is told to stop and the process ends at once, without a
// crash or a hang (each case runs scan_unload in a process of its own; a
// process still running after two minutes counts as hung and is killed).
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;
#endif

namespace {

constexpr int kWatchdogSeconds = 120;

struct Outcome {
    bool ended = false;  // false: hung (killed by the watchdog) or not started
    bool crashed = false;
    int code = -1;
};

#ifdef _WIN32
// A Unix path (as CMake names build products) in the form Wine opens: Wine
// maps the Unix root to drive Z:.
std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

Outcome RunHelper(const std::string& mode) {
    Outcome out;
    std::string command =
        "\"" + WindowsPath(XTR_SCAN_UNLOAD) + "\" \"" + WindowsPath(XTR_LIBRARY) + "\" " + mode;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return out;
    }
    if (WaitForSingleObject(info.hProcess, kWatchdogSeconds * 1000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        out.ended = true;
        // An unhandled exception ends a process with its NTSTATUS (0xC...).
        out.crashed = (code & 0xC0000000u) == 0xC0000000u;
        out.code = static_cast<int>(code);
    } else {
        TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return out;
}
#else
Outcome RunHelper(const std::string& mode) {
    Outcome out;
    std::string program = XTR_SCAN_UNLOAD;
    std::string library = XTR_LIBRARY;
    char* args[] = {program.data(), library.data(), const_cast<char*>(mode.c_str()), nullptr};
    // Objects the library keeps for the whole process on purpose (its
    // transport scheme table, the main thread's per-thread state) lose their
    // only pointer when the library is unmapped, and an address-sanitizer
    // build's leak check would report them at the helper's exit. The helper
    // is run for hangs and crashes at unload, so its leak check is off; the
    // later flag in ASAN_OPTIONS wins.
    std::vector<std::string> environment;
    bool sawAsanOptions = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            text += ":detect_leaks=0";
            sawAsanOptions = true;
        }
        environment.push_back(std::move(text));
    }
    if (!sawAsanOptions) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, envp.data()) != 0) return out;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchdogSeconds);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return out;
    }
    out.ended = true;
    out.crashed = WIFSIGNALED(status);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return out;
}
#endif

class UnloadDuringScan : public ::testing::TestWithParam<const char*> {};

TEST_P(UnloadDuringScan, EndsTheReaderAndThenTheProcess) {
    const Outcome out = RunHelper(GetParam());
    ASSERT_TRUE(out.ended) << "the process hung with the scan running (or did not start)";
    EXPECT_FALSE(out.crashed) << "ended by " << out.code;
    // 0: the scan ran and the unload (exit) went through; 19: the library
    // stayed loaded after its unload; other codes name a step of the scan.
    EXPECT_EQ(out.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Teardown, UnloadDuringScan, ::testing::Values("unload", "exit"),
                         [](const auto& testCase) { return std::string(testCase.param); });

}  // namespace
