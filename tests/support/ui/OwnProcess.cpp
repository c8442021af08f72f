/*
 * Lets a test run its body in a fresh process. In the parent, RunsInOwnProcess starts this program
 * again with a filter for the current test, waits, reports the outcome and returns false; in the
 * child it returns true, so the body runs there. A mark file, named through the environment, shows
 * that the child got that far.
 */
#include "tests/support/ui/OwnProcess.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sim
{
namespace
{
// Names the file the test in its own process creates, to show that it ran there.
constexpr const char* kRanMark = "Q6M_OWN_PROCESS_MARK";
} // namespace

bool RunsInOwnProcess()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // Also true when a user selects a single test by hand; the body then runs right here and no
    // mark is asked for.
    if (unit.test_to_run_count() == 1)
    {
        if (const char* mark = std::getenv(kRanMark); mark != nullptr && *mark != '\0')
        {
            std::fclose(std::fopen(mark, "w"));
        }
        return true;
    }
    const ::testing::TestInfo& test = *unit.current_test_info();
    char program[PATH_MAX] = {};
    // readlink adds no terminator; the zeroed buffer and the spare byte supply it.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
    {
        ADD_FAILURE() << "this test program's file is unknown";
        return false;
    }
    const std::string mark = ::testing::TempDir() + "own-process-" + std::to_string(getpid());
    // A file left from before would pass for proof that the child ran.
    std::remove(mark.c_str());
    std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    std::vector<char*> arguments = {program, filter.data(), nullptr};
    // The new process runs this test alone: no sharding, shuffling, repeating or report file of ours.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        if (std::strncmp(*variable, "GTEST_", 6) != 0 &&
            std::strncmp(*variable, kRanMark, std::strlen(kRanMark)) != 0)
        {
            variables.emplace_back(*variable);
        }
    }
    variables.push_back(std::string(kRanMark) + "=" + mark);
    // Pointers are taken only once variables is complete, since its growth would move the strings.
    std::vector<char*> environment;
    for (std::string& variable : variables)
    {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    std::fflush(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, arguments.data(), environment.data()) != 0)
    {
        ADD_FAILURE() << "could not start " << program;
        return false;
    }
    int status = 0;
    // Waits again when a signal interrupts the call.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Removing succeeds only if the child made the file. The exit code is not enough, as a run
    // whose filter matches no test also exits with 0.
    const bool ran = std::remove(mark.c_str()) == 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << test.test_suite_name() << "." << test.name()
        << " failed in a process of its own (its output is above)";
    EXPECT_TRUE(ran) << test.test_suite_name() << "." << test.name()
                     << " did not run in a process of its own";
    return false;
}

} // namespace sim
