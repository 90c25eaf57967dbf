// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Tuning systems on the command line: `temperaments`, and --temperament on
// detect and render, run as a program on sounds the test makes itself.

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;

// Quarter-comma meantone's E with A at 440 Hz: 3.42 cents below equal temperament.
const double kMeantoneE = 440.0 * std::exp2((-500.0 - 3.4215) / 1200.0);  // 328.98 Hz

void writeSine(const std::string& path, double hz, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * 48000.0);
    std::vector<std::vector<float>> data(1, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        data[0][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0));
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, data, 48000.0, &error)) << error;
}

std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The deviation of the last tick of `detect --json`, and its current note.
struct Reading {
    int current = -1;
    double cents = NAN;
};
Reading lastReading(const std::string& out) {
    Reading r;
    for (const auto& line : jsonLines(out)) {
        if (!line["current"].is_null()) r.current = line["current"].get<int>();
        if (!line["cents"].is_null()) r.cents = line["cents"].get<double>();
    }
    return r;
}

class TuningCommands : public ::testing::Test {
  protected:
    CommandResult run(const std::vector<std::string>& args) {
        CommandResult r = clitest::runCli(home.path(), args);
        EXPECT_FALSE(clitest::crashed(r)) << r.status << "\n" << r.err;
        return r;
    }
    TempHome home;
};

