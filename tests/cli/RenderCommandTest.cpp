// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// `krtuner-cli render` with a sample library and MIDI files made by the test.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

// Format 0, 96 ticks per quarter note at the default 120 bpm: middle C from
// 0 to 0.25 s.
std::string tinyMidiFile() {
    const unsigned char bytes[] = {
        'M',  'T',  'h', 'd', 0,    0,    0,  6,  0,    0,    0,    1, 0, 96,  // header
        'M',  'T',  'r', 'k', 0,    0,    0,  12,                              // one track
        0x00, 0x90, 60,  100, 0x30, 0x80, 60, 0,  0x00, 0xFF, 0x2F, 0          // on, off, end
    };
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class RenderCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        library = home.path() + "/Library";
        clitest::writeTone(library + "/Strings/single/60_v100.wav", 261.63, 0.5);
        clitest::writeTone(library + "/Strings/single/64_v100.wav", 329.63, 0.5);
        const CommandResult r = clitest::runCli(home.path(), {"analyze", "--quiet", library});
        ASSERT_EQ(r.status, 0) << r.err;
        out = home.path() + "/out.wav";
    }
    CommandResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        CommandResult r = clitest::runCli(home.path(), args);
        EXPECT_FALSE(clitest::crashed(r)) << r.status << "\n" << r.err;
        return r;
    }

    TempHome home;
    std::string library;
    std::string out;
};

TEST_F(RenderCommand, NotesFromTheLibraryGiveAStereo48kFile) {
    const CommandResult r =
        run({out, "--library", library, "--notes", "60", "--duration", "0.3", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("library " + library + ": 2 sample files, 0 unreadable"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("wrote " + out), std::string::npos) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000);
    EXPECT_EQ(w.frames, 14400);
    EXPECT_GT(w.peak, 0.01f);
}

TEST_F(RenderCommand, NotesWithoutASampleAreNamed) {
    const CommandResult r = run({out, "--library", library, "--notes", "0,60,127", "--duration",
                                 "0.3", "--tail", "0", "--dry"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* note : {"note 0 ", "note 127 "})
        EXPECT_NE(r.err.find(std::string("no sample for ") + note), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no sample for note 60 "), std::string::npos) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_GT(w.peak, 0.01f);  // the note that has a sample still sounds
}

TEST_F(RenderCommand, TheLoaderThreadGivesTheSameAudio) {
    // Long enough for refills beyond the preloaded start of each sample.
    const std::vector<std::string> common{"--library",  library, "--notes", "60,64",
                                          "--duration", "0.5",   "--tail",  "0.2"};
    std::vector<std::string> args{out};
    args.insert(args.end(), common.begin(), common.end());
    ASSERT_EQ(run(args).status, 0);
    const clitest::WavInfo offline = clitest::readWav(out);
    args.push_back("--loader-thread");
    ASSERT_EQ(run(args).status, 0);
    const clitest::WavInfo threaded = clitest::readWav(out);
    ASSERT_TRUE(offline.ok && threaded.ok);
    EXPECT_EQ(offline.frames, 48000 * 7 / 10);
    EXPECT_GT(offline.peak, 0.01f);
    EXPECT_TRUE(offline.samples == threaded.samples);
}

TEST_F(RenderCommand, ADamagedSampleFileIsReportedAndTheRestStillPlays) {
    const std::string damaged = library + "/Strings/single/64_v100.wav";
    const std::string good = TempHome::read(damaged);
    struct Case {
        std::string name;
        std::string bytes;  // empty: the file is gone
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing", "", "cannot open sample file " + damaged + ": No such file or directory"},
        {"text", "this is not a sound\n", "cannot decode sample file " + damaged + ": "},
        {"header only", good.substr(0, 30), "cannot decode sample file " + damaged + ": "},
    };
    for (const auto& c : cases) {
        fs::remove(damaged);
        if (!c.bytes.empty()) TempHome::write(damaged, c.bytes);
        // The damage is a warning of the log (standard error, shown at the
        // default level); standard output stays for results.
        clitest::RunOptions options;
        options.environment = {"KRT_LOG="};
        CommandResult r = clitest::runCliWith(home.path(),
                                              {"render", out, "--library", library, "--notes",
                                               "60,64", "--duration", "0.3", "--tail", "0", "--dry"},
                                              options);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("1 sample files, 1 unreadable"), std::string::npos) << r.err;
        clitest::WavInfo w = clitest::readWav(out);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.frames, 14400);
        EXPECT_GT(w.peak, 0.01f) << c.name;

        // The damaged note alone would only render silence: that fails, and
        // the earlier output stays as it was.
        r = run({out, "--library", library, "--notes", "64", "--duration", "0.3", "--tail", "0",
                 "--dry"});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("note 64"), std::string::npos) << c.name << "\n" << r.err;
        w = clitest::readWav(out);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.frames, 14400);
        EXPECT_GT(w.peak, 0.01f) << c.name;
    }

    // A WAV cut short plays the frames it still holds.
    TempHome::write(damaged, good.substr(0, good.size() / 3));
    const CommandResult r = run(
        {out, "--library", library, "--notes", "64", "--duration", "0.3", "--tail", "0", "--dry"});
    ASSERT_EQ(r.status, 0) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_GT(w.peak, 0.01f);
}

