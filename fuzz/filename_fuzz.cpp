// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Fuzz target: the sample file-name grammar and the loop check (name only, no file).

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/FileHelper.h"
#include "library/KRAudioFile.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        krt::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string name(reinterpret_cast<const char*>(data), size);
    KRAudioFile file;
    file.extractInfoFromName("/samples/Cat/single/" + name);
    file.setLengthInFrame(static_cast<int64_t>(size) * 1000);
    file.checkLoopFrame();
    // properties the analysis relies on
    if (file.noteDifferent() < 0) __builtin_trap();
    if (file.noteUpOrDown() != (file.startNote() > file.endNote())) __builtin_trap();
    if (file.startNote() < 0 || file.endNote() < 0) __builtin_trap();
    if (file.velocity() < 0 || file.roundRobin() < 0 || file.startLoop() < 0 || file.endLoop() < 0)
        __builtin_trap();
    FileHelper::isAudioFileName(name);
    return 0;
}
