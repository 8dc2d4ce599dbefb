#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "HostPlatform.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace fs = std::filesystem;

namespace ost::test {

DeviceRoot::DeviceRoot()
{
    std::string pattern = (fs::temp_directory_path() / "ostrec-test.XXXXXX").string();
    // mkdtemp() replaces the six X characters in place, so it needs the writable buffer of a
    // non-const string, and pattern then holds the real directory name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary device root");
    }
    mPath = pattern;
}

DeviceRoot::~DeviceRoot()
{
    // The previous root comes back before the tree is deleted, so the process is not left pointing
    // at a missing directory. Roots activated inside one another must be destroyed in reverse
    // order to restore the right one.
    if (mActivated) {
        ost::host::setDeviceRoot(mPreviousRoot);
    }
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
}

void DeviceRoot::writeFile(const std::string& devicePath, const std::string& content) const
{
    const fs::path target = hostPath(devicePath);
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + target.string());
    }
}

// A file that cannot be opened reads as an empty string; use exists() to tell it from an empty
// file.
std::string DeviceRoot::readFile(const std::string& devicePath) const
{
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool DeviceRoot::exists(const std::string& devicePath) const { return fs::exists(hostPath(devicePath)); }

void DeviceRoot::makeDir(const std::string& devicePath) const { fs::create_directories(hostPath(devicePath)); }

void DeviceRoot::remove(const std::string& devicePath) const
{
    std::error_code ignored;
    fs::remove_all(hostPath(devicePath), ignored);
}

void DeviceRoot::installQuiddle() const
{
    const fs::path target = hostPath("/vendor/lib64/libQuiddle.so");
    fs::create_directories(target.parent_path());
    // overwrite_existing lets a test install into the same root twice; copy_file() would otherwise
    // throw on the second call.
    fs::copy_file(OSTREC_QUIDDLE_MODULE, target, fs::copy_options::overwrite_existing);
}

void DeviceRoot::activate()
{
    // Only the first call saves the previous root. A repeated call would otherwise save this
    // object's own path, and the destructor would restore a directory it is about to delete.
    if (!mActivated) {
        mPreviousRoot = ost::host::deviceRoot();
        mActivated = true;
    }
    ost::host::setDeviceRoot(mPath);
}

namespace {
std::string selfExecutable()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot find the running test program");
    }
    return self.string();
}

// Copies the parent's environment without the overridden names, then appends the overrides,
// leaving the parent's own environment untouched. Dropping the inherited entry matters because a
// lookup may stop at the first match: with FOO=1 inherited and FOO=2 in env, the child sees just
// FOO=2.
std::vector<std::string> childEnvironment(const std::string& deviceRoot, const Environment& env)
{
    std::vector<std::pair<std::string, std::string>> overrides = env;
    overrides.emplace_back("OST_DEVICE_ROOT", deviceRoot);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& [key, value] : overrides) {
            overridden = overridden || key == name;
        }
        if (!overridden) {
            entries.push_back(text);
        }
    }
    for (const auto& [key, value] : overrides) {
        entries.push_back(key + "=" + value);
    }
    return entries;
}

// "Suite.Name" becomes the filter of the test OST_CHILD_TEST declared (DISABLED_InChild_Name).
std::string childFilter(const std::string& testName)
{
    const size_t dot = testName.find('.');
    if (dot == std::string::npos) {
        throw std::invalid_argument("child test name must be Suite.Name: " + testName);
    }
    return "--gtest_filter=" + testName.substr(0, dot + 1) + "DISABLED_InChild_" + testName.substr(dot + 1);
}
}  // namespace

namespace {
// Splits on whitespace alone, with no quoting, so a path that contains a space becomes two words.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The emulator the child's own environment names (OSTREC_EMULATOR), as the child is started
// through it.
std::vector<std::string> childEmulator(const std::vector<std::string>& environment)
{
    const std::string key = "OSTREC_EMULATOR=";
    for (const std::string& entry : environment) {
        if (entry.compare(0, key.size(), key) == 0) {
            return wordsOf(entry.substr(key.size()));
        }
    }
    return {};
}
}  // namespace

std::vector<std::string> emulatorCommand()
{
    const char* emulator = std::getenv("OSTREC_EMULATOR");
    return wordsOf(emulator ? emulator : "");
}

