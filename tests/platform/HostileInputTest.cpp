// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Crafted property lists and output paths that must neither crash the program
// nor destroy files: deep nesting, shared-container bombs and cycles, devices,
// FIFOs, symbolic links, long names, the file-size limit and interrupts.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioFileReader.h"
#include "platform/FileIO.h"
#include "platform/KeyedArchive.h"
#include "platform/Plist.h"
#include "platform/StringHelper.h"

namespace fs = std::filesystem;
using namespace krt;

namespace {

std::string tempDir() {
    auto dir = fs::temp_directory_path() /
               ("krt-hostile-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string deepXml(int depth) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) s += "<array>";
    for (int i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>\n";
}

// A binary property list of `count` arrays; array i refers to the objects
// refs(i) (4-byte references and offsets).
std::string binaryArrays(uint32_t count, const std::function<std::vector<uint32_t>(uint32_t)>& refs) {
    std::string b = "bplist00";
    std::vector<uint32_t> offsets;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<uint32_t>(b.size()));
        const std::vector<uint32_t> r = refs(i);
        if (r.size() < 15) {
            b.push_back(static_cast<char>(0xA0 | r.size()));
        } else {
            b.push_back(static_cast<char>(0xAF));
            b.push_back(static_cast<char>(0x12));
            put(r.size(), 4);
        }
        for (uint32_t x : r) put(x, 4);
    }
    const uint64_t table = b.size();
    for (uint32_t o : offsets) put(o, 4);
    b.append(6, '\0');
    b.push_back(4);  // offset size
    b.push_back(4);  // reference size
    put(count, 8);
    put(0, 8);  // top object
    put(table, 8);
    return b;
}

ObjectPtr nested(int depth) {
    ObjectPtr o = makeArray({makeInteger(1)});
    for (int i = 1; i < depth; ++i) o = makeArray({o});
    return o;
}

}  // namespace

