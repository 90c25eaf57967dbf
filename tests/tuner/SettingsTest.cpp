// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

#include "platform/Log.h"
#include "platform/Plist.h"
#include "tests/support/TempHome.h"
#include "tuner/Settings.h"

namespace krt {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool sameObject(const ObjectPtr& a, const ObjectPtr& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// A save says "save setting file" at debug level when it wrote the file, and
// only "cannot save setting file: ..." when it could not.
TEST(Settings, ASaveIsReportedOnceAsWhatHappened) {
    const LogLevel previous = logLevel();
    setLogLevel(LogLevel::Debug);
    for (const bool writable : {true, false}) {
        TempHome home;
        Settings s;
        s.setRP(442.0f);
        if (!writable) {
            // The settings file's place is taken by a folder.
            std::filesystem::remove(home.path() + "/Settings/main.plist");
            std::filesystem::create_directories(home.path() + "/Settings/main.plist/inside");
        }
        LogCapture log;
        s.saveSettingsToFile();
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << writable;
        if (writable)
            EXPECT_EQ(lines[0], "save setting file");
        else
            EXPECT_EQ(lines[0].rfind("cannot save setting file: ", 0), 0u) << lines[0];
    }
    setLogLevel(LogLevel::Info);
    {
        TempHome home;
        Settings s;
        LogCapture log;
        s.saveSettingsToFile();
        EXPECT_TRUE(log.lines().empty());  // a debug line, not shown at the default level
    }
    setLogLevel(previous);
}

TEST(Settings, FreshInstallationWritesAnEmptyFileAndFillsDefaultsInMemory) {
    TempHome home;
    Settings s;
    const std::string file = home.path() + "/Settings/main.plist";
    EXPECT_EQ(s.filePath(), file);
    ASSERT_TRUE(std::filesystem::exists(file));
    auto onDisk = asDictionary(plist::readFile(file));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->count(), 0u);

    EXPECT_EQ(s.getRP(), 440.0f);
    ASSERT_TRUE(s.settings()->contains("referencepitch"));
    EXPECT_EQ(asDictionary(plist::readFile(file))->count(), 0u);  // getters do not save
    EXPECT_EQ(s.getPaletteNote(), 48);
    EXPECT_EQ(s.getChromaticNote(), 48);
    EXPECT_EQ(s.getNoteIntervalShift(), 12);
    EXPECT_EQ(s.getNoteOption(), 0);
    EXPECT_TRUE(s.getShowHelp());
    EXPECT_EQ(s.getPreset(), "Guitar - Standard tuning");
    EXPECT_FALSE(s.getInputBoost());

    const LogLevel level = logLevel();
    setLogLevel(LogLevel::Debug);  // "save setting file" is a debug line
    LogCapture log;
    s.saveSettingsToFile();
    EXPECT_TRUE(log.contains("save setting file"));
    setLogLevel(level);
    const std::string xml = readText(file);
    EXPECT_NE(xml.find("<?xml"), std::string::npos);
    auto saved = asDictionary(plist::readFile(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->count(), 8u);
    EXPECT_EQ(saved->get("referencepitch")->kind(), ObjectKind::Real);
    EXPECT_EQ(saved->get("palettenote")->kind(), ObjectKind::Integer);
    EXPECT_EQ(saved->get("showhelp")->kind(), ObjectKind::Boolean);
    EXPECT_EQ(*saved->getString("defaultpreset"), "Guitar - Standard tuning");
}

TEST(Settings, SettersChangeMemoryAndSaveRoundTrips) {
    TempHome home;
    {
        Settings s;
        s.setRP(442.5f);
        s.setPaletteNote(52);
        s.setChromaticNote(61);
        s.setNoteIntervalShift(7);
        s.setNoteOption(2);
        s.setShowHelp(false);
        s.setPreset("Ukulele");
        s.setInputBoost(true);
        Settings unsaved;  // setters alone do not reach the file
        EXPECT_EQ(unsaved.getRP(), 440.0f);
        s.saveSettingsToFile();
    }
    Settings s;
    EXPECT_EQ(s.getRP(), 442.5f);
    EXPECT_EQ(s.getPaletteNote(), 52);
    EXPECT_EQ(s.getChromaticNote(), 61);
    EXPECT_EQ(s.getNoteIntervalShift(), 7);
    EXPECT_EQ(s.getNoteOption(), 2);
    EXPECT_FALSE(s.getShowHelp());
    EXPECT_EQ(s.getPreset(), "Ukulele");
    EXPECT_TRUE(s.getInputBoost());
}

TEST(Settings, AFileThatCannotBeReadIsNeverOverwrittenAndDefaultsStandIn) {
    std::string deep = "<plist><dict><key>a</key>";
    for (int i = 0; i < 200000; ++i) deep += "<array>";
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    const std::string contents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
        "version=\"1.0\"><array><integer>1</integer></array></plist>\n",
        "this is not a property list at all",
        "",
        deep,  // nested far too deeply for the parser's stack
        garbage,
        "<plist><dict><key>defaultpreset</key><string>\xff\xfe</string></dict></plist>",
    };
    for (const std::string& content : contents) {
        TempHome home;
        std::filesystem::create_directories(home.path() + "/Settings");
        const std::string file = home.path() + "/Settings/main.plist";
        std::ofstream(file, std::ios::binary) << content;
        LogCapture log;
        Settings s;
        EXPECT_FALSE(s.loadProblem().empty());
        EXPECT_EQ(log.lines().size(), 1u);
        // Getters give the defaults of a first run; setters change memory only.
        EXPECT_EQ(s.getRP(), 440.0f);
        EXPECT_EQ(s.getPaletteNote(), 48);
        EXPECT_TRUE(s.getShowHelp());
        EXPECT_EQ(s.getPreset(), "Guitar - Standard tuning");
        s.setRP(445.0f);
        EXPECT_EQ(s.getRP(), 445.0f);
        EXPECT_FALSE(s.saveSettingsToFile());
        EXPECT_NE(s.saveProblem().find(file), std::string::npos) << s.saveProblem();
        EXPECT_EQ(readText(file), content);
    }
}

TEST(Settings, AFileFarLargerThanSettingsIsRefusedUnread) {
    TempHome home;
    std::filesystem::create_directories(home.path() + "/Settings");
    const std::string file = home.path() + "/Settings/main.plist";
    std::ofstream(file) << "<plist><dict>";
    std::filesystem::resize_file(file, Settings::kMaxFileBytes + 1);  // sparse: costs nothing
    Settings s;
    EXPECT_NE(s.loadProblem().find("16 MB"), std::string::npos) << s.loadProblem();
    EXPECT_EQ(s.getRP(), 440.0f);
    EXPECT_FALSE(s.saveSettingsToFile());
    EXPECT_EQ(std::filesystem::file_size(file), Settings::kMaxFileBytes + 1);
}

// The window and the command line each hold a store on one file. A save
// writes only what its store changed; the window takes the file's changes
// when it notices them, so the later change of a key wins and nothing else
// is lost.
TEST(Settings, TwoStoresOnOneFileKeepEachOthersChanges) {
    struct Case {
        const char* name;
        std::function<void(Settings& window)> windowBefore;  // before the command line saves
        const char* cliKey;
        ObjectPtr cliValue;
        bool windowNotices;  // takeChangesFromFile between the two saves
        std::function<void(Settings& window)> windowAfter;
        std::vector<std::pair<const char*, ObjectPtr>> expected;
    };
    const Case cases[] = {
        {"different keys", [](Settings& w) { w.setRP(442.0f); }, "notenaming",
         makeString("scientific"), false, nullptr,
         {{"referencepitch", makeReal(442.0)}, {"notenaming", makeString("scientific")}}},
        {"a key the window only read", [](Settings& w) { (void)w.getRP(); }, "referencepitch",
         makeReal(445.0), false, nullptr, {{"referencepitch", makeReal(445.0)}}},
        {"same key, the command line later", [](Settings& w) { w.setRP(442.0f); },
         "referencepitch", makeReal(445.0), true, nullptr, {{"referencepitch", makeReal(445.0)}}},
        {"same key, the window later", nullptr, "referencepitch", makeReal(445.0), true,
         [](Settings& w) { w.setRP(447.0f); }, {{"referencepitch", makeReal(447.0)}}},
        {"a key the window removed", [](Settings& w) { w.settings()->remove("noteoption"); },
         "palettenote", makeInteger(60), true, nullptr,
         {{"noteoption", nullptr}, {"palettenote", makeInteger(60)}, {"showhelp", makeBoolean(false)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        {
            Settings first;
            first.setNoteOption(1);
            first.setShowHelp(false);
            ASSERT_TRUE(first.saveSettingsToFile());
        }
        Settings window;
        EXPECT_EQ(window.getNoteOption(), 1);
        if (c.windowBefore) c.windowBefore(window);
        {
            Settings cli;
            cli.settings()->set(c.cliKey, c.cliValue);
            ASSERT_TRUE(cli.saveSettingsToFile());
        }
        if (c.windowNotices) {
            const auto changed = window.takeChangesFromFile();
            EXPECT_NE(std::find(changed.begin(), changed.end(), c.cliKey), changed.end());
            EXPECT_TRUE(sameObject(window.settings()->get(c.cliKey), c.cliValue));
            EXPECT_TRUE(window.takeChangesFromFile().empty());  // nothing new the second time
        }
        if (c.windowAfter) c.windowAfter(window);
        ASSERT_TRUE(window.saveSettingsToFile());
        auto onDisk = asDictionary(plist::readFile(window.filePath()));
        ASSERT_TRUE(onDisk);
        for (const auto& [key, value] : c.expected)
            EXPECT_TRUE(sameObject(onDisk->get(key), value)) << key;
        if (std::string(c.name) != "a key the window removed") {
            EXPECT_EQ(onDisk->get("noteoption")->intValue(), 1);
        }
        EXPECT_FALSE(onDisk->get("showhelp")->boolValue());
    }
}

TEST(Settings, ASaveWaitsForTheLockOfAnotherSaver) {
    TempHome home;
    Settings s;
    s.setRP(450.0f);
    const int fd = ::open((s.filePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> saved{false};
    std::thread saver([&] { saved = s.saveSettingsToFile(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto during = asDictionary(plist::readFile(s.filePath()));
    EXPECT_FALSE(during->contains("referencepitch"));  // not written while the lock is held
    ::close(fd);
    saver.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(asDictionary(plist::readFile(s.filePath()))->get("referencepitch")->floatValue(),
              450.0f);
}

TEST(Settings, UnwritableDocumentsRunOnDefaults) {
    TempHome home;
    // "Settings" is a regular file, so the folder cannot be made (holds for root too).
    std::ofstream(home.path() + "/Settings") << "x";
    Settings s;
    ASSERT_TRUE(s.settings());
    EXPECT_EQ(s.getRP(), 440.0f);
    s.setRP(450.0f);
    s.saveSettingsToFile();  // fails quietly, loses nothing in memory
    EXPECT_EQ(s.getRP(), 450.0f);
}

TEST(Settings, ValuesOfOtherTypesReadLikeNumbersAndUnreadableOnesGiveTheDefault) {
    TempHome home;
    std::filesystem::create_directories(home.path() + "/Settings");
    auto d = makeDictionary();
    d->set("referencepitch", makeInteger(445));
    d->set("noteoption", makeReal(1.0));
    d->set("defaultpreset", makeInteger(3));
    d->set("palettenote", makeArray());
    d->set("showhelp", makeString("yes"));
    plist::writeFile(home.path() + "/Settings/main.plist", *d, plist::Format::Xml);
    Settings s;
    EXPECT_EQ(s.getRP(), 445.0f);
    EXPECT_EQ(s.getNoteOption(), 1);
    EXPECT_EQ(s.getPreset(), "Guitar - Standard tuning");
    EXPECT_EQ(s.getPaletteNote(), 48);
    EXPECT_TRUE(s.getShowHelp());
    // Reading does not count as a change: a save keeps the file's values.
    EXPECT_FALSE(s.hasUnsavedChanges());
}

}  // namespace
}  // namespace krt
