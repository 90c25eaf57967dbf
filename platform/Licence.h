// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The copyright and licence lines every program prints under its name and
// version (--version).

namespace krt {

inline constexpr const char* kCopyrightAndLicence =
    "Copyright (C) 2026 The KRTuner developers\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";

}  // namespace krt