TEST(HostilePlist, TooDeepOrExplodingListsAreRefusedBeforeParsing) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"XML 200000 deep", deepXml(200000), "nested too deeply"},
        {"binary 100000 deep",
         binaryArrays(100000,
                      [](uint32_t i) {
                          return i + 1 < 100000 ? std::vector<uint32_t>{i + 1}
                                                : std::vector<uint32_t>{};
                      }),
         "nested too deeply"},
        // 60 arrays each holding the next one twice: 2^60 nodes once copied.
        {"binary shared-container bomb",
         binaryArrays(60,
                      [](uint32_t i) {
                          return i + 1 < 60 ? std::vector<uint32_t>{i + 1, i + 1}
                                            : std::vector<uint32_t>{};
                      }),
         "expand"},
        {"binary cycle", binaryArrays(2, [](uint32_t i) { return std::vector<uint32_t>{1 - i}; }),
         "contains itself"},
        {"binary reference past the table",
         binaryArrays(1, [](uint32_t) { return std::vector<uint32_t>{7}; }), "missing object"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(plist::fromBytes(c.bytes.data(), c.bytes.size(), &error), nullptr) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        KeyedUnarchiver archive;
        EXPECT_FALSE(archive.load(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_NE(archive.error().find(c.reason), std::string::npos)
            << c.what << ": " << archive.error();
    }
    // The same lists as files: read, refused, left as they were.
    const std::string dir = tempDir();
    const std::string path = dir + "/main.plist";
    { std::ofstream(path, std::ios::binary) << cases[0].bytes; }
    std::string error;
    EXPECT_EQ(plist::readFile(path, &error), nullptr);
    EXPECT_NE(error.find("main.plist"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(path), cases[0].bytes.size());
    fs::remove_all(dir);
}

// libplist aborts the whole program on a dictionary key with a NUL inside;
// such a binary list is refused with a message instead, in both text forms.
TEST(HostilePlist, ABinaryKeyHoldingANulIsRefused) {
    struct Case {
        const char* what;
        const char* key;          // written by libplist
        std::string marker;       // its bytes in the binary form
        std::string replacement;  // the same bytes with a NUL character
    } cases[] = {
        {"ASCII key", "aXb", "aXb", std::string("a\0b", 3)},
        {"UTF-16 key", "\xc3\xa9X", std::string("\0\xe9\0X", 4), std::string("\0\xe9\0\0", 4)},
    };
    for (const auto& c : cases) {
        auto dict = makeDictionary();
        dict->set(c.key, makeInteger(1));
        dict->set("fine", makeString("value"));
        const auto raw = plist::toBytes(*dict, plist::Format::Binary);
        std::string bytes(raw.begin(), raw.end());
        const size_t at = bytes.find(c.marker);
        ASSERT_NE(at, std::string::npos) << c.what;
        std::string error;
        ASSERT_TRUE(plist::fromBytes(bytes.data(), bytes.size(), &error)) << c.what << ": " << error;
        bytes.replace(at, c.marker.size(), c.replacement);
        EXPECT_EQ(plist::fromBytes(bytes.data(), bytes.size(), &error), nullptr) << c.what;
        EXPECT_NE(error.find("NUL"), std::string::npos) << c.what << ": " << error;
    }
}

TEST(HostilePlist, NestingUpToTheLimitStillReadsInBothFormats) {
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        const auto fine = plist::toBytes(*nested(plist::kMaxNesting), format);
        std::string error;
        ObjectPtr back = plist::fromBytes(fine.data(), fine.size(), &error);
        ASSERT_TRUE(back) << error;
        EXPECT_TRUE(back->isEqual(*nested(plist::kMaxNesting)));
        const auto deep = plist::toBytes(*nested(plist::kMaxNesting + 1), format);
        EXPECT_EQ(plist::fromBytes(deep.data(), deep.size(), &error), nullptr);
        EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    }
    // Shared leaves (one string referred to many times) are not a bomb, and
    // comments, CDATA and empty containers do not count as nesting.
    auto shared = makeArray();
    for (int i = 0; i < 1000; ++i) shared->add(makeString("same"));
    const auto bytes = plist::toBytes(*shared, plist::Format::Binary);
    EXPECT_TRUE(plist::fromBytes(bytes.data(), bytes.size()));
    std::string xml = "<plist><array><!-- ";
    for (int i = 0; i < 400; ++i) xml += "<array>";
    xml += " --><string><![CDATA[<dict><dict>]]></string>";
    for (int i = 0; i < 400; ++i) xml += "<array/><dict/>";
    xml += "</array></plist>";
    std::string error;
    EXPECT_TRUE(plist::checkStructure(xml.data(), xml.size(), &error)) << error;
}

TEST(HostileOutput, FifoAndCharacterDeviceAreWrittenInPlace) {
    const std::string dir = tempDir();
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    std::string error;
    EXPECT_TRUE(writeFileAtomically(fifo, "through the pipe", 16, &error)) << error;
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"pipe"});

    // /dev/null takes the data and stays a device (it is never renamed over).
    EXPECT_TRUE(writeFileAtomically("/dev/null", "x", 1, &error)) << error;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    WavWriter wav;
    ASSERT_TRUE(wav.open("/dev/null", 2, 48000, &error)) << error;
    const float block[512] = {};
    EXPECT_TRUE(wav.writeInterleaved(block, 256));
    EXPECT_TRUE(wav.commit(&error)) << error;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    fs::remove_all(dir);
}

TEST(HostileOutput, AWavStreamedIntoAFifoIsReadable) {
    const std::string dir = tempDir();
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    std::string error;
    WavWriter wav;
    ASSERT_TRUE(wav.open(fifo, 1, 48000, &error, 1000)) << error;
    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
    EXPECT_TRUE(wav.writeInterleaved(ramp.data(), ramp.size()));
    EXPECT_TRUE(wav.commit(&error)) << error;
    reader.join();
    const std::string copy = dir + "/copy.wav";
    { std::ofstream(copy, std::ios::binary) << received; }
    DecodedAudio audio;
    ASSERT_TRUE(decodeAudioFile(copy, 0, &audio, &error)) << error;
    ASSERT_EQ(audio.frames(), 1000u);
    EXPECT_FLOAT_EQ(audio.channels[0][999], 0.999f);
    fs::remove_all(dir);
}

