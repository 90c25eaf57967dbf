// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The command line as a whole: help, version, argument errors and exit
// statuses of every command, the log levels on standard error, and standard
// output holding only results.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;

class CommandLine : public ::testing::Test {
  protected:
    TempHome home;
    CommandResult run(const std::vector<std::string>& args) { return clitest::runCli(home.path(), args); }
};

const std::vector<std::string> kCommands = {"detect",  "listen", "play",    "devices",
                                            "instrument", "render", "fx",   "analyze",
                                            "inspect", "presets"};

TEST_F(CommandLine, EveryCommandAnswersHelpInItsOwnWords) {
    for (const auto& command : kCommands) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{command, "--help"}, {command, "-h"}, {"help", command},
              {"--help", command}}) {
            const CommandResult r = run(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << "\n" << r.err;
            EXPECT_EQ(r.out.rfind("usage: krtuner-cli " + command, 0), 0u)
                << args[0] << " " << args[1] << "\n" << r.out;
            EXPECT_NE(r.out.find("--verbose"), std::string::npos) << command;
            EXPECT_EQ(r.err, "") << command;
        }
    }
    const CommandResult top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const auto& command : kCommands)
        EXPECT_NE(top.out.find("\n  " + command + " "), std::string::npos) << command;
    const CommandResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("krtuner-cli ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
}

TEST_F(CommandLine, BadArgumentsAreExitStatusTwoWithTheCommandNamed) {
    const std::string wav = home.path() + "/a.wav";
    clitest::writeTone(wav, 440.0, 0.3);
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"detect", wav, "--frobnicate"}, "unknown option --frobnicate"},
        {{"detect", "--reference", "abc", wav}, "--reference: 'abc' is not a number"},
        {{"detect", "--reference", "12abc", wav}, "'12abc' is not a number"},
        {{"detect", wav, "--reference"}, "option --reference needs a value"},
        {{"listen", "extra"}, "unexpected argument 'extra'"},
        // One range and one wording for every command that takes a reference pitch.
        {{"listen", "--reference", "300"}, "--reference must be from 400.0 to 453.0 Hz (got 300)"},
        {{"detect", "--reference", "399.9", wav}, "must be from 400.0 to 453.0 Hz (got 399.9)"},
        {{"trace", wav, "o.png", "--reference", "453.1"}, "must be from 400.0 to 453.0 Hz"},
        {{"play", "A5", "--reference", "500"}, "--reference must be from 400.0 to 453.0 Hz"},
        {{"render", "o.wav", "--reference", "0"}, "--reference must be from 400.0 to 453.0 Hz"},
        {{"instrument", "--reference", "1000"}, "--reference must be from 400.0 to 453.0 Hz"},
        {{"play"}, "give one NOTE"},
        {{"play", "H5"}, "'H5' is not a note"},
        {{"play", "A5", "--duration", "-1"}, "--duration"},
        {{"devices", "--api", "nonesuch"}, "unknown audio API 'nonesuch'"},
        {{"play", "A5", "--api", "foo"}, "unknown audio API 'foo'"},
        {{"listen", "--midi-api", "foo"}, "unknown MIDI API 'foo'"},
        {{"instrument", "--midi-api", "foo"}, "unknown MIDI API 'foo'"},
        {{"instrument", "--reference", "nan"}, "--reference: 'nan' is not a number"},
        {{"render", "o.wav", "--tail", "inf"}, "--tail: 'inf' is not a number"},
        {{"render"}, "give exactly one output file"},
        {{"fx", wav}, "expected an input file and an output file"},
        {{"analyze"}, "give exactly one sample root folder"},
        {{"inspect", "a", "b"}, "give exactly one archive"},
        {{"presets", "frob"}, "unknown action 'frob'"},
        {{"presets", "show"}, "needs exactly one preset NAME"},
        {{"presets", "set", "E2", "X9"}, "'X9' is not a note"},
    };
    for (const auto& c : cases) {
        const CommandResult r = run(c.args);
        const std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, 2) << name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << name << "\n" << r.err;
        if (c.args[0] != "presets" || c.args.size() > 1) {
            EXPECT_EQ(r.err.rfind("krtuner-cli " + c.args[0], 0), 0u) << name << "\n" << r.err;
        }
        EXPECT_EQ(r.out, "") << name;
    }

    CommandResult r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: krtuner-cli COMMAND"), std::string::npos) << r.err;
    r = run({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos) << r.err;
}