TEST_F(TuningCommands, TemperamentsListsEveryBuiltInWithItsTable) {
    const CommandResult text = run({"temperaments"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* name : {"equal", "pythagorean", "just", "quarter-comma-meantone",
                             "sixth-comma-meantone", "werckmeister-iii", "kirnberger-iii",
                             "vallotti", "young-ii"})
        EXPECT_NE(text.out.find(std::string(name) + "  ("), std::string::npos) << name;
    EXPECT_NE(text.out.find("werckmeister-iii  (Werckmeister III)\n"), std::string::npos);
    EXPECT_NE(text.out.find("  cents     0.00   90.22  192.18  294.13  390.22  498.04  588.27  "
                            "696.09  792.18  888.27  996.09 1092.18\n  +/-ET    +0.00   -9.78"),
              std::string::npos)
        << text.out;

    const CommandResult json = run({"temperaments", "--json", "--root", "G"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto lines = jsonLines(json.out);
    ASSERT_EQ(lines.size(), 9u);
    const auto& vallotti = lines[7];
    EXPECT_EQ(vallotti["name"], "vallotti");
    EXPECT_EQ(vallotti["root"], "G");
    EXPECT_EQ(vallotti["notes"][0], "G");
    EXPECT_EQ(vallotti["notes"][1], "G#");
    EXPECT_DOUBLE_EQ(vallotti["cents"][10].get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(vallotti["fromEqual"][4].get<double>(), -7.82);

    const CommandResult help = run({"temperaments", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: krtuner-cli temperaments"), std::string::npos) << help.out;
    const CommandResult bad = run({"temperaments", "--root", "H"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--root: 'H' is not a key"), std::string::npos) << bad.err;
}

TEST_F(TuningCommands, DetectMeasuresAgainstTheTemperament) {
    const std::string sine = home.path() + "/e.wav";
    writeSine(sine, kMeantoneE, 1.0);
    // The same temperament from a Scala file.
    const std::string scl = home.path() + "/meantone.scl";
    TempHome::write(scl,
                    "! meantone\nQuarter-comma meantone\n12\n76.049\n193.15686\n310.26471\n5/4\n"
                    "503.42157\n579.47057\n696.57843\n25/16\n889.73529\n1006.84314\n1082.89214\n"
                    "2/1\n");
    struct Case {
        std::vector<std::string> options;
        double cents;
    };
    const std::vector<Case> cases = {
        {{"--temperament", "quarter-comma-meantone", "--root", "C"}, 0.0},
        {{"--temperament", "Quarter-Comma-Meantone"}, 0.0},
        {{"--temperament", scl, "--root", "0"}, 0.0},
        {{}, -3.4},
        {{"--temperament", "equal", "--root", "D"}, -3.4},
        // Werckmeister's E lies 1.96 cents above equal temperament (A kept).
        {{"--temperament", "werckmeister-iii"}, -3.42 - 1.96},
        // On C# the meantone's wolf lies between A and E: E is 37.63 cents sharp.
        {{"--temperament", "quarter-comma-meantone", "--root", "C#"}, -3.42 - 37.63},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"detect", "--json", sine};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Reading reading = lastReading(r.out);
        EXPECT_EQ(reading.current, 64) << r.out;
        EXPECT_NEAR(reading.cents, c.cents, 0.2) << ::testing::PrintToString(c.options);
    }
    // The text output says the same.
    const CommandResult text =
        run({"detect", sine, "--temperament", "quarter-comma-meantone", "--root", "C"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("(MIDI 64)  329.0 Hz  0.0 cents"), std::string::npos) << text.out;
    // And the live tuner, fed the recording.
    for (const auto& [options, cents] : std::vector<std::pair<std::vector<std::string>, double>>{
             {{"--temperament", "quarter-comma-meantone"}, 0.0}, {{}, -3.42}}) {
        std::vector<std::string> args{"listen", "--input", sine};
        args.insert(args.end(), options.begin(), options.end());
        const CommandResult live = run(args);
        ASSERT_EQ(live.status, 0) << live.err;
        const std::string line = "note E5 (MIDI 64) 328.98 Hz ";
        const size_t at = live.out.find(line);
        ASSERT_NE(at, std::string::npos) << live.out;
        EXPECT_NEAR(std::stod(live.out.substr(at + line.size())), cents, 0.2) << live.out;
    }
}

TEST_F(TuningCommands, BadTuningOptionsAreRefused) {
    const std::string sine = home.path() + "/a.wav";
    writeSine(sine, 440.0, 0.5);
    const std::string bad = home.path() + "/bad.scl";
    TempHome::write(bad, "broken\n3\n100.0\nwhat\n2/1\n");
    const std::string kbm = home.path() + "/x.kbm";
    TempHome::write(kbm, "12\n0\n127\n60\n69\n440\n12\n0\n");
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--temperament", "werckmeister"}, 2,
         "--temperament: 'werckmeister' is neither a built-in temperament (equal, pythagorean"},
        {{"--temperament", "equal", "--root", "X#"}, 2, "--root: 'X#' is not a key"},
        {{"--temperament", "equal", "--root", "12"}, 2, "--root: '12' is not a key"},
        {{"--temperament", bad}, 1, bad + ": line 4: 'what' is neither a cents value nor a ratio"},
        {{"--temperament", "vallotti", "--kbm", kbm}, 2, "--kbm goes with a Scala scale"},
        {{"--temperament", home.path()}, 2, "is neither a built-in temperament"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"detect", "render"}) {
            std::vector<std::string> args{command};
            args.push_back(std::string(command) == "render" ? home.path() + "/out.wav" : sine);
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CommandResult r = run(args);
            EXPECT_EQ(r.status, c.status) << command << " " << c.message << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << command << "\n" << r.err;
            EXPECT_FALSE(clitest::exists(home.path() + "/out.wav"));
        }
    }
}

TEST_F(TuningCommands, RenderSoundsAtTheTemperedFrequency) {
    const std::string library = home.path() + "/Library";
    clitest::writeTone(library + "/Strings/single/64_v100.wav", 440.0 * std::exp2(-5.0 / 12.0),
                       1.5);
    clitest::writeTone(library + "/Strings/single/96_v100.wav", 440.0 * std::exp2(27.0 / 12.0),
                       1.5);
    ASSERT_EQ(run({"analyze", "--quiet", library}).status, 0);
    struct Case {
        std::string note;
        std::vector<std::string> options;
        double centsFromEqual;
    };
    const std::vector<Case> cases = {
        {"64", {}, 0.0},
        {"64", {"--temperament", "quarter-comma-meantone", "--root", "C"}, -3.42},
        {"64", {"--temperament", "werckmeister-iii"}, 390.22 - 400.0 - (888.27 - 900.0)},
        {"96", {}, 0.0},
        {"96", {"--stretch"}, 9.95},  // C7 on the Railsback approximation
        // Stretch follows the tempered pitch: C7 sits 27.12 semitones above A4.
        {"96", {"--temperament", "werckmeister-iii", "--stretch"}, 11.73 + 10.08},
    };
    for (const Case& c : cases) {
        const std::string out = home.path() + "/out.wav";
        std::vector<std::string> args{"render",  out,     "--library", library, "--notes", c.note,
                                      "--duration", "1.2", "--tail",   "0",     "--dry"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Measured by detect against equal temperament.
        const CommandResult d = run({"detect", "--json", out});
        ASSERT_EQ(d.status, 0) << d.err;
        const Reading reading = lastReading(d.out);
        EXPECT_EQ(reading.current, std::stoi(c.note)) << d.out;
        EXPECT_NEAR(reading.cents, c.centsFromEqual, 0.3) << ::testing::PrintToString(c.options);
    }
}

TEST_F(TuningCommands, StoredTuningSystemIsUsedUnlessTheOptionsSayOtherwise) {
    const std::string sine = home.path() + "/e.wav";
    writeSine(sine, kMeantoneE, 1.0);
    const std::string scl = home.path() + "/fifths.scl";
    TempHome::write(scl, "meantone E\n12\n100.\n200.\n300.\n396.58\n500.\n600.\n700.\n800.\n"
                         "900.\n1000.\n1100.\n2/1\n");
    const std::string bad = home.path() + "/bad.scl";
    TempHome::write(bad, "bad\n1\n0/0\n");
    struct Set {
        std::string key, value;
        int status;
        std::string shown;
    };
    for (const Set& c : std::vector<Set>{
             {"temperament", "Quarter-Comma-Meantone", 0, "quarter-comma-meantone"},
             {"temperament", "werck", 2, ""},
             {"temperament", bad, 2, ""},
             {"temperamentroot", "Db", 0, "C#"},
             {"temperamentroot", "C", 0, "C"},
             {"temperamentroot", "H", 2, ""},
             {"stretch", "true", 0, "true"},
             {"stretch", "perhaps", 2, ""},
         }) {
        const CommandResult r = run({"settings", "set", c.key, c.value});
        EXPECT_EQ(r.status, c.status) << c.key << " " << c.value << "\n" << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.key + " = " + c.shown + "\n");
        }
    }
    EXPECT_NE(run({"settings", "set", "temperament", bad}).err.find("line 3: the ratio '0/0'"),
              std::string::npos);

    struct Case {
        std::vector<std::string> options;
        double cents;
    };
    const auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::vector<std::string> args{"detect", "--json", sine};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CommandResult r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NEAR(lastReading(r.out).cents, c.cents, 0.2)
                << ::testing::PrintToString(c.options) << "\n" << r.err;
        }
    };
    // E5 (MIDI 64) is 5 semitones below A4: the stretch there is -0.03 cents.
    check({{{}, 0.03}, {{"--no-stretch"}, 0.0}, {{"--temperament", "equal"}, -3.39},
           {{"--root", "C#", "--no-stretch"}, -3.42 - 37.63}});
    // A stored Scala file; once it is gone, equal temperament with a warning.
    ASSERT_EQ(run({"settings", "set", "temperament", scl}).status, 0);
    ASSERT_EQ(run({"settings", "set", "stretch", "false"}).status, 0);
    check({{{}, 0.0}});
    std::filesystem::remove(scl);
    const CommandResult r = run({"detect", "--json", sine});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("the stored temperament " + scl + " is unusable"), std::string::npos)
        << r.err;
    EXPECT_NEAR(lastReading(r.out).cents, -3.42, 0.2);
    EXPECT_EQ(run({"detect", sine, "--stretch", "--no-stretch"}).status, 2);
}

}  // namespace
