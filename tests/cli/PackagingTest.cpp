// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// An installed krtuner-cli: it finds its resources beside itself
// (<prefix>/share/krtuner) wherever the tree was installed or moved, and the
// man page and bash completion are installed with it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/cli/CliRun.h"

namespace {

namespace fs = std::filesystem;

// Output of a shell command line.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Packaging, AnInstalledProgramFindsItsResourcesBesideItself) {
    TempHome home;
    const std::string prefix = home.path() + "/prefix";
    const std::string install = std::string(KRT_CMAKE) + " --install " + KRT_BUILD_DIR +
                                " --component krtuner-cli --prefix " + prefix + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    ASSERT_TRUE(fs::is_regular_file(prefix + "/bin/krtuner-cli"));
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/man/man1/krtuner-cli.1.gz"));
    const std::string completion = prefix + "/share/bash-completion/completions/krtuner-cli";
    ASSERT_TRUE(fs::is_regular_file(completion));

    // The component brings the default sample library the commands play.
    const std::string library = prefix + "/share/krtuner/WaveFiles";
    EXPECT_TRUE(fs::is_regular_file(library + "/mappingInstruction.kr"));
    EXPECT_TRUE(fs::is_directory(library + "/Guitar"));

    // A library of its own in the installed tree, not the build tree's.
    fs::remove_all(library);
    clitest::writeTone(library + "/Bells/single/69_v100.wav", 440.0, 0.3);
    ASSERT_EQ(clitest::runCli(home.path(), {"analyze", "--quiet", library}).status, 0);
    // ... and moved elsewhere after installing.
    const std::string moved = home.path() + "/elsewhere";
    fs::rename(prefix, moved);
    const std::string program = moved + "/bin/krtuner-cli";
    const std::string run = "env -u KRTUNER_RESOURCES KRTUNER_HOME=" + home.path() + " " +
                            program + " sounds 2>&1";
    const std::string sounds = shell(run);
    EXPECT_NE(sounds.find("* Bells"), std::string::npos) << sounds;
    EXPECT_EQ(sounds.find("Guitar"), std::string::npos) << sounds;

    // The man page holds every command's help.
    const std::string page = shell("zcat " + moved + "/share/man/man1/krtuner-cli.1.gz");
    for (const char* command : {"detect", "listen", "play", "render", "presets", "settings"})
        EXPECT_NE(page.find(std::string(".SS ") + command), std::string::npos) << command;

    // Completion of commands, options and option values.
    const std::string bash = "env -u KRTUNER_RESOURCES KRTUNER_HOME=" + home.path() +
                             " bash -c 'source " + moved +
                             "/share/bash-completion/completions/krtuner-cli; "
                             "complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                             "_krtuner_cli; echo \"${COMPREPLY[*]}\"; }; ";
    auto complete = [&](const std::string& words) {
        std::string out = shell(bash + "complete_words " + program + " " + words + "' 2>&1");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(complete("ren"), "render");
    EXPECT_EQ(complete("render --mo"), "--mono");
    EXPECT_EQ(complete("--names sc"), "scientific");
    EXPECT_EQ(complete("presets se"), "select set");
    EXPECT_EQ(complete("settings get ref"), "referencepitch");
    EXPECT_EQ(complete("play A5 --sound B"), "Bells");
}

}  // namespace