TEST_F(CommandLine, OptionsAreTakenInAnyOrderAndWithEqualsSigns) {
    const std::string wav = home.path() + "/a.wav";
    clitest::writeTone(wav, 440.0, 1.0);
    const std::vector<std::vector<std::string>> forms = {
        {"detect", "--reference", "442", wav},
        {"detect", wav, "--reference=442"},
        {"--verbose", "detect", wav, "--reference", "442"},
        {"detect", "--reference", "442", "--", wav},
    };
    std::string first;
    for (const auto& args : forms) {
        const CommandResult r = run(args);
        ASSERT_EQ(r.status, 0) << args[1] << "\n" << r.err;
        EXPECT_NE(r.out.find("A5  (MIDI 69)"), std::string::npos) << r.out;
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
    }
}

// Every line of `text` as JSON; a line that does not parse fails the test.
std::vector<nlohmann::ordered_json> jsonLines(const std::string& text) {
    std::vector<nlohmann::ordered_json> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        out.push_back(nlohmann::ordered_json::parse(line, nullptr, false));
        EXPECT_FALSE(out.back().is_discarded()) << line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

TEST_F(CommandLine, JsonOutputIsOneValidObjectPerLine) {
    const std::string wav = home.path() + "/a.wav";
    clitest::writeTone(wav, 440.0, 1.0);
    CommandResult r = run({"detect", "--json", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ticks = jsonLines(r.out);
    ASSERT_EQ(ticks.size(), 10u);
    const auto& last = ticks.back();
    EXPECT_DOUBLE_EQ(last["t"].get<double>(), 1.0);
    EXPECT_EQ(last["current"], 69);
    EXPECT_EQ(last["name"], "A5");
    EXPECT_NEAR(last["hz"].get<double>(), 440.0, 0.5);
    EXPECT_TRUE(ticks.front()["current"].is_null());
    // the documented key order
    std::vector<std::string> keys;
    for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 9u);
    EXPECT_EQ(keys.front(), "file");

    r = run({"presets", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = jsonLines(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["ok"], true);
    EXPECT_GE(list[0]["presets"].size(), 30u);
    r = run({"presets", "show", "no such preset", "--json"});
    EXPECT_EQ(r.status, 2);
    const auto error = jsonLines(r.out);
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0]["ok"], false);
    EXPECT_NE(error[0]["error"].get<std::string>().find("no such preset"), std::string::npos);
}

}  // namespace

namespace {

// A small sample library as the program's resources (WaveFiles) and as a
// --library folder.
class Diagnostics : public ::testing::Test {
  protected:
    void SetUp() override {
        resources = home.path() + "/resources";
        library = resources + "/WaveFiles";
        clitest::writeTone(library + "/Strings/single/60_v100.wav", 261.63, 0.5);
        clitest::writeTone(library + "/Strings/single/69_v100.wav", 440.0, 0.5);
        const CommandResult r = clitest::runCli(home.path(), {"analyze", "--quiet", library});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        input = home.path() + "/a440.wav";
        clitest::writeTone(input, 440.0, 1.5);
    }
    // level: the KRT_LOG value ("" for none)
    CommandResult run(const std::vector<std::string>& args, const std::string& level) {
        clitest::RunOptions options;
        options.environment = {"KRT_LOG=" + level, "KRTUNER_RESOURCES=" + resources};
        return clitest::runCliWith(home.path(), args, options);
    }

    TempHome home;
    std::string resources, library, input;
};

bool onlyLinesStartingWith(const std::string& text, const std::string& start) {
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, start.size(), start) != 0) return false;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        at = end + 1;
    }
    return true;
}

