// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/krtuner-cli/Sounds.h"

#include <strings.h>
#include <cstdio>

#include "host/HostSupport.h"
#include "library/NoteMappingHelper.h"
#include "platform/Paths.h"

namespace cli {

std::optional<std::vector<Sound>> librarySounds(const std::string& library, std::string* error) {
    const std::string folder = library.empty() ? krt::paths::sampleLibraryDirectory() : library;
    const auto loaded = NoteMappingHelper::readAnalyzeFromFile(
        krt::paths::join(folder, krt::kAnalyzeArchiveName), error);
    if (!loaded) return std::nullopt;
    std::vector<Sound> out;
    for (const auto& cat : loaded->listCategories()) {
        Sound s;
        s.index = cat.categoryIndex();
        s.name = cat.categoryName();
        s.lowest = cat.mapFromMidiNote();
        s.highest = cat.mapToMidiNote() - 1;
        for (const auto& [note, des] : cat.single()) {
            bool own = false;
            for (const auto& [v, layer] : des.listVelocity())
                for (const auto& ins : layer.listPlayInstruction()) {
                    own = own || ins.pitchShiftStride() == 1.0f;
                    s.sustained = s.sustained || ins.loopEndFrame() > ins.loopStartFrame();
                }
            s.recorded += own;
        }
        out.push_back(s);
    }
    return out;
}

std::optional<std::string> findSound(const std::string& name, const std::string& library,
                                     std::string* problem) {
    std::string error;
    const auto sounds = librarySounds(library, &error);
    if (!sounds) {
        *problem = "no sample library to choose a sound from: " + error;
        return std::nullopt;
    }
    std::string names;
    for (const Sound& s : *sounds) {
        if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return s.name;
        names += (names.empty() ? "" : ", ") + s.name;
    }
    *problem = "no sound '" + name + "' in the sample library (sounds: " + names + ")";
    return std::nullopt;
}

std::optional<std::string> storedSoundName() {
    const krt::ObjectPtr value = krt::host::storedSetting("sound");
    if (!value || !value->isString()) return std::nullopt;
    return value->stringValue();
}

std::optional<Sound> chosenSound(const std::optional<std::string>& option,
                                 const std::string& library, const std::string& command,
                                 std::string* problem) {
    const std::optional<std::string> storedName = storedSoundName();
    std::string error;
    const auto sounds = librarySounds(library, &error);
    if (!sounds) {
        if (option) {
            *problem = "no sample library to choose a sound from: " + error;
            return std::nullopt;
        }
        return Sound{};  // the command reports the missing library itself
    }
    const Sound first = sounds->empty() ? Sound{} : sounds->front();
    if (!option && !storedName) return first;
    const std::string& wanted = option ? *option : *storedName;
    std::string names;
    for (const Sound& s : *sounds) {
        if (strcasecmp(s.name.c_str(), wanted.c_str()) == 0) return s;
        names += (names.empty() ? "" : ", ") + s.name;
    }
    if (option) {
        *problem = "no sound '" + wanted + "' in the sample library (sounds: " + names + ")";
        return std::nullopt;
    }
    std::fprintf(stderr,
                 "krtuner-cli %s: the stored sound '%s' is not in the sample library; playing "
                 "%s\n",
                 command.c_str(), wanted.c_str(), sounds->empty() ? "nothing" : first.name.c_str());
    return first;
}

}  // namespace cli
