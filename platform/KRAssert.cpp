// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/KRAssert.h"

#include <cstdio>
#include <cstdlib>

namespace krt {

void dspAssertFail(const char* function, const char* source, int line,
                   const char* condition) noexcept {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition,
                 function, source, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace krt
