// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Number <-> text conversions, independent of the process locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krt {

// The leading decimal integer after optional spaces and an optional sign; 0 when
// the text has no leading digits. Saturates at the int64 range.
int64_t leadingInteger(std::string_view text);
// The leading decimal number (as strtod reads it in the C locale); 0 when none.
double leadingDouble(std::string_view text);
// A number that fills the whole text (surrounding spaces allowed), C locale.
std::optional<double> parseWholeDouble(std::string_view text);
std::optional<float> parseWholeFloat(std::string_view text);
std::optional<int64_t> parseWholeInteger(std::string_view text);
// Shortest text that reads back as the same double ("440", "0.1", "1e+30").
std::string formatDouble(double value);

}  // namespace krt