// A FIFO as an input: with no writer the open neither blocks nor pretends to
// find audio; with a writer the stream reads what comes through.
TEST(HostileInput, AFifoInputNeverBlocksTheOpen) {
    const std::string dir = tempDir();
    const std::string fifo = dir + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        AudioInputStream stream;
        std::string error;
        EXPECT_FALSE(stream.open(fifo, 48000, &error));
        EXPECT_FALSE(error.empty());
    }
    const std::string wavFile = dir + "/ramp.wav";
    std::vector<float> ramp(4800, 0.25f);
    std::string error;
    ASSERT_TRUE(writeWavFile(wavFile, {ramp}, 48000, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readWholeFile(wavFile, &bytes, &error)) << error;
    // What a writer put into the pipe (it fits the pipe's buffer) is read.
    const int keeper = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    AudioInputStream stream;
    ASSERT_TRUE(stream.open(fifo, 48000, &error)) << error;
    ::close(keeper);
    std::vector<std::vector<float>> block;
    size_t frames = 0;
    while (size_t n = stream.read(4096, &block)) frames += n;
    EXPECT_EQ(frames, 4800u);
    fs::remove_all(dir);
}

TEST(HostileOutput, LinksKeepPointingAndFoldersAreRefused) {
    const std::string dir = tempDir();
    { std::ofstream(dir + "/real.txt") << "old"; }
    fs::create_symlink("real.txt", dir + "/link.txt");
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir + "/link.txt", "new", 3, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.txt"));
    std::ifstream in(dir + "/real.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    fs::create_directories(dir + "/folder");
    EXPECT_FALSE(writeFileAtomically(dir + "/folder", "x", 1, &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"folder", "link.txt", "real.txt"}));
    fs::remove_all(dir);
}

// A link whose file does not exist yet (a settings file kept in a dotfiles
// folder) stays a link: the file is made where it points.
TEST(HostileOutput, ADanglingLinkIsWrittenThroughToItsTarget) {
    const std::string dir = tempDir();
    fs::create_directories(dir + "/dotfiles");
    fs::create_symlink("dotfiles/main.plist", dir + "/main.plist");
    fs::create_symlink(dir + "/main.plist", dir + "/chained.plist");  // link -> dangling link
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir + "/chained.plist", "new", 3, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/main.plist"));
    EXPECT_TRUE(fs::is_symlink(dir + "/chained.plist"));
    std::ifstream in(dir + "/dotfiles/main.plist");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_EQ(namesIn(dir + "/dotfiles"), (std::vector<std::string>{"main.plist"}));
    fs::remove_all(dir);
}

TEST(HostileOutput, LongNamesKeepTheirTemporaryNameWithinTheLimit) {
    const std::string dir = tempDir();
    for (size_t length : {200u, 249u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".wav";
        std::string error;
        EXPECT_TRUE(writeFileAtomically(dir + "/" + name, "data", 4, &error))
            << length << ": " << error;
        EXPECT_TRUE(fs::exists(dir + "/" + name));
    }
    EXPECT_EQ(namesIn(dir).size(), 3u);
    // Cut at a character boundary: "é" is two bytes.
    std::string accented;
    while (accented.size() < 250) accented += "\xC3\xA9";
    const std::string temp = temporaryNameFor("/x/" + accented);
    const std::string name = temp.substr(3);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 11, 5), ".tmp-");
    EXPECT_NE(static_cast<unsigned char>(name[name.size() - 12]), 0xC3);
    fs::remove_all(dir);
}