TEST_F(Diagnostics, EngineMessagesAreDebugLinesOfTheLogNeverResults) {
    const std::string out = home.path() + "/out.wav";
    struct Case {
        std::vector<std::string> args;
        std::string resultStart;  // every line of standard output starts so ("" for none)
        std::string debugLine;    // a diagnostic the command causes
    };
    const std::vector<Case> cases = {
        {{"render", out, "--library", library, "--notes", "60", "--duration", "0.3", "--tail",
          "0"},
         "",
         "remove note: 60"},
        {{"listen", "--input", input}, "note ", "init controller"},
        {{"analyze", library}, "", "analyze cache Slot = "},
    };
    const std::vector<std::string> diagnostics = {"remove note", "change to o", "init controller",
                                                  "analyze cache Slot", "minumumAvailableByte",
                                                  "new note "};
    for (const auto& c : cases) {
        const std::string name = c.args[0];
        for (const std::string level : {"", "info", "quiet", "debug", "verbose"}) {
            std::vector<std::string> args = c.args;
            if (level == "verbose") args.push_back("--verbose");
            const CommandResult r = run(args, level == "verbose" ? "" : level);
            ASSERT_EQ(r.status, 0) << name << " " << level << "\n" << r.err;
            if (c.resultStart.empty() && name != "analyze") {
                EXPECT_EQ(r.out, "") << name << " " << level;
            } else if (name == "listen") {
                EXPECT_TRUE(onlyLinesStartingWith(r.out, c.resultStart))
                    << name << " " << level << "\n" << r.out;
                EXPECT_NE(r.out.find("note A5 (MIDI 69)"), std::string::npos) << r.out;
            }
            for (const auto& d : diagnostics)
                EXPECT_EQ(r.out.find(d), std::string::npos) << name << " " << level << ": " << d;
            const bool debug = level == "debug" || level == "verbose";
            EXPECT_EQ(r.err.find(c.debugLine) != std::string::npos, debug)
                << name << " " << level << "\n" << r.err;
        }
    }
}

TEST_F(Diagnostics, AnErrorIsSaidOnce) {
    // No audio server can be reached under this name: the reason appears once.
    clitest::RunOptions options;
    options.environment = {"KRT_LOG=", "KRTUNER_RESOURCES=" + resources,
                           "JACK_DEFAULT_SERVER=krt-none-" + std::to_string(getpid()),
                           "PULSE_SERVER=unix:/nonexistent/krt-pulse", "ALSA_CONFIG_PATH=/dev/null"};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"play", "A5", "--api", "pulse"},
          {"listen", "--api", "pulse"}}) {
        const CommandResult r = clitest::runCliWith(home.path(), args, options);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        // every line of the report is different
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < r.err.size()) {
            const size_t end = r.err.find('\n', at);
            std::string line = r.err.substr(at, end - at);
            // the error without the command's prefix
            if (const size_t colon = line.find(": "); line.rfind("krtuner-cli", 0) == 0)
                line = line.substr(colon + 2);
            if (!line.empty()) lines.push_back(line);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        for (size_t i = 0; i < lines.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                EXPECT_EQ(lines[i].find(lines[j]), std::string::npos)
                    << args[0] << ": said twice:\n" << r.err;
    }
}

}  // namespace

namespace {

TEST(JsonForTools, EveryLineNamesItsFileAndErrorsAreJsonToo) {
    TempHome home;
    const std::string a = home.path() + "/a.wav";
    // A name that is not UTF-8 (byte 0xFF), as file names on Linux may be.
    const std::string odd = home.path() + "/odd\xff.wav";
    const std::string missing = home.path() + "/missing.wav";
    clitest::writeTone(a, 440.0, 0.5);
    clitest::writeTone(odd, 440.0, 0.5);
    CommandResult r = clitest::runCli(home.path(), {"detect", "--json", a, odd, missing});
    EXPECT_EQ(r.status, 1);
    const auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 11u) << r.out;
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i]["file"], a);
    // the bad byte becomes U+FFFD: the line stays valid JSON
    for (size_t i = 5; i < 10; ++i)
        EXPECT_EQ(lines[i]["file"], home.path() + "/odd\xEF\xBF\xBD.wav") << lines[i].dump();
    EXPECT_EQ(lines[10]["file"], missing);
    EXPECT_FALSE(lines[10]["error"].get<std::string>().empty());
    EXPECT_NE(r.err.find("krtuner-cli detect: " + missing), std::string::npos) << r.err;

    // argument errors of a command given --json
    r = clitest::runCli(home.path(), {"detect", "--json", "--reference", "abc", a});
    EXPECT_EQ(r.status, 2);
    auto error = jsonLines(r.out);
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0]["ok"], false);
    EXPECT_NE(error[0]["error"].get<std::string>().find("'abc' is not a number"), std::string::npos);
    EXPECT_NE(r.err.find("'abc' is not a number"), std::string::npos);

    r = clitest::runCli(home.path(), {"devices", "--json", "--api", "nonesuch"});
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(jsonLines(r.out).size(), 1u);
    r = clitest::runCli(home.path(), {"devices", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto devices = jsonLines(r.out);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0]["apis"].is_array());
    EXPECT_TRUE(devices[0]["midi"].is_object());

    const std::string library = home.path() + "/Library";
    clitest::writeTone(library + "/Strings/single/69_v100.wav", 440.0, 0.3);
    ASSERT_EQ(clitest::runCli(home.path(), {"analyze", "--quiet", library}).status, 0);
    r = clitest::runCli(home.path(), {"inspect", "--json", library});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto archive = jsonLines(r.out);
    ASSERT_EQ(archive.size(), 1u);
    const auto& strings = archive[0]["categories"][0];
    EXPECT_EQ(strings["name"], "Strings");
    bool found = false;
    for (const auto& single : strings["singles"])
        if (single["note"] == 69) {
            found = true;
            EXPECT_EQ(single["name"], "A5");
            EXPECT_EQ(single["recorded"], true);
            EXPECT_EQ(single["velocities"][0]["instructions"][0]["file"], "69_v100.wav");
        }
    EXPECT_TRUE(found);
    r = clitest::runCli(home.path(), {"inspect", "--json", home.path() + "/none.kr"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(jsonLines(r.out).size(), 1u);
}

}  // namespace

