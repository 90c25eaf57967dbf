// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Shared regular-expression helper (PCRE2, case-insensitive) with a cache of
// compiled patterns. One instance per process; use it from one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct pcre2_real_code_8;

class StringHelper {
public:
    static StringHelper& sharedInstance();

    StringHelper(const StringHelper&) = delete;
    StringHelper& operator=(const StringHelper&) = delete;

    // The compiled pattern from the cache, compiled and stored on first use;
    // null when the pattern does not compile.
    const pcre2_real_code_8* createRegex(const std::string& pattern);
    // Texts of every whole match, in order.
    std::vector<std::string> matchPartString(const std::string& text, const std::string& pattern);
    // Group texts of the first match: the first requested group always (empty when
    // it matched nothing), each further group only when its text is non-empty.
    // Empty when the pattern does not match.
    std::vector<std::string> matchWholeString(const std::string& text, const std::string& pattern,
                                              const std::vector<int>& groups);
    // The group's text when matchWholeString with that group alone gives exactly
    // one text, else `failValue`.
    std::string tryExtract(const std::string& text, const std::string& pattern, int group,
                           const std::string& failValue);

    size_t cachedPatternCount() const { return cacheRegex_.size(); }

private:
    StringHelper() = default;
    ~StringHelper();
    struct CodeDeleter {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::unordered_map<std::string, std::unique_ptr<pcre2_real_code_8, CodeDeleter>> cacheRegex_;
};

namespace krt {
// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(const std::string& text);
}  // namespace krt
