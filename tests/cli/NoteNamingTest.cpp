// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// One note naming on the whole command line: every command prints and reads
// the tuner screen's names (MIDI 69 is A5) with the MIDI number beside them,
// and --names scientific or the "notenaming" setting switch all of it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;

class NoteNaming : public ::testing::Test {
  protected:
    void SetUp() override {
        library = home.path() + "/Library";
        clitest::writeTone(library + "/Strings/single/57_v100.wav", 220.0, 0.4);
        clitest::writeTone(library + "/Strings/single/69_v100.wav", 440.0, 0.4);
        const CommandResult r = run({"analyze", "--quiet", library});
        ASSERT_EQ(r.status, 0) << r.err;
        tone = home.path() + "/a440.wav";
        clitest::writeTone(tone, 440.0, 1.0);
    }
    CommandResult run(const std::vector<std::string>& args) {
        return clitest::runCli(home.path(), args);
    }
    // Stores "notenaming" in the settings file.
    void storeNaming(const std::string& scheme) {
        std::filesystem::create_directories(home.path() + "/Settings");
        std::ofstream(home.path() + "/Settings/main.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>notenaming</key><string>"
            << scheme << "</string></dict></plist>\n";
    }
    // The frames of `render --notes NOTES` (dry, short).
    std::vector<float> rendered(const std::vector<std::string>& extra) {
        const std::string out = home.path() + "/r.wav";
        std::vector<std::string> args{"render", out,     "--library", library, "--duration",
                                      "0.2",    "--tail", "0",        "--dry"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return clitest::readWav(out).samples;
    }

    TempHome home;
    std::string library, tone;
};

TEST_F(NoteNaming, EveryCommandPrintsTheSameNameWithTheMidiNumber) {
    struct Scheme {
        std::vector<std::string> option;  // command-line choice
        std::string stored;               // "notenaming" setting ("" for none)
        std::string a440, a220;           // names of MIDI 69 and 57
    };
    const std::vector<Scheme> schemes = {
        {{}, "", "A5", "A4"},
        {{"--names", "display"}, "scientific", "A5", "A4"},  // the option wins
        {{"--names", "scientific"}, "", "A4", "A3"},
        {{}, "scientific", "A4", "A3"},
    };
    for (const auto& s : schemes) {
        if (!s.stored.empty()) storeNaming(s.stored);
        const std::string label = s.a440 + (s.stored.empty() ? "" : " stored");

        auto args = [&](std::vector<std::string> a) {
            a.insert(a.end(), s.option.begin(), s.option.end());
            return a;
        };
        CommandResult r = run(args({"detect", tone}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("  " + s.a440 + "  (MIDI 69)"), std::string::npos) << label << r.out;
        r = run(args({"detect", "--json", tone}));
        EXPECT_NE(r.out.find("\"name\":\"" + s.a440 + "\""), std::string::npos) << label;

        r = run(args({"listen", "--input", tone}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("note " + s.a440 + " (MIDI 69)"), std::string::npos) << label << r.out;

        r = run(args({"inspect", library}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("69 " + s.a440 + " (recorded)"), std::string::npos) << label << r.out;
        EXPECT_NE(r.out.find("57 " + s.a220 + " (recorded)"), std::string::npos) << label << r.out;

        // presets read and show the same names
        r = run(args({"presets", "set", s.a220, s.a440, "none"}));
        ASSERT_EQ(r.status, 0) << label << r.err;
        r = run(args({"presets", "show", "default"}));
        EXPECT_NE(r.out.find("string 1: " + s.a220), std::string::npos) << label << r.out;
        EXPECT_NE(r.out.find("MIDI 57"), std::string::npos) << label << r.out;
        EXPECT_NE(r.out.find("string 2: " + s.a440), std::string::npos) << label << r.out;
        EXPECT_NE(r.out.find("string 3: none"), std::string::npos) << label << r.out;

        // render takes names as well as numbers
        EXPECT_EQ(rendered(args({"--notes", s.a440})), rendered({"--notes", "69"})) << label;
        std::filesystem::remove(home.path() + "/Settings/main.plist");
    }
}

TEST_F(NoteNaming, NamesThatTheProgramPrintsAreAcceptedAsInput) {
    const std::vector<float> cSharp = rendered({"--notes", "61"});
    for (const std::string name : {"C#5", "Db5", "c#5", "C#/D\u266D5", "D\u266D5", "C\u266F5"})
        EXPECT_EQ(rendered({"--notes", name}), cSharp) << name;
    EXPECT_EQ(rendered({"--notes", "C#4", "--names", "scientific"}), cSharp);
    EXPECT_EQ(rendered({"--notes", "C-1", "--names", "scientific"}), rendered({"--notes", "0"}));

    for (const std::string bad : {"H5", "C#/E5", "C", "C#", "A11", "G#10", "C-1", "5A", "A5x"}) {
        const CommandResult r =
            run({"render", home.path() + "/x.wav", "--library", library, "--notes", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("'" + bad + "'"), std::string::npos) << r.err;
        const CommandResult p = run({"play", bad});
        EXPECT_EQ(p.status, 2) << bad;
        EXPECT_NE(p.err.find("'" + bad + "' is not a note"), std::string::npos) << p.err;
    }
    const CommandResult r = run({"detect", tone, "--names", "german"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--names"), std::string::npos) << r.err;
}

}  // namespace