TEST_F(CommandLine, HelpOnAnUnknownCommandIsAUsageError) {
    const CommandResult r = run({"help", "bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command 'bogus'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("detect"), std::string::npos) << r.err;  // the list
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(CommandLine, EveryActionsHelpNamesItsOperandsWithAnExample) {
    struct Case {
        std::vector<std::string> args;
        const char* usage;
        const char* example;
    };
    const std::vector<Case> cases = {
        {{"presets", "set", "--help"}, "usage: krtuner-cli presets set NOTE1 [NOTE2 .. NOTE6]",
         "krtuner-cli presets set "},
        {{"presets", "show", "--help"}, "usage: krtuner-cli presets show NAME",
         "krtuner-cli presets show \""},
        {{"presets", "select", "-h"}, "usage: krtuner-cli presets select NAME",
         "krtuner-cli presets select \""},
        {{"presets", "new", "--help"}, "usage: krtuner-cli presets new NAME",
         "krtuner-cli presets new \""},
        {{"presets", "delete", "--help"}, "usage: krtuner-cli presets delete NAME",
         "krtuner-cli presets delete \""},
        {{"presets", "save", "--help"}, "usage: krtuner-cli presets save", "krtuner-cli presets save"},
        {{"presets", "list", "--help"}, "usage: krtuner-cli presets list",
         "krtuner-cli presets list"},
        {{"help", "presets", "set"}, "usage: krtuner-cli presets set NOTE1", "presets set D4"},
        {{"settings", "set", "--help"}, "usage: krtuner-cli settings set KEY VALUE",
         "krtuner-cli settings set referencepitch 442"},
        {{"settings", "get", "--help"}, "usage: krtuner-cli settings get KEY",
         "krtuner-cli settings get referencepitch"},
        {{"settings", "reset", "--help"}, "usage: krtuner-cli settings reset",
         "krtuner-cli settings reset"},
    };
    for (const Case& c : cases) {
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("example:\n  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.example), std::string::npos) << r.out;
    }
}

TEST_F(CommandLine, EveryErrorOfACommandGivenJsonIsJson) {
    const std::vector<std::vector<std::string>> cases = {
        {"presets", "bogus", "--json"},
        {"presets", "show", "--json"},
        {"presets", "show", "NoSuchPreset", "--json"},
        {"detect", "--json"},
        {"detect", "--json", "--reference", "300", "a.wav"},
        {"settings", "get", "--json"},
        {"settings", "get", "nokey", "--json"},
        {"inspect", "--json"},
        {"sounds", "--json", "--library", "/nonexistent"},
        {"devices", "--json", "--bogus"},
    };
    for (const auto& args : cases) {
        const CommandResult r = run(args);
        EXPECT_NE(r.status, 0) << args[0] << " " << args[1];
        const auto line = r.out.substr(0, r.out.find('\n'));
        const auto json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << args[0] << " " << args[1] << ": '" << r.out << "'";
        EXPECT_EQ(json.value("ok", true), false) << r.out;
        EXPECT_FALSE(json.value("error", "").empty()) << r.out;
        EXPECT_FALSE(r.err.empty());
    }
}