// Runs `body` in a child process; returns its wait status.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(HostileOutput, TheFileSizeLimitFailsTheWriteAndLeavesNothing) {
    const std::string dir = tempDir();
    { std::ofstream(dir + "/out.wav") << "old"; }
    const int status = inChild([&] {
        signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<float> silence(48000, 0.0f);
        std::string error;
        if (writeWavFile(dir + "/out.wav", {silence, silence}, 48000, &error)) return 10;
        return error.find("too large") != std::string::npos ? 0 : 11;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(fs::file_size(dir + "/out.wav"), 3u);
    fs::remove_all(dir);
}

TEST(HostileOutput, AnInterruptRemovesTheTemporaryFile) {
    const std::string dir = tempDir();
    { std::ofstream(dir + "/out.wav") << "old"; }
    for (int sig : {SIGINT, SIGTERM}) {
        const int status = inChild([&] {
            signal(sig, SIG_DFL);
            WavWriter wav;
            std::string error;
            if (!wav.open(dir + "/out.wav", 2, 48000, &error)) return 1;
            std::vector<float> block(2 * 48000, 0.25f);
            wav.writeInterleaved(block.data(), 48000);
            raise(sig);
            return 2;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.wav"});
    }
    fs::remove_all(dir);
}

TEST(HostileAudioInput, UnusableRatesAreRefusedWithAPlainReason) {
    const std::string dir = tempDir();
    std::string error;
    std::vector<float> tone(800, 0.5f);
    // 800 frames at 1 Hz: 800 seconds, 38 million frames once converted.
    WavWriter oneHz;
    ASSERT_TRUE(oneHz.open(dir + "/1hz.wav", 1, 1, &error)) << error;
    oneHz.writeInterleaved(tone.data(), tone.size());
    ASSERT_TRUE(oneHz.commit(&error)) << error;
    DecodedAudio audio;
    EXPECT_FALSE(decodeAudioFile(dir + "/1hz.wav", 48000, &audio, &error));
    EXPECT_NE(error.find("sample rate 1 Hz"), std::string::npos) << error;
    AudioInputStream stream;
    EXPECT_FALSE(stream.open(dir + "/1hz.wav", 48000, &error));

    // A header whose rate is 0.
    ASSERT_TRUE(writeWavFile(dir + "/0hz.wav", {tone}, 48000, &error)) << error;
    {
        std::fstream f(dir + "/0hz.wav", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24);
        const char zero[4] = {};
        f.write(zero, 4);
    }
    EXPECT_FALSE(decodeAudioFile(dir + "/0hz.wav", 48000, &audio, &error));
    EXPECT_EQ(error.find("Internal error"), std::string::npos) << error;
    EXPECT_EQ(error.find("SF_INFO"), std::string::npos) << error;
    fs::remove_all(dir);
}

TEST(HostileAudioInput, StreamingGivesTheSameAudioAsAWholeRead) {
    const std::string dir = tempDir();
    const size_t frames = 44100 * 3 + 17;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / 44100.0));
        right[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 660.0 * i / 44100.0));
    }
    std::string error;
    ASSERT_TRUE(writeWavFile(dir + "/in.wav", {left, right}, 44100, &error)) << error;
    for (double rate : {0.0, 48000.0}) {
        DecodedAudio whole;
        ASSERT_TRUE(decodeAudioFile(dir + "/in.wav", rate, &whole, &error)) << error;
        AudioInputStream stream;
        ASSERT_TRUE(stream.open(dir + "/in.wav", rate, &error)) << error;
        EXPECT_EQ(stream.channels(), 2);
        EXPECT_EQ(stream.sourceSampleRate(), 44100.0);
        std::vector<std::vector<float>> got(2), block;
        for (size_t n; (n = stream.read(333, &block)) > 0;)
            for (int c = 0; c < 2; ++c) got[c].insert(got[c].end(), block[c].begin(), block[c].end());
        EXPECT_TRUE(stream.error().empty());
        ASSERT_EQ(got[0].size(), whole.frames()) << rate;
        EXPECT_NEAR(static_cast<double>(got[0].size()),
                    static_cast<double>(stream.expectedFrames()), 2.0);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < got[c].size(); i += 97)
                ASSERT_NEAR(got[c][i], whole.channels[c][i], 1e-5) << rate << " " << i;
    }
    fs::remove_all(dir);
}

TEST(HostilePlist, TextsThatAreNotUtf8AreNeverWritten) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"plain", true},          {"caf\xc3\xa9", true},  {"\xf0\x9f\x8e\xb8", true},
                 {"\xff", false},          {"caf\xc3", false},     {"\xc0\xaf", false},
                 {"\xed\xa0\x80", false},  {"\xf4\x90\x80\x80", false}, {"\x80", false}};
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;

    const std::string dir = tempDir();
    const std::string path = dir + "/main.plist";
    auto good = makeDictionary();
    good->set("defaultpreset", makeString("Guitar"));
    ASSERT_TRUE(plist::writeFile(path, *good, plist::Format::Xml));
    const auto before = fs::file_size(path);
    for (bool asKey : {false, true}) {
        auto bad = makeDictionary();
        if (asKey)
            bad->set("\xff\xfe", makeInteger(1));
        else
            bad->set("list", makeArray({makeString("ok"), makeString("\xff\xfe")}));
        std::string error;
        EXPECT_FALSE(plist::writeFile(path, *bad, plist::Format::Xml, &error));
        EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
    }
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_TRUE(plist::readFile(path));
    fs::remove_all(dir);
}