TEST_F(RenderCommand, AFailedWriteKeepsTheEarlierOutput) {
    TempHome::write(out, "an earlier take");
    // 3 s of stereo float need 1.15 MB; the player's own buffers fit under the cap.
    const CommandResult r = clitest::runCli(
        home.path(),
        {"render", out, "--library", library, "--notes", "60", "--duration", "3", "--tail", "0"},
        1000000);
    EXPECT_FALSE(clitest::crashed(r)) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("krtuner-cli render: " + out), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".partial"), std::string::npos) << r.err;
    EXPECT_TRUE(TempHome::read(out) == "an earlier take");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(home.path())) files += e.exists();
    EXPECT_EQ(files, 2u);  // the library folder and out.wav, no partial file
}

TEST_F(RenderCommand, MidiFilePlays) {
    const std::string midi = home.path() + "/tiny.mid";
    TempHome::write(midi, tinyMidiFile());
    const CommandResult r = run({out, "--library", library, "--midi", midi, "--tail", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000);
    EXPECT_EQ(w.frames, 48000 * 35 / 100);
    EXPECT_GT(w.peak, 0.01f);
}

TEST_F(RenderCommand, BadInputIsRefusedWithoutOutput) {
    const std::string text = home.path() + "/song.mid";
    TempHome::write(text, "this is not a MIDI file\n");
    const std::string cut = home.path() + "/cut.mid";
    TempHome::write(cut, tinyMidiFile().substr(0, 26));
    const std::string headerOnly = home.path() + "/header.mid";
    TempHome::write(headerOnly, tinyMidiFile().substr(0, 14));
    const std::string noArchive = home.path() + "/NoArchive";
    fs::create_directories(noArchive);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;  // each appears in the message
    };
    const std::vector<Case> cases = {
        {{"--midi", text}, 1, {text, "not a Standard MIDI File"}},
        {{"--midi", cut}, 1, {cut, "truncated"}},
        {{"--midi", headerOnly}, 1, {headerOnly, "truncated"}},
        {{"--midi", home.path() + "/none.mid"}, 1, {home.path() + "/none.mid", "no such file"}},
        {{"--notes", "abc"}, 2, {"'abc' is not a MIDI note number"}},
        {{"--notes", "60,,64"}, 2, {"'' is not a MIDI note number"}},
        {{"--notes", "128"}, 2, {"'128' is not a MIDI note number (0-127)"}},
        {{"--notes", "60.5"}, 2, {"'60.5'"}},
        {{"--notes", "-1"}, 2, {"'-1'"}},
        {{"--notes", ""}, 2, {"is not a MIDI note number"}},
        {{"--notes", "60", "--midi", text}, 2, {"either --notes or --midi"}},
        {{"--velocity", "0"}, 2, {"--velocity"}},
        {{"--duration", "x"}, 2, {"--duration", "'x' is not a number"}},
        {{"--library", noArchive}, 1, {noArchive + "/mappingInstruction.kr"}},
        {{"--library", home.path() + "/nolib"}, 1, {home.path() + "/nolib", "does not exist"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{out};
        if (c.args[0] != "--library") args.insert(args.end(), {"--library", library});
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--duration", "0.1", "--tail", "0"});
        if (c.args[0] == "--duration") args.resize(args.size() - 4);
        const CommandResult r = run(args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("krtuner-cli render: ", 0), 0u) << r.err;
        for (const auto& s : c.said)
            EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        EXPECT_FALSE(clitest::exists(out)) << c.args[1];
    }

    CommandResult r = run(
        {out, "--library", library, "--notes", "60", "--duration", "0.1", "--tail", "0", "--dry"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({home.path() + "/nowhere/out.wav", "--library", library, "--notes", "60"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(home.path() + "/nowhere"), std::string::npos) << r.err;
    r = run({home.path(), "--library", library, "--notes", "60"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is a folder"), std::string::npos) << r.err;
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: krtuner-cli render OUT.wav"), std::string::npos) << r.out;
}

}  // namespace
