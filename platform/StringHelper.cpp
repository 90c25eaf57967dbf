// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/StringHelper.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

StringHelper& StringHelper::sharedInstance() {
    static StringHelper* instance = new StringHelper();  // lives for the whole process
    return *instance;
}

StringHelper::~StringHelper() = default;

void StringHelper::CodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

const pcre2_real_code_8* StringHelper::createRegex(const std::string& pattern) {
    auto it = cacheRegex_.find(pattern);
    if (it != cacheRegex_.end()) return it->second.get();
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_CASELESS, &errorCode, &errorOffset, nullptr);
    if (!code) return nullptr;
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return cacheRegex_.emplace(pattern, code).first->second.get();
}

namespace {

struct MatchData {
    explicit MatchData(const pcre2_code* code)
        : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

std::string groupText(const std::string& text, pcre2_match_data* md, int group, int matched) {
    if (group < 0 || group >= matched) return {};
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const PCRE2_SIZE start = ov[2 * group], end = ov[2 * group + 1];
    if (start == PCRE2_UNSET || end < start) return {};
    return text.substr(start, end - start);
}

}  // namespace

std::vector<std::string> StringHelper::matchPartString(const std::string& text,
                                                       const std::string& pattern) {
    std::vector<std::string> out;
    const pcre2_code* code = createRegex(pattern);
    if (!code) return out;
    MatchData md(code);
    PCRE2_SIZE offset = 0;
    while (offset <= text.size()) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   offset, 0, md.data, nullptr);
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
        out.push_back(text.substr(ov[0], ov[1] - ov[0]));
        // An empty match advances by one character so the scan always ends.
        offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        if (ov[1] == ov[0]) {
            while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
                ++offset;
        }
    }
    return out;
}

std::vector<std::string> StringHelper::matchWholeString(const std::string& text,
                                                        const std::string& pattern,
                                                        const std::vector<int>& groups) {
    std::vector<std::string> out;
    const pcre2_code* code = createRegex(pattern);
    if (!code || groups.empty()) return out;
    MatchData md(code);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               md.data, nullptr);
    if (rc < 0) return out;
    out.push_back(groupText(text, md.data, groups[0], rc));
    for (size_t i = 1; i < groups.size() && groups[i] != 0; ++i) {
        std::string g = groupText(text, md.data, groups[i], rc);
        if (!g.empty()) out.push_back(std::move(g));
    }
    return out;
}

std::string StringHelper::tryExtract(const std::string& text, const std::string& pattern,
                                     int group, const std::string& failValue) {
    std::vector<std::string> r = matchWholeString(text, pattern, {group});
    return r.size() == 1 ? r[0] : failValue;
}

namespace krt {

bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        int more = 0;
        uint32_t code = 0, least = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        p += more;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace krt
