// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Long work on the command line: the progress display appears only on a
// terminal, `listen --input` shows the live display there, and a command
// stopped by Ctrl-C (SIGINT) or SIGTERM says so in its exit status (128 + the
// signal) and stops at once.

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;

class LongWork : public ::testing::Test {
  protected:
    void SetUp() override {
        library = home.path() + "/Library";
        clitest::writeTone(library + "/Strings/single/69_v100.wav", 440.0, 0.5);
        ASSERT_EQ(clitest::runCli(home.path(), {"analyze", "--quiet", library}).status, 0);
    }
    TempHome home;
    std::string library;
};

TEST_F(LongWork, ProgressIsDrawnOnlyOnATerminal) {
    const std::string out = home.path() + "/out.wav";
    const std::vector<std::string> render = {"render", out, "--library", library, "--notes", "69",
                                             "--duration", "3", "--tail", "0"};
    const std::vector<std::string> analyze = {"analyze", library};
    for (const auto& args : {render, analyze}) {
        const CommandResult piped = clitest::runCli(home.path(), args);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err.find('\r'), std::string::npos) << args[0] << "\n" << piped.err;
        EXPECT_EQ(piped.out.find('\r'), std::string::npos) << args[0];
        EXPECT_EQ(piped.err.find("rendered 0 of"), std::string::npos) << piped.err;

        clitest::RunOptions terminal;
        terminal.terminal = true;
        const CommandResult shown = clitest::runCliWith(home.path(), args, terminal);
        ASSERT_EQ(shown.status, 0) << shown.out;
        EXPECT_NE(shown.out.find("\r["), std::string::npos) << args[0] << "\n" << shown.out;
    }
}

TEST_F(LongWork, ListenToAFileShowsTheLiveDisplayAndStopsAtCtrlC) {
    const std::string input = home.path() + "/long.wav";
    clitest::writeTone(input, 440.0, 20.0);
    for (const int signal : {SIGINT, SIGTERM}) {
        clitest::RunOptions options;
        options.terminal = true;
        // Stopped once the live display has shown the note.
        bool sent = false;
        options.onOutput = [signal, &sent](pid_t pid, const std::string& out) {
            if (!sent && out.find("\r  A5 ") != std::string::npos) {
                kill(pid, signal);
                sent = true;
            }
        };
        const auto start = std::chrono::steady_clock::now();
        const CommandResult r =
            clitest::runCliWith(home.path(), {"listen", "--input", input}, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 128 + signal) << r.out;
        EXPECT_LT(seconds, 15.0);  // the file lasts 20 s on a terminal
        // the live display: a status line redrawn in place with the note and cents
        EXPECT_NE(r.out.find("\r  A5 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" cents  ["), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("no note found"), std::string::npos) << r.out;
    }
    // Not on a terminal: as fast as it decodes, one line per note, status 0.
    const CommandResult piped = clitest::runCli(home.path(), {"listen", "--input", input});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("note A5 (MIDI 69)", 0), 0u) << piped.out;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

}  // namespace
