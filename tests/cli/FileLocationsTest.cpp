// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Where krtuner-cli keeps its files: settings under $XDG_CONFIG_HOME/krtuner,
// presets under $XDG_DATA_HOME/krtuner, and the one-time move of what earlier
// versions left under ~/.local/share/krtuner.

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "tests/cli/CliRun.h"

namespace {

namespace fs = std::filesystem;
using clitest::CommandResult;

// Every regular file under `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = TempHome::read(e.path().string());
    return files;
}

// krtuner-cli with HOME=home and no KRTUNER_HOME, as a person runs it.
CommandResult runAsUser(const std::string& home, const std::vector<std::string>& args,
                        std::vector<std::string> environment = {}) {
    // Given entries come first: the program sees the first of two with one name.
    clitest::RunOptions options;
    options.environment = std::move(environment);
    for (const char* e : {"XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "KRT_LOG=info"})
        options.environment.push_back(e);
    options.environment.push_back("HOME=" + home);
    return clitest::runCliWith("", args, options);  // an empty KRTUNER_HOME counts as unset
}

// A home as the earlier version leaves it: settings (reference pitch 442 Hz),
// three presets of the user, two with percent-encoded file names, and the
// third chosen. The files are made by the program itself, then put where the
// earlier version kept them.
struct EarlierHome {
    TempHome stage;  // made with the program
    std::string home;
    std::string earlierData;
    std::map<std::string, std::string> settings, group;

    EarlierHome() {
        auto run = [&](std::vector<std::string> args) {
            CommandResult r = clitest::runCli(stage.path(), args);
            EXPECT_EQ(r.status, 0) << r.err;
        };
        run({"settings", "set", "referencepitch", "442"});
        run({"presets", "new", "50%/50"});
        run({"presets", "new", ".hidden tuning"});
        run({"presets", "new", "Open G"});
        run({"presets", "set", "38", "43", "50", "55", "59", "62"});
        run({"presets", "save"});
        home = stage.path() + "/user";
        earlierData = home + "/.local/share/krtuner";
        const std::string earlierGroup = earlierData + "/groups/group.org.krtuner.KRTuner";
        fs::create_directories(earlierGroup);
        fs::create_directories(earlierData + "/Settings");
        fs::rename(stage.path() + "/Settings/main.plist", earlierData + "/Settings/main.plist");
        fs::remove_all(stage.path() + "/Settings");  // and the lock file beside the settings
        for (const auto& e : fs::directory_iterator(stage.path()))
            if (e.path().filename() != "user")
                fs::rename(e.path(), earlierGroup + "/" + e.path().filename().string());
        settings = filesUnder(earlierData + "/Settings");
        group = filesUnder(earlierGroup);
    }
};

TEST(FileLocations, TheFirstStartMovesEarlierFilesOnceAndLosesNothing) {
    EarlierHome earlier;
    const std::string& home = earlier.home;
    ASSERT_EQ(earlier.settings.size(), 1u);
    int presetFiles = 0;
    for (const auto& [name, bytes] : earlier.group)
        presetFiles += name.find('%') != std::string::npos ? 1 : 0;
    ASSERT_EQ(presetFiles, 2) << "the fixture holds two percent-encoded preset names";
    ASSERT_TRUE(earlier.group.count("unmanagedstorage.plist"));

    CommandResult r = runAsUser(home, {"presets", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The chosen preset is still the chosen one, and every preset is there.
    EXPECT_NE(r.out.find("* Open G"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("50%/50"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".hidden tuning"), std::string::npos) << r.out;
    // A notice says where the files went.
    EXPECT_NE(r.err.find("moved them there"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(home + "/.config/krtuner"), std::string::npos) << r.err;

    // Every file of the earlier places is at its new place, byte for byte
    // ("presets list" writes nothing back when nothing changed).
    const auto settingsNow = filesUnder(home + "/.config/krtuner");
    EXPECT_EQ(settingsNow.at("main.plist"), earlier.settings.at("main.plist"));
    const auto dataNow = filesUnder(earlier.earlierData);
    for (const auto& [name, bytes] : earlier.group) {
        ASSERT_TRUE(dataNow.count(name)) << name;
        EXPECT_EQ(dataNow.at(name), bytes) << name;
    }
    // Nothing is left at the earlier places.
    EXPECT_FALSE(fs::exists(earlier.earlierData + "/groups"));
    EXPECT_FALSE(fs::exists(earlier.earlierData + "/Settings"));

    r = runAsUser(home, {"settings", "get", "referencepitch"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("442"), std::string::npos) << r.out;

    // The second start moves nothing and says nothing about it.
    const auto before = filesUnder(home);
    r = runAsUser(home, {"presets", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("moved"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("* Open G"), std::string::npos) << r.out;
    EXPECT_EQ(filesUnder(home), before);
}

TEST(FileLocations, XdgFoldersAreUsedWhenAbsoluteAndIgnoredOtherwise) {
    TempHome scratch;
    const std::string home = scratch.path() + "/user";
    const std::string config = scratch.path() + "/conf";
    const std::string data = scratch.path() + "/data";
    fs::create_directories(home);
    struct Case {
        std::string configValue, dataValue;
        std::string settingsFile, presetFolder;
    };
    const Case cases[] = {
        {config, data, config + "/krtuner/main.plist", data + "/krtuner/UserSetting"},
        {"relative/conf", "relative/data", home + "/.config/krtuner/main.plist",
         home + "/.local/share/krtuner/UserSetting"},
        {"", "", home + "/.config/krtuner/main.plist", home + "/.local/share/krtuner/UserSetting"},
    };
    for (const Case& c : cases) {
        fs::remove_all(home);
        fs::remove_all(config);
        fs::remove_all(data);
        fs::create_directories(home);
        const std::vector<std::string> env{"XDG_CONFIG_HOME=" + c.configValue,
                                           "XDG_DATA_HOME=" + c.dataValue};
        CommandResult r = runAsUser(home, {"presets", "new", "Mine"}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        r = runAsUser(home, {"settings", "set", "referencepitch", "441"}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(c.settingsFile)) << c.configValue;
        EXPECT_TRUE(fs::is_regular_file(c.presetFolder + "/Mine.plist")) << c.dataValue;
        EXPECT_FALSE(fs::exists("relative")) << "a relative folder is ignored";
    }
}

}  // namespace
