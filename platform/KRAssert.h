// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Argument checks of the DSP modules: on failure print the function, the source
// name, the line and the condition text, then abort, like the platform's assert.

namespace krt {
[[noreturn]] void dspAssertFail(const char* function, const char* source, int line,
                                const char* condition) noexcept;
}

// KR_DSP_ASSERT(source, condition): `source` is the module name ("KRStaticDelay").
#define KR_DSP_ASSERT(source, cond) \
    ((cond) ? (void)0 : ::krt::dspAssertFail(__func__, source, __LINE__, #cond))

// Same check, reporting `text` as the condition where the C++ expression is
// spelled differently from the documented condition text.
#define KR_DSP_ASSERT_TEXT(source, cond, text) \
    ((cond) ? (void)0 : ::krt::dspAssertFail(__func__, source, __LINE__, text))
