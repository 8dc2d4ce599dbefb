#pragma once
// Test helpers: a device root laid out by the test, and the runner that executes one test of the
// current program in a child process prepared with a device root and environment variables, for
// behaviour that happens while the library loads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ost::test {

// A fresh temporary directory standing in for the device's file system; removed when destroyed.
class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;

    const std::string& path() const { return mPath; }
    // The host path of a device path such as "/proc/meminfo".
    std::string hostPath(const std::string& devicePath) const { return mPath + devicePath; }

    // Writes `content` at the device path, creating its directories.
    void writeFile(const std::string& devicePath, const std::string& content) const;
    std::string readFile(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;
    void makeDir(const std::string& devicePath) const;
    void remove(const std::string& devicePath) const;
    // Copies the built host decryption library to "/vendor/lib64/libQuiddle.so".
    void installQuiddle() const;
    // Makes this the library's device root for the rest of the test (restored by the destructor).
    void activate();

private:
    std::string mPath;
    bool mActivated = false;
    std::string mPreviousRoot;
};

struct ChildResult {
    int exitCode = -1;    // the child's exit status; -1 when it did not exit normally
    std::string output;   // everything the child wrote to stdout and stderr
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// `words` as an exec argument or environment list: pointers into `words` (which must outlive it),
// then a null pointer.
std::vector<char*> execList(std::vector<std::string>& words);

// The command that starts this build's programs: the words of OSTREC_EMULATOR (a cross build's
// emulator, which CTest hands every test), empty when programs run natively.
std::vector<std::string> emulatorCommand();

// An OSTREC_EMULATOR value that starts programs as emulatorCommand() does and notes each command
// it starts in the file `log`, one line each (support/logging-emulator.sh): for tests that the
// programs which start programs go through the configured emulator.
std::string loggingEmulator(const std::string& log);

// Runs the test "Suite.Name" declared with OST_CHILD_TEST in a child process of this program,
// with OST_DEVICE_ROOT set to `deviceRoot` and the given extra environment variables. The child
// starts through the emulator its environment names (OSTREC_EMULATOR, inherited unless `env`
// sets it).
ChildResult runTestInChild(const std::string& testName, const std::string& deviceRoot, const Environment& env = {});

// A test of this program (declared with OST_CHILD_TEST) running in a child process whose output
// is read line by line while it runs. The destructor kills a child still running.
class RunningChild {
public:
    RunningChild(const std::string& testName, const std::string& deviceRoot, const Environment& env = {});
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    bool started() const { return mPid > 0; }
    // The next line of the child's stdout or stderr, waiting at most `bound` for it; empty when
    // the child's output ended or the bound passed.
    std::optional<std::string> readLine(std::chrono::milliseconds bound);
    // Sends `signal` and reaps the child: its exit status, -1 when it did not exit normally.
    int kill(int signal);
    // Everything read so far (or why the child could not start).
    const std::string& output() const { return mOutput; }

private:
    int mPid = -1;
    int mReadFd = -1;
    int mExitCode = -1;
    std::string mPending;  // read but not yet returned as a line
    std::string mOutput;
};

// Waits until `condition` holds, checking often; false if it did not hold within `bound`.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

// A name generator for INSTANTIATE_TEST_SUITE_P whose cases carry a `name`: the test names then
// say what each case is instead of showing its bytes.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
};

}  // namespace ost::test

// Declares a test that only runs inside a child started by runTestInChild("Suite.Name", ...). Its
// GoogleTest name is DISABLED_InChild_Name: a plain run of the program leaves it out (GoogleTest
// runs disabled tests only when told to, as runTestInChild does), and the test list CTest
// discovers leaves out every name of that form (tests/CMakeLists.txt), so that every test CTest
// lists runs.
#define OST_CHILD_TEST(Suite, Name) TEST(Suite, DISABLED_InChild_##Name)

// Runs a child test and expects it to pass, showing its output otherwise.
#define OST_EXPECT_CHILD_PASSES(testName, deviceRoot, ...)                                      \
    do {                                                                                        \
        const ::ost::test::ChildResult ostChild =                                               \
            ::ost::test::runTestInChild((testName), (deviceRoot), ##__VA_ARGS__);               \
        EXPECT_EQ(ostChild.exitCode, 0) << "child test " << (testName) << " failed:\n"          \
                                        << ostChild.output;                                     \
    } while (0)
