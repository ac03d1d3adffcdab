/*
 * Checks read_command_line against captured streams: --version and --help print to standard output
 * and end with code 0, each action option names its action and whether to start the app when none
 * runs, --background and --uninstall-launcher set their flags, and any other argument or a second
 * option is a usage error with code 2 on standard error.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace omvara::testing {
namespace {

struct Answer {
    CommandLine command;
    std::string out, err;
};

// Runs the parser with version 1.2.3 and returns the command along with what it wrote to each
// stream.
Answer read(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    CommandLine command = read_command_line(args, "1.2.3", out, err);
    return {command, out.str(), err.str()};
}

TEST(CommandLine, VersionAndHelpAnswerOnStandardOutputAndEnd) {
    const Answer version = read({"--version"});
    EXPECT_EQ(version.command.exit_code, 0);
    EXPECT_EQ(version.out, "omvara 1.2.3\n");
    EXPECT_EQ(version.err, "");
    const Answer help = read({"--help"});
    EXPECT_EQ(help.command.exit_code, 0);
    EXPECT_EQ(help.out, usage_text());
    EXPECT_TRUE(help.out.starts_with("Usage: omvara [OPTION]\n"));
    // Each option must appear in the usage text on its own line, indented by two spaces and
    // followed by a space.
    for (const char* option :
         {"--open-chamber", "--start-sitting", "--bodh-vani", "--quit", "--help", "--version"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
}

TEST(CommandLine, ActionsNameWhatTheRunningAppDoes) {
    const struct {
        const char* option;
        const char* action;
        bool start_if_none;
    } cases[] = {
        {"--open-chamber", "open-chamber", true},
        {"--start-sitting", "start-sitting", true},
        {"--bodh-vani", "bodh-vani", true},
        {"--quit", "quit", false},  // with nothing running, nothing to quit
    };
    for (const auto& c : cases) {
        const Answer answer = read({c.option});
        // exit_code tests false, so the process does not end here and the action goes on.
        EXPECT_FALSE(answer.command.exit_code) << c.option;
        EXPECT_EQ(answer.command.action, c.action);
        EXPECT_EQ(answer.command.start_if_none, c.start_if_none) << c.option;
        EXPECT_EQ(answer.out + answer.err, "");
    }
    // With no arguments there is no action, but the app still starts.
    const Answer plain = read({});
    EXPECT_FALSE(plain.command.exit_code);
    EXPECT_EQ(plain.command.action, "");
    EXPECT_TRUE(plain.command.start_if_none);
}

TEST(CommandLine, BackgroundStartsTheAppAndUninstallLauncherEndsWithoutOne) {
    const Answer background = read({"--background"});
    EXPECT_FALSE(background.command.exit_code);
    EXPECT_TRUE(background.command.in_background);
    EXPECT_TRUE(background.command.start_if_none);
    EXPECT_EQ(background.command.action, "");
    const Answer uninstall = read({"--uninstall-launcher"});
    EXPECT_FALSE(uninstall.command.exit_code);
    EXPECT_TRUE(uninstall.command.uninstall_launcher);
    EXPECT_FALSE(uninstall.command.start_if_none);
    EXPECT_FALSE(read({}).command.in_background || read({}).command.uninstall_launcher);
    for (const char* option : {"--background", "--uninstall-launcher"})
        EXPECT_NE(usage_text().find(std::string("\n  ") + option + " "), std::string::npos);
}

TEST(CommandLine, AnythingElseIsAUsageErrorOnStandardError) {
    // An empty argument and a bare name without dashes are unknown options too, and two valid
    // options together are refused.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--frobnicate"}, "omvara: unknown option '--frobnicate'\n"},
        {{"open-chamber"}, "omvara: unknown option 'open-chamber'\n"},
        {{"--version=2"}, "omvara: unknown option '--version=2'\n"},
        {{""}, "omvara: unknown option ''\n"},
        {{"--quit", "--bodh-vani"}, "omvara: one option at a time\n"},
    };
    for (const auto& c : cases) {
        const Answer answer = read(c.args);
        // Every usage error gives code 2, nothing on standard output, and the same hint line after
        // its message.
        EXPECT_EQ(answer.command.exit_code, 2);
        EXPECT_EQ(answer.out, "");
        EXPECT_EQ(answer.err, std::string(c.says) + "Try 'omvara --help' for more information.\n");
        EXPECT_EQ(answer.command.action, "");
    }
}

}  // namespace
}  // namespace omvara::testing
