// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/ScalaFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace krt {

namespace {

constexpr size_t kLongestFile = 1 << 20;   // bytes; a scale is a few hundred
constexpr int64_t kMostNotes = 4096;       // per period, and keys per pattern
constexpr double kWidestCents = 1200.0 * 64;  // sixty-four octaves either way

// Splits the text into lines (LF, CRLF or CR), numbering them from 1.
class Lines {
  public:
    explicit Lines(std::string_view text) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = at;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
            lines_.push_back(text.substr(at, end - at));
            if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
            at = end + 1;
        }
    }
    // The next line that is not a comment (nor blank, with skipBlank); false at the end.
    bool next(std::string_view* line, bool skipBlank) {
        while (next_ < lines_.size()) {
            const std::string_view l = lines_[next_++];
            if (!l.empty() && l[0] == '!') continue;
            if (skipBlank && firstToken(l).empty()) continue;
            *line = l;
            return true;
        }
        return false;
    }
    // The number of the line last returned (the last line at the end).
    int number() const { return std::max(1, static_cast<int>(next_)); }

    static std::string_view firstToken(std::string_view l) {
        size_t b = 0;
        while (b < l.size() && (l[b] == ' ' || l[b] == '\t')) ++b;
        size_t e = b;
        while (e < l.size() && l[e] != ' ' && l[e] != '\t') ++e;
        return l.substr(b, e - b);
    }

  private:
    std::vector<std::string_view> lines_;
    size_t next_ = 0;
};

std::string quoted(std::string_view s) {
    std::string q = "'";
    for (char c : s.substr(0, 40)) q += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    if (s.size() > 40) q += "...";
    return q + "'";
}

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole number, optionally signed; empty when the text is not one.
std::optional<int64_t> wholeNumber(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!digits(s) || s.size() > 12) return std::nullopt;
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return negative ? -v : v;
}