namespace {
// Starts the test "Suite.Name" of this program in a child whose stdout and stderr go to a pipe:
// the child's pid and the pipe's read end, or pid -1 with `error` set.
pid_t spawnTestInChild(const std::string& testName, const std::string& deviceRoot, const Environment& env,
                       int& readFd, std::string& error)
{
    std::vector<std::string> environment = childEnvironment(deviceRoot, env);
    std::vector<std::string> args = childEmulator(environment);
    // The emulator's words, if there are any, come first, so args.front() is either the emulator
    // or this program itself.
    args.insert(args.end(), {selfExecutable(), childFilter(testName), "--gtest_also_run_disabled_tests"});

    std::vector<char*> argv = execList(args);
    std::vector<char*> envp = execList(environment);

    int pipeFds[2];
    // With O_CLOEXEC both original descriptors close at exec, while the copies made by dup2 on
    // stdout and stderr stay open. The child therefore holds the pipe only through those two.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    // The p variant searches PATH, so an emulator may be given as a bare name such as env. The
    // call returns the error number itself, which is why strerror() takes spawned and not errno.
    const int spawned = posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reading the pipe would never reach end of file after
    // the child exits.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        error = std::string("spawn failed: ") + std::strerror(spawned);
        return -1;
    }
    readFd = pipeFds[0];
    return pid;
}

// Reaps the child and returns its exit status, or -1 when a signal ended it. waitpid() is repeated
// when a signal interrupts it.
int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// Puts the logging script in front of the current emulator command, as one string that
// childEmulator() later splits again. The log path must therefore contain no whitespace.
std::string loggingEmulator(const std::string& log)
{
    std::string command = std::string("env OSTREC_EMULATOR_LOG=") + log + " sh " + OSTREC_LOGGING_EMULATOR;
    for (const std::string& word : emulatorCommand()) {
        command += " " + word;
    }
    return command;
}

ChildResult runTestInChild(const std::string& testName, const std::string& deviceRoot, const Environment& env)
{
    int readFd = -1;
    std::string error;
    const pid_t pid = spawnTestInChild(testName, deviceRoot, env, readFd, error);
    if (pid < 0) {
        return {-1, error};
    }
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    // The pipe is drained before the wait: a child that fills it blocks in write and would never
    // exit.
    while ((got = read(readFd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) result.output.append(buffer, static_cast<size_t>(got));
    }
    close(readFd);
    result.exitCode = waitForExit(pid);
    if (result.exitCode == 0 && result.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        // A filter that matched nothing passes vacuously: treat it as a failure.
        result.exitCode = -1;
        result.output += "\n(no child test ran for " + testName + ")";
    }
    return result;
}

RunningChild::RunningChild(const std::string& testName, const std::string& deviceRoot, const Environment& env)
{
    // If the spawn fails, mPid is -1 and mOutput holds the error text.
    mPid = spawnTestInChild(testName, deviceRoot, env, mReadFd, mOutput);
}

RunningChild::~RunningChild()
{
    kill(SIGKILL);
    if (mReadFd >= 0) {
        close(mReadFd);
    }
}

std::optional<std::string> RunningChild::readLine(std::chrono::milliseconds bound)
{
    // The deadline is fixed once, so interrupted polls and partial lines do not extend the bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Lines already buffered are served first, since one read may bring several. The newline
        // is dropped, and a last line without one is never returned, though mOutput keeps its
        // text.
        const size_t end = mPending.find('\n');
        if (end != std::string::npos) {
            std::string line = mPending.substr(0, end);
            mPending.erase(0, end + 1);
            return line;
        }
        if (mReadFd < 0) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero milliseconds left still polls once without waiting, so a bound of 0 can pick up
        // output that is already there.
        if (left.count() < 0) {
            return std::nullopt;
        }
        struct pollfd ready = {mReadFd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = read(mReadFd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(mReadFd);
            mReadFd = -1;
            continue;
        }
        mPending.append(buffer, static_cast<size_t>(got));
        mOutput.append(buffer, static_cast<size_t>(got));
    }
}

// Sends the signal and then blocks until the child ends, so the signal must be one that terminates
// it. Clearing mPid makes later calls, including the destructor's, return the stored code instead
// of signalling a pid the system may have reused.
int RunningChild::kill(int signal)
{
    if (mPid > 0) {
        ::kill(mPid, signal);
        mExitCode = waitForExit(mPid);
        mPid = -1;
    }
    return mExitCode;
}

// The pointers refer to the strings' own buffers, so words must outlive the list and stay
// unmodified while it is in use. The closing null is the terminator that exec-style calls expect.
std::vector<char*> execList(std::vector<std::string>& words)
{
    std::vector<char*> list;
    list.reserve(words.size() + 1);
    for (std::string& word : words) {
        list.push_back(word.data());
    }
    list.push_back(nullptr);
    return list;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so it runs at least once even with a bound of 0,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ost::test
