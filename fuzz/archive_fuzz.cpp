// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Fuzz target: the analysis archive reader (keyed archive on a property list).
// Any input must give either a result that passes the reader's own limits or a
// message, never a crash, a hang or unbounded memory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/KRAnalyzeModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KRAnalyzeResult result;
    std::string error;
    if (krt::unarchiveAnalyzeResult(data, size, &result, &error)) {
        // What loads must write back and load again to the same records.
        const std::vector<uint8_t> again = krt::archiveAnalyzeResult(result);
        KRAnalyzeResult second;
        if (!krt::unarchiveAnalyzeResult(again.data(), again.size(), &second, &error) ||
            !(second == result))
            __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
