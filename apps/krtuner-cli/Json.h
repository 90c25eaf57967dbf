// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// JSON output of the commands (nlohmann-json). Objects keep their keys in the
// order they were added; text that is not valid UTF-8 (a file name in another
// encoding) is written with U+FFFD in place of each bad byte, so every line is
// valid JSON.

#include <nlohmann/json.hpp>

#include <string>

namespace cli {

using Json = nlohmann::ordered_json;

// One JSON value as compact text, without a newline.
std::string jsonText(const Json& value);
// Prints one JSON value and a newline on standard output.
void printJson(const Json& value);
// True once an error object ({"ok":false,...} or {...,"error":...}) was printed.
bool jsonErrorPrinted();
// A number rounded to `decimals` places, without "-0" (0.08, 440.02).
Json jsonRounded(double value, int decimals);

}  // namespace cli
