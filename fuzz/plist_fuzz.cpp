// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Fuzz target: property lists (XML and binary) as the settings store, the
// preset library and the analysis archive reader read them. Whatever the bytes
// (nesting hundreds of thousands deep, shared containers, cycles), each reader
// must give a result or a message: never a crash, a hang or unbounded memory.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/KRAnalyzeModel.h"
#include "platform/Plist.h"
#include "settings/UserSettingHelper.h"
#include "tuner/Settings.h"

namespace {

// A private home holding the files the readers open.
const std::string& home() {
    static const std::string path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "krt-plist-fuzz-XXXXXX").string();
        std::string made = mkdtemp(pattern.data());
        setenv("KRTUNER_HOME", made.c_str(), 1);
        setenv("KRT_LOG", "quiet", 1);
        std::filesystem::create_directories(made + "/Settings");
        return made;
    }();
    return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    const std::string& dir = home();

    // The object model: what reads and is written again (the writer refuses
    // texts that are not UTF-8) must read back, in both formats.
    std::string error;
    if (krt::ObjectPtr object = krt::plist::fromBytes(data, size, &error)) {
        const std::string again = dir + "/again.plist";
        for (auto format : {krt::plist::Format::Xml, krt::plist::Format::Binary}) {
            if (!krt::plist::writeFile(again, *object, format, &error)) continue;
            if (!krt::plist::readFile(again, &error)) __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }

    // The settings store reading Settings/main.plist, and its getters.
    writeFile(dir + "/Settings/main.plist", data, size);
    {
        krt::Settings settings;
        settings.loadSettingsFromFile();
        (void)settings.getRP();
    }

    // The preset library reading a preset file.
    const std::string preset = dir + "/preset.plist";
    writeFile(preset, data, size);
    (void)krt::UserSettingHelper::sharedInstance().LoadUserDataFromFile(preset, &error);

    // The analysis archive reader.
    KRAnalyzeResult result;
    if (!krt::unarchiveAnalyzeResult(data, size, &result, &error) && error.empty())
        __builtin_trap();
    return 0;
}
