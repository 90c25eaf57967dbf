// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <filesystem>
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

TEST(Settings, AFileThatIsNotADictionaryIsNeverOverwritten) {
    std::string deep = "<plist><dict><key>a</key>";
    for (int i = 0; i < 200000; ++i) deep += "<array>";
    const std::string contents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
        "version=\"1.0\"><array><integer>1</integer></array></plist>\n",
        "this is not a property list at all",
        "",
        deep,  // nested far too deeply for the parser's stack
    };
    for (const std::string& content : contents) {
        TempHome home;
        std::filesystem::create_directories(home.path() + "/Settings");
        const std::string file = home.path() + "/Settings/main.plist";
        std::ofstream(file, std::ios::binary) << content;
        LogCapture log;
        Settings s;
        EXPECT_FALSE(s.settings());
        EXPECT_EQ(log.lines().size(), 1u);
        // Getters give 0, false or no string; setters have no effect; saving writes nothing.
        EXPECT_EQ(s.getRP(), 0.0f);
        EXPECT_EQ(s.getPaletteNote(), 0);
        EXPECT_FALSE(s.getShowHelp());
        EXPECT_EQ(s.getPreset(), "");
        s.setRP(445.0f);
        EXPECT_EQ(s.getRP(), 0.0f);
        s.saveSettingsToFile();
        EXPECT_EQ(readText(file), content);
    }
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

TEST(Settings, ValuesOfOtherTypesReadLikeNumbers) {
    TempHome home;
    std::filesystem::create_directories(home.path() + "/Settings");
    auto d = makeDictionary();
    d->set("referencepitch", makeInteger(445));
    d->set("noteoption", makeReal(1.0));
    d->set("defaultpreset", makeInteger(3));
    plist::writeFile(home.path() + "/Settings/main.plist", *d, plist::Format::Xml);
    Settings s;
    EXPECT_EQ(s.getRP(), 445.0f);
    EXPECT_EQ(s.getNoteOption(), 1);
    EXPECT_EQ(s.getPreset(), "");
}

}  // namespace
}  // namespace krt
