// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace krt {

namespace {

std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n')) t.remove_suffix(1);
    return t;
}

// Reads a decimal floating-point number at the start of t (C locale syntax:
// sign, digits, optional fraction, optional exponent, or inf/nan). Returns the
// number of characters used, 0 when there is no number.
size_t readDouble(std::string_view t, double* out) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    auto rest = t.substr(i);
    double v = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtod does.
        size_t used = static_cast<size_t>(r.ptr - rest.data());
        bool big = false;
        for (char c : rest.substr(0, used)) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') { big = true; break; }
        }
        const auto epos = rest.substr(0, used).find_first_of("eE");
        if (epos != std::string_view::npos && epos + 1 < used && rest[epos + 1] == '-') big = false;
        v = big ? std::numeric_limits<double>::infinity() : 0.0;
        *out = negative ? -v : v;
        return i + used;
    }
    if (r.ec != std::errc()) return 0;
    // from_chars does not take a leading '+' or "-"; handled above. Reject a
    // second sign ("+-1").
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) return 0;
    *out = negative ? -v : v;
    return i + static_cast<size_t>(r.ptr - rest.data());
}

}  // namespace

int64_t leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    const int64_t limit = std::numeric_limits<int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d = text[i] - '0';
        if (v > (limit - d) / 10) return negative ? std::numeric_limits<int64_t>::min() : limit;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

double leadingDouble(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    double v = 0;
    return readDouble(text.substr(i), &v) ? v : 0.0;
}

std::optional<double> parseWholeDouble(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    double v = 0;
    const size_t used = readDouble(text, &v);
    if (used == 0 || used != text.size()) return std::nullopt;
    return v;
}

std::optional<float> parseWholeFloat(std::string_view text) {
    auto d = parseWholeDouble(text);
    if (!d) return std::nullopt;
    return static_cast<float>(*d);
}

std::optional<int64_t> parseWholeInteger(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    if (text[0] == '+') i = 1;
    int64_t v = 0;
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    if (i == 1 && text.size() > 1 && text[1] == '-') return std::nullopt;
    return v;
}

std::string formatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

}  // namespace krt
