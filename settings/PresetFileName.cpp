// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/PresetFileName.h"

#include <cstdint>
#include <cstdio>

namespace krt {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

uint64_t fnv1a64(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

bool isPlainPresetFileStem(std::string_view name) {
    if (name.empty() || name.size() > kMaxPresetFileStemBytes || name.front() == '.') return false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '%' || isControl(c)) return false;
        const size_t n = utf8SequenceLength(name, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string presetFileStem(std::string_view name) {
    if (isPlainPresetFileStem(name)) return std::string(name);
    if (name.empty()) return "%empty";
    std::string out;
    char hex[4];
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const size_t n = utf8SequenceLength(name, i);
        if (n == 0 || c == '/' || c == '%' || isControl(c) || (i == 0 && c == '.')) {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
            ++i;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    if (out.size() <= kMaxPresetFileStemBytes) return out;
    // Too long: keep a readable head (cut between characters and escapes) and
    // tell names apart by a hash of the whole name.
    size_t keep = kMaxPresetFileStemBytes - 17;
    while (keep > 0) {
        const unsigned char c = static_cast<unsigned char>(out[keep]);
        const bool insideEscape =
            (keep >= 1 && out[keep - 1] == '%') || (keep >= 2 && out[keep - 2] == '%');
        if ((c & 0xC0) != 0x80 && !insideEscape) break;
        --keep;
    }
    char tail[20];
    std::snprintf(tail, sizeof tail, "%%%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    return out.substr(0, keep) + tail;
}

}  // namespace krt