// The value of a run of digits (as a double: ratios may have long terms).
double digitValue(std::string_view s) {
    double v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// One pitch line's value in cents, or empty with `why` set.
std::optional<double> pitchCents(std::string_view token, std::string* why) {
    if (token.empty()) {
        *why = "a pitch line holds no value";
        return std::nullopt;
    }
    if (token.find('.') != std::string_view::npos) {
        // cents: [sign] digits . digits (either side may be empty, not both)
        std::string_view s = token;
        bool negative = false;
        if (s[0] == '-' || s[0] == '+') {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        const size_t dot = s.find('.');
        const std::string_view whole = s.substr(0, dot), part = s.substr(dot + 1);
        if ((whole.empty() && part.empty()) || (!whole.empty() && !digits(whole)) ||
            (!part.empty() && !digits(part))) {
            *why = quoted(token) + " is not a cents value";
            return std::nullopt;
        }
        double v = digitValue(whole);
        double scale = 0.1;
        for (char c : part) {
            v += (c - '0') * scale;
            scale /= 10;
        }
        if (negative) v = -v;
        if (!std::isfinite(v) || std::fabs(v) > kWidestCents) {
            *why = quoted(token) + " lies too far from 1/1";
            return std::nullopt;
        }
        return v;
    }
    const size_t slash = token.find('/');
    const std::string_view num = token.substr(0, slash);
    const std::string_view den =
        slash == std::string_view::npos ? std::string_view("1") : token.substr(slash + 1);
    if (!num.empty() && num[0] == '-') {
        *why = "the ratio " + quoted(token) + " is negative";
        return std::nullopt;
    }
    if (!digits(num) || !digits(den)) {
        *why = quoted(token) + " is neither a cents value nor a ratio";
        return std::nullopt;
    }
    const double n = digitValue(num), d = digitValue(den);
    if (n == 0 || d == 0) {
        *why = "the ratio " + quoted(token) + " has a zero term";
        return std::nullopt;
    }
    const double c = 1200.0 * (std::log2(n) - std::log2(d));
    if (!std::isfinite(c) || std::fabs(c) > kWidestCents) {
        *why = "the ratio " + quoted(token) + " lies too far from 1/1";
        return std::nullopt;
    }
    return c;
}

bool failAt(std::string* error, int line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
}

bool readFile(const std::string& path, std::string* text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error) *error = path + ": cannot be read";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ScalaScale> parseScalaScale(std::string_view text, std::string* error) {
    if (text.size() > kLongestFile) {
        failAt(error, 1, "the file is too long for a scale");
        return std::nullopt;
    }
    Lines lines(text);
    std::string_view line;
    ScalaScale scale;
    // 1. the description (any text, may be blank)
    if (!lines.next(&line, false)) {
        failAt(error, lines.number(), "the file ends before the description line");
        return std::nullopt;
    }
    scale.description = std::string(line);
    while (!scale.description.empty() &&
           (scale.description.back() == ' ' || scale.description.back() == '\t'))
        scale.description.pop_back();
    // 2. the number of notes
    if (!lines.next(&line, true)) {
        failAt(error, lines.number(), "the file ends before the number of notes");
        return std::nullopt;
    }
    const std::string_view countText = Lines::firstToken(line);
    const std::optional<int64_t> count = wholeNumber(countText);
    if (!count || *count < 0) {
        failAt(error, lines.number(),
               "the number of notes " + quoted(countText) + " is not a whole number");
        return std::nullopt;
    }
    if (*count == 0) {
        failAt(error, lines.number(), "a scale needs at least one note (its period)");
        return std::nullopt;
    }
    if (*count > kMostNotes) {
        failAt(error, lines.number(),
               "more than " + std::to_string(kMostNotes) + " notes to the period");
        return std::nullopt;
    }
    // 3. the pitches
    for (int64_t i = 0; i < *count; ++i) {
        if (!lines.next(&line, true)) {
            failAt(error, lines.number(),
                   "the file ends after " + std::to_string(i) + " of " + std::to_string(*count) +
                       " notes");
            return std::nullopt;
        }
        std::string why;
        const std::optional<double> c = pitchCents(Lines::firstToken(line), &why);
        if (!c) {
            failAt(error, lines.number(), why);
            return std::nullopt;
        }
        scale.cents.push_back(*c);
    }
    if (!(scale.cents.back() > 0)) {
        failAt(error, lines.number(), "the last note (the period) must lie above 1/1");
        return std::nullopt;
    }
    if (lines.next(&line, true)) {
        failAt(error, lines.number(),
               "more notes than the " + std::to_string(*count) + " the file announces");
        return std::nullopt;
    }
    return scale;
}

std::optional<KeyboardMapping> parseKeyboardMapping(std::string_view text, std::string* error) {
    if (text.size() > kLongestFile) {
        failAt(error, 1, "the file is too long for a keyboard mapping");
        return std::nullopt;
    }
    Lines lines(text);
    std::string_view line;
    KeyboardMapping m;
    struct Field {
        const char* what;
        int32_t* value;
        int64_t lowest, highest;
    };
    const Field before[] = {
        {"the map size", &m.size, 0, kMostNotes},
        {"the first note to retune", &m.firstNote, 0, 127},
        {"the last note to retune", &m.lastNote, 0, 127},
        {"the middle note", &m.middleNote, 0, 127},
        {"the reference note", &m.referenceNote, 0, 127},
    };
    auto wholeField = [&](const Field& f) {
        if (!lines.next(&line, true)) {
            failAt(error, lines.number(), std::string("the file ends before ") + f.what);
            return false;
        }
        const std::string_view token = Lines::firstToken(line);
        const std::optional<int64_t> v = wholeNumber(token);
        if (!v) return failAt(error, lines.number(),
                              std::string(f.what) + " " + quoted(token) + " is not a whole number");
        if (*v < f.lowest || *v > f.highest)
            return failAt(error, lines.number(),
                          std::string(f.what) + " " + std::to_string(*v) + " lies outside " +
                              std::to_string(f.lowest) + " to " + std::to_string(f.highest));
        *f.value = static_cast<int32_t>(*v);
        return true;
    };
    for (const Field& f : before) {
        if (!wholeField(f)) return std::nullopt;
        if (f.value == &m.lastNote && m.firstNote > m.lastNote) {
            failAt(error, lines.number(), "the first note to retune lies above the last");
            return std::nullopt;
        }
    }
    // the reference frequency
    if (!lines.next(&line, true)) {
        failAt(error, lines.number(), "the file ends before the reference frequency");
        return std::nullopt;
    }
    {
        const std::string_view token = Lines::firstToken(line);
        std::string why;
        // A frequency is written like a cents value or a whole number.
        std::optional<double> hz;
        if (token.find('.') != std::string_view::npos) {
            hz = pitchCents(token, &why);
        } else if (auto w = wholeNumber(token)) {
            hz = static_cast<double>(*w);
        }
        if (!hz || !(*hz > 0) || *hz > 1e6) {
            failAt(error, lines.number(),
                   "the reference frequency " + quoted(token) + " is not a frequency in Hz");
            return std::nullopt;
        }
        m.referenceFrequency = *hz;
    }
    if (!wholeField({"the formal octave degree", &m.octaveDegree, 0, kMostNotes}))
        return std::nullopt;
    // the mapping: a degree or 'x' per key of the pattern
    while (lines.next(&line, true)) {
        const std::string_view token = Lines::firstToken(line);
        if (static_cast<int64_t>(m.degrees.size()) >= m.size) {
            failAt(error, lines.number(),
                   "more keys than the map size " + std::to_string(m.size));
            return std::nullopt;
        }
        if (token == "x" || token == "X") {
            m.degrees.push_back(-1);
            continue;
        }
        const std::optional<int64_t> d = wholeNumber(token);
        if (!d || *d < 0 || *d > kMostNotes) {
            failAt(error, lines.number(),
                   "the key's degree " + quoted(token) + " is neither a scale degree nor 'x'");
            return std::nullopt;
        }
        m.degrees.push_back(static_cast<int32_t>(*d));
    }
    return m;
}

std::optional<ScalaScale> loadScalaScale(const std::string& path, std::string* error) {
    std::string text, why;
    if (!readFile(path, &text, error)) return std::nullopt;
    auto scale = parseScalaScale(text, &why);
    if (!scale && error) *error = path + ": " + why;
    return scale;
}

std::optional<KeyboardMapping> loadKeyboardMapping(const std::string& path, std::string* error) {
    std::string text, why;
    if (!readFile(path, &text, error)) return std::nullopt;
    auto mapping = parseKeyboardMapping(text, &why);
    if (!mapping && error) *error = path + ": " + why;
    return mapping;
}

}  // namespace krt
