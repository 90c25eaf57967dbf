// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// File names of presets. A preset is stored as "<name>.plist" when its name is
// an ordinary file name; any other name (empty, with '/', '%', control
// characters or invalid UTF-8, starting with '.', longer than 200 bytes) is
// stored under an encoded name that stays inside the preset folder. The name
// that counts is the one inside the document, so the file name may differ (CT).

#include <string>
#include <string_view>

namespace krt {

// Longest stem, in bytes, used as a file name.
inline constexpr size_t kMaxPresetFileStemBytes = 200;

// True when the name is used unchanged as the file-name stem.
bool isPlainPresetFileStem(std::string_view name);
// The stem for a preset name: the name itself when plain, otherwise its
// percent-encoded form ('/', '%', control bytes, invalid UTF-8 and a leading
// '.' become %XX), shortened with a hash when it would pass 200 bytes. The
// result is never empty, never holds '/' or NUL, never starts with '.', and
// distinct names give distinct stems (a plain stem never contains '%'; the
// encoding is reversible up to the 64-bit hash of over-long names).
std::string presetFileStem(std::string_view name);

}  // namespace krt
