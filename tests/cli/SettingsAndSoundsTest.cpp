// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The stored settings on the command line (`settings`, the reference pitch
// that every command uses), the sounds of the sample library (`sounds`,
// --sound, the stored choice, plucks that ring out) and the first run of the
// preset library.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

class SettingsCommand : public ::testing::Test {
  protected:
    CommandResult run(const std::vector<std::string>& args) {
        return clitest::runCli(home.path(), args);
    }
    TempHome home;
};

TEST_F(SettingsCommand, SetChecksAndStoresWhatTheProgramAccepts) {
    struct Case {
        std::string key, value;
        int status;
        std::string stored;  // what `get` shows afterwards (for status 0)
    };
    const std::vector<Case> cases = {
        {"referencepitch", "442", 0, "442.0"},
        {"referencepitch", "441.5", 0, "441.5"},
        {"referencepitch", "441.55", 2, ""},
        {"referencepitch", "399.9", 2, ""},
        {"referencepitch", "453.1", 2, ""},
        {"referencepitch", "nan", 2, ""},
        {"noteoption", "palette", 0, "palette"},
        {"noteoption", "2", 0, "chromatic"},
        {"noteoption", "3", 2, ""},
        {"noteintervalshift", "7", 0, "7"},
        {"noteintervalshift", "6", 2, ""},
        {"inputboost", "true", 0, "true"},
        {"inputboost", "maybe", 2, ""},
        {"readoutgate", "-45.5", 0, "-45.5"},
        {"readoutgate", "3", 2, ""},
        {"readoutgate", "loud", 2, ""},
        {"autotracelevel", "false", 0, "false"},
        {"autotracelevel", "maybe", 2, ""},
        {"midiapi", "alsa", 0, "alsa"},
        {"midiapi", "default", 0, "default"},
        {"midiapi", "coreaudio", 2, ""},
        {"audioinput", "USB Audio: Mic", 0, "USB Audio: Mic"},
        {"audioinput", "default", 0, "default"},
        {"audiooutput", "system", 0, "system"},
        {"audiooutput", "", 2, ""},
        {"midiinput", "none", 0, "none"},
        {"midiinput", "Keys: Keys MIDI 1", 0, "Keys: Keys MIDI 1"},
        {"midiinput", "all", 0, "all"},
        {"midiinput", "", 2, ""},
        {"notenaming", "scientific", 0, "scientific"},
        {"notenaming", "german", 2, ""},
        {"volume", "3", 2, ""},
    };
    for (const auto& c : cases) {
        const CommandResult before = run({"settings", "list"});
        CommandResult r = run({"settings", "set", c.key, c.value});
        EXPECT_EQ(r.status, c.status) << c.key << " " << c.value << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err.rfind("krtuner-cli settings: ", 0), 0u) << r.err;
            EXPECT_EQ(run({"settings", "list"}).out, before.out) << c.key << " " << c.value;
            continue;
        }
        EXPECT_EQ(r.out, c.key + " = " + c.stored + "\n");
        r = run({"settings", "get", c.key});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.stored + "\n") << c.key;
    }
    const CommandResult list = run({"settings"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("referencepitch     441.5\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("sound              default  (default)\n"), std::string::npos)
        << list.out;
    EXPECT_EQ(run({"settings", "get", "nokey"}).status, 2);
    EXPECT_EQ(run({"settings", "set", "referencepitch"}).status, 2);

    // An unreadable settings file is reported and left alone.
    TempHome::write(home.path() + "/Settings/main.plist", "not a property list");
    const CommandResult r = run({"settings", "set", "referencepitch", "445"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(TempHome::read(home.path() + "/Settings/main.plist"), "not a property list");
}

// A small library with a pure 440 Hz sample at MIDI 69, for measuring the pitch
// the commands play.
class StoredReference : public ::testing::Test {
  protected:
    void SetUp() override {
        library = home.path() + "/Library";
        clitest::writeTone(library + "/Strings/single/69_v100.wav", 440.0, 1.5);
        ASSERT_EQ(run({"analyze", "--quiet", library}).status, 0);
    }
    CommandResult run(const std::vector<std::string>& args) {
        return clitest::runCli(home.path(), args);
    }
    // The frequency `detect --reference 440` finds in `file` (0 for none).
    double measured(const std::string& file) {
        const CommandResult r = run({"detect", "--reference", "440", file});
        const size_t hz = r.out.rfind(" Hz");
        if (hz == std::string::npos) return 0;
        const size_t start = r.out.rfind("  ", hz - 1);
        return std::stod(r.out.substr(start + 2, hz - start - 2));
    }
    TempHome home;
    std::string library;
};

TEST_F(StoredReference, RenderPlaysAtTheStoredReferenceUnlessOneIsGiven) {
    const std::string out = home.path() + "/a.wav";
    const std::vector<std::string> render = {"render", out,     "--library", library, "--notes",
                                             "69",     "--dry", "--duration", "1",     "--tail",
                                             "0"};
    ASSERT_EQ(run(render).status, 0);
    EXPECT_NEAR(measured(out), 440.0, 0.3);
    ASSERT_EQ(run({"settings", "set", "referencepitch", "442"}).status, 0);
    ASSERT_EQ(run(render).status, 0);
    EXPECT_NEAR(measured(out), 442.0, 0.3);
    std::vector<std::string> given = render;
    given.insert(given.end(), {"--reference", "436"});
    ASSERT_EQ(run(given).status, 0);
    EXPECT_NEAR(measured(out), 436.0, 0.3);
    // detect measures against the stored reference too: 436 Hz is 23.7 cents flat of 442
    const CommandResult r = run({"detect", "--json", out});
    const std::string last = r.out.substr(r.out.rfind('{'));
    const auto tick = nlohmann::json::parse(last);
    EXPECT_NEAR(tick["cents"].get<double>(), 1200 * std::log2(436.0 / 442.0), 0.5) << last;
}

// RMS of the interleaved stereo samples between two moments.
double rms(const clitest::WavInfo& w, double from, double to) {
    const size_t a = static_cast<size_t>(from * w.sampleRate) * w.channels;
    const size_t b = std::min(w.samples.size(), static_cast<size_t>(to * w.sampleRate) * w.channels);
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(w.samples[i]) * w.samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

// The default library of the build: a plucked guitar that rings out and a
// sustained organ.
class DefaultSounds : public ::testing::Test {
  protected:
    CommandResult run(const std::vector<std::string>& args) {
        return clitest::runCli(home.path(), args);
    }
    // Level of a held A (MIDI 69) late in the note against early, in dB.
    double lateLevel(const std::vector<std::string>& extra) {
        const std::string out = home.path() + "/held.wav";
        std::vector<std::string> args = {"render", out,    "--notes", "A5", "--duration",
                                         "3",      "--tail", "0",     "--dry"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const clitest::WavInfo w = clitest::readWav(out);
        return 20 * std::log10(std::max(1e-9, rms(w, 2.5, 3.0)) / std::max(1e-9, rms(w, 0.1, 0.6)));
    }
    TempHome home;
};

TEST_F(DefaultSounds, ThePluckRingsForSecondsAndTheOrganLasts) {
    const CommandResult list = run({"sounds"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("* Guitar"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  Organ"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("sustained"), std::string::npos) << list.out;

    const double guitar = lateLevel({});
    EXPECT_GT(guitar, -40.0);  // still sounding after 2.5 s
    EXPECT_LT(guitar, -3.0);   // but decaying as a string does
    const double organ = lateLevel({"--sound", "organ"});
    EXPECT_GT(organ, -4.0);  // held notes last

    // The stored choice holds for every command that plays.
    CommandResult r = run({"settings", "set", "sound", "ORGAN"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sound = Organ\n");
    EXPECT_NEAR(lateLevel({}), organ, 0.5);
    EXPECT_NE(run({"sounds"}).out.find("* Organ"), std::string::npos);
    EXPECT_NEAR(lateLevel({"--sound", "Guitar"}), guitar, 0.5);

    r = run({"render", home.path() + "/x.wav", "--sound", "Banjo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no sound 'Banjo'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Guitar, Organ"), std::string::npos) << r.err;
    EXPECT_EQ(run({"play", "A5", "--sound", "Banjo"}).status, 2);
    EXPECT_EQ(run({"settings", "set", "sound", "Banjo"}).status, 2);
}

// A reference tone at the tuner's velocity (80), with the effects, as a palette
// tap or `play` sounds it: near -6 dBFS at its peak across the range of both
// default sounds, never clipping.
TEST_F(DefaultSounds, ReferenceTonesPeakNearMinusSixDecibels) {
    for (const char* sound : {"Guitar", "Organ"}) {
        for (const char* note : {"E3", "A3", "D4", "G4", "B4", "E5", "A5", "E6"}) {
            SCOPED_TRACE(std::string(sound) + " " + note);
            const std::string out = home.path() + "/tone.wav";
            const CommandResult r = run({"render", out, "--notes", note, "--velocity", "80",
                                         "--sound", sound, "--duration", "2"});
            ASSERT_EQ(r.status, 0) << r.err;
            const clitest::WavInfo w = clitest::readWav(out);
            const double peakDb = 20 * std::log10(std::max(1e-9f, w.peak));
            std::printf("%s %s: peak %.1f dBFS\n", sound, note, peakDb);
            EXPECT_GT(peakDb, -11.0);
            EXPECT_LT(peakDb, -2.0);
        }
    }
}

// Commands that only consult the stored options leave a fresh home as it was:
// no settings folder, no main.plist (their inputs and outputs sit in a folder
// of their own inside it).
TEST(FreshHome, CommandsThatOnlyReadSettingsCreateNothing) {
    TempHome home;
    const std::string files = home.path() + "/files";
    fs::create_directory(files);
    const std::string wav = files + "/tone.wav";
    clitest::writeTone(wav, 440.0, 0.5);
    const std::vector<std::vector<std::string>> commands = {
        {"detect", wav},
        {"detect", "--json", "--reference", "442", wav},
        {"listen", "--input", wav},
        {"sounds"},
        {"sounds", "--json"},
        {"trace", wav, files + "/trace.png"},
        {"render", files + "/r.wav", "--notes", "69", "--duration", "0.2", "--tail", "0"},
        {"fx", wav, files + "/fx.wav"},
    };
    for (const auto& args : commands) {
        std::string name;
        for (const auto& a : args) name += " " + a;
        const CommandResult r = clitest::runCli(home.path(), args);
        EXPECT_FALSE(clitest::crashed(r)) << name << "\n" << r.err;
        std::vector<std::string> created;
        for (const auto& e : fs::directory_iterator(home.path()))
            if (e.path() != files) created.push_back(e.path().filename().string());
        EXPECT_EQ(created, std::vector<std::string>{}) << name;
    }
}

TEST(FirstRun, TheWorkingPresetIsTheChosenTuningAndTheLibraryIsWritten) {
    TempHome home;
    const std::string folder = home.path() + "/UserSetting";
    CommandResult r = clitest::runCli(home.path(), {"presets", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("working preset: E4      A4      D5      G5      B5      E6\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("* Guitar - Standard tuning"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::is_directory(folder));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 39u);  // the 38 built-in tunings and the working preset
    // The next run finds the same.
    r = clitest::runCli(home.path(), {"presets", "show", "default"});
    EXPECT_NE(r.out.find("string 1: E4      MIDI 52"), std::string::npos) << r.out;
}

}  // namespace

TEST(SettingsDefaults, DefaultRemovesEveryKey) {
    TempHome home;
    struct Case {
        std::string key, value, shownByDefault;
    };
    const std::vector<Case> cases = {
        {"referencepitch", "442", "440.0"},  {"noteoption", "palette", "detect"},
        {"noteintervalshift", "7", "12"},    {"inputboost", "true", "false"},
        {"audioapi", "alsa", "default"},     {"midiapi", "alsa", "default"},
        {"audioinput", "Mic", "default"},    {"audiooutput", "Speakers", "default"},
        {"midiinput", "Keys", "all"},        {"notenaming", "scientific", "display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(clitest::runCli(home.path(), {"settings", "set", c.key, c.value}).status, 0);
        const CommandResult r = clitest::runCli(home.path(), {"settings", "set", c.key, "default"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(clitest::runCli(home.path(), {"settings", "get", c.key}).out,
                  c.shownByDefault + "\n");
        const std::string stored = TempHome::read(home.path() + "/Settings/main.plist");
        EXPECT_EQ(stored.find("<key>" + c.key + "</key>"), std::string::npos) << stored;
    }
}

TEST(SettingsDefaults, ADamagedFileIsNamedAndResetMovesItAside) {
    TempHome home;
    fs::create_directories(home.path() + "/Settings");
    const std::string file = home.path() + "/Settings/main.plist";
    const std::string garbage = "<plist><dict><key>referencepitch</key>";
    TempHome::write(file, garbage);
    clitest::writeTone(home.path() + "/a.wav", 440.0, 0.6);
    clitest::RunOptions shown;
    shown.environment = {"KRT_LOG=info"};
    // A command that goes on with the defaults says why, where and what to do.
    CommandResult r = clitest::runCliWith(home.path(), {"detect", home.path() + "/a.wav"}, shown);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("settings file " + file + " cannot be read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("krtuner-cli settings reset"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unusable"), std::string::npos) << r.err;
    // `settings` refuses to work on it, and says the same.
    r = clitest::runCli(home.path(), {"settings", "set", "referencepitch", "442"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("krtuner-cli settings reset"), std::string::npos) << r.err;
    EXPECT_EQ(TempHome::read(file), garbage);
    // Reset moves it aside, whole; then settings work from the defaults.
    r = clitest::runCli(home.path(), {"settings", "reset"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(home.path() + "/Settings"))
        if (e.path().filename().string().rfind("main.plist.old-", 0) == 0)
            aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u) << r.out;
    EXPECT_EQ(TempHome::read(aside[0]), garbage);
    EXPECT_NE(r.out.find(aside[0]), std::string::npos) << r.out;
    EXPECT_EQ(clitest::runCli(home.path(), {"settings", "set", "referencepitch", "442"}).status, 0);
    EXPECT_EQ(clitest::runCli(home.path(), {"settings", "get", "referencepitch"}).out, "442.0\n");
}
