// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <cmath>

#include "settings/UserSettingHelper.h"

using namespace krt;

namespace {

UserSettingHelper& helper() {
    return UserSettingHelper::sharedInstance();
}

std::string str(const DictionaryPtr& d, const char* key) {
    const std::string* s = d ? d->getString(key) : nullptr;
    return s ? *s : std::string("<none>");
}

int64_t hashOf(const DictionaryPtr& record) {
    return record->get("hash")->integerValue();
}

std::vector<std::string> displayTexts(const ArrayPtr& set) {
    std::vector<std::string> out;
    for (const auto& item : set->items()) out.push_back(str(asDictionary(item), "displayvalue"));
    return out;
}

std::vector<double> values(const ArrayPtr& set) {
    std::vector<double> out;
    for (const auto& item : set->items())
        out.push_back(asDictionary(item)->get("value")->doubleValue());
    return out;
}

}  // namespace

TEST(DescriptorLanguage, GeneratedTextsHaveTheirFixedForm) {
    EXPECT_EQ(helper().GenerateEnumVariableDes("note1", "midinote(0>>103)", "midinote(25)", "root"),
              "key:note1| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root");
    EXPECT_EQ(helper().GeneratePrimitiveVariableDes("gain", "[0, 100]", "float(50)", "root"),
              "key:gain| type:primitive| range:[0, 100]| default:float(50)| folder:root");
    EXPECT_EQ(helper().GenerateMetaData("group.x", "Veltaro", 1),
              "bundle:group.x| name:Veltaro| version:1");
}

TEST(DescriptorLanguage, DescriptorSegmentsKeepInnerColons) {
    auto d = helper().ArrayDescriptorToDictionary(
        {"key:note1| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root",
         "key:sw| type:enum| valueset:int(0:Off, 1:On)| default:int(0)| folder:ccmapping",
         "key:odd| name:A:B"});
    ASSERT_EQ(d->count(), 3u);
    auto note1 = d->getDictionary("note1");
    EXPECT_EQ(note1->count(), 5u);
    EXPECT_EQ(str(note1, "type"), "enum");
    EXPECT_EQ(str(note1, "valueset"), "midinote(0>>103)");
    EXPECT_EQ(str(note1, "default"), "midinote(25)");
    EXPECT_EQ(str(note1, "folder"), "root");
    EXPECT_EQ(str(d->getDictionary("sw"), "valueset"), "int(0:Off, 1:On)");
    // A descriptor segment name stops at the first colon.
    EXPECT_EQ(str(d->getDictionary("odd"), "name"), "A:B");
}

TEST(DescriptorLanguage, MetadataNamesMayHoldColons) {
    auto m = helper().MetaDataToDictionary("bundle:group.x| name:A:B| version:3");
    EXPECT_EQ(str(m, "bundle"), "group.x");
    EXPECT_EQ(str(m, "name:A"), "B");
    EXPECT_FALSE(m->contains("name"));
    EXPECT_EQ(str(m, "version"), "3");
}

TEST(DescriptorLanguage, TextsOutsideTheLanguageAreLeftOut) {
    // Segments without a colon or a value, descriptors without a key.
    auto d = helper().ArrayDescriptorToDictionary(
        {"key:a| type| default:| folder:root", "type:enum| folder:root", "", "|||"});
    ASSERT_EQ(d->count(), 1u);
    auto a = d->getDictionary("a");
    EXPECT_FALSE(a->contains("type"));
    EXPECT_FALSE(a->contains("default"));
    EXPECT_EQ(str(a, "folder"), "root");
    EXPECT_EQ(helper().MetaDataToDictionary("name| version:")->count(), 0u);

    EXPECT_EQ(helper().ParseValue("midinote 25"), nullptr);
    EXPECT_EQ(helper().ParseValue("int()"), nullptr);
    EXPECT_TRUE(helper().ParseRangeValue("0, 100").empty());
    EXPECT_TRUE(helper().ParseRangeValue("[0 100]").empty());
    EXPECT_TRUE(helper().ParseRangeValue("[0, ]").empty());
    EXPECT_TRUE(helper().ParseRangeValue("[, 5]").empty());
    EXPECT_EQ(helper().ParseRangeValue("[ -1.5 , 2 ]"), (std::vector<float>{-1.5f, 2.0f}));
}

TEST(DescriptorLanguage, DisplayTextsAndHashesPerType) {
    struct Case {
        const char* typed;
        const char* display;
        int64_t hash;
    } cases[] = {
        {"midinote(25)", "C#1", 824},
        {"midinote(0)", "", 799},
        {"midinote(60)", "C4", 859},
        {"midicc(7)", "CC 07", 618},
        {"midicc(-1)", "None", 516},
        {"int(5)", "05", 99},
        {"int(-3)", "-3", 91},
        {"float(5)", "5.00", 5000141},
        {"float(0.5)", "0.50", 500141},
        {"bool(0)", "False", 235},
        {"bool(yes)", "True", 236},
        {"bool(0t)", "True", 236},
        {"bool(-007)", "True", 236},
        {"bool(0.9)", "False", 235},
        {"other(5)", "None", 0},
        {"other(-5)", "None", 516},
        {"int(99999999999)", "2147483647", -2147483555},
    };
    for (const auto& c : cases) {
        auto r = helper().ParseValue(c.typed);
        ASSERT_NE(r, nullptr) << c.typed;
        EXPECT_EQ(str(r, "displayvalue"), c.display) << c.typed;
        EXPECT_EQ(hashOf(r), c.hash) << c.typed;
        EXPECT_EQ(r->count(), 4u);
    }
    // Values keep their types: integers for note numbers, single precision for floats.
    auto note = helper().ParseValue("midinote(25)");
    EXPECT_EQ(note->get("value")->kind(), ObjectKind::Integer);
    EXPECT_EQ(note->get("value")->integerValue(), 25);
    EXPECT_EQ(str(note, "type"), "midinote");
    auto f = helper().ParseValue("float(0.1)");
    EXPECT_EQ(f->get("value")->doubleValue(), static_cast<double>(0.1f));
    // Strings hash by content.
    EXPECT_EQ(hashOf(helper().ParseValue("string(abc)")),
              hashOf(helper().ParseValue("string( abc )")));
    EXPECT_NE(hashOf(helper().ParseValue("string(abc)")),
              hashOf(helper().ParseValue("string(abd)")));
}

TEST(DescriptorLanguage, NoteNamesBecomeMidiNumbersEverywhere) {
    EXPECT_EQ(helper().TransformNoteNameToNoteNumber("midinote(C4>>E4)"), "midinote(60>>64)");
    EXPECT_EQ(helper().TransformNoteNameToNoteNumber("C#1 and C#1"), "25 and 25");
    // Only sharps: in Bb3 only b3 is a name, and an unknown one.
    EXPECT_EQ(helper().TransformNoteNameToNoteNumber("Bb3"), "B-1");
    auto s = helper().ParseValue("string(Tune C4)");
    EXPECT_EQ(s->get("value")->stringValue(), "Tune 60");
    EXPECT_EQ(str(s, "displayvalue"), "Tune 60");
    EXPECT_EQ(values(helper().ParseValueSet("midinote(C4>>E4)")),
              (std::vector<double>{60, 61, 62, 63, 64}));
}

TEST(DescriptorLanguage, ValueSetsExpandRangesStepsAndLabels) {
    auto notes = helper().ParseValueSet("midinote(0>>103)");
    ASSERT_EQ(notes->count(), 104u);
    EXPECT_EQ(hashOf(asDictionary(notes->at(0))), 799);
    EXPECT_EQ(hashOf(asDictionary(notes->at(103))), 902);

    struct Case {
        const char* text;
        std::vector<double> values;
    } cases[] = {
        {"int(1>>10:3)", {1, 4, 7, 10}},
        {"int(1>>9:3)", {1, 4, 7}},
        {"int(5>>1)", {}},
        {"int(7)", {7}},
        {"int(1, 3>>4); midicc(9)", {1, 3, 4, 9}},
        {"float(0>>1:0.25)", {0, 0.25, 0.5, 0.75, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(values(helper().ParseValueSet(c.text)), c.values) << c.text;

    EXPECT_EQ(displayTexts(helper().ParseValueSet("float(0>>1:0.25)")),
              (std::vector<std::string>{"0.00", "0.25", "0.50", "0.75", "1.00"}));
    // Single-precision steps, each value stored after two-decimal formatting.
    auto tenths = helper().ParseValueSet("float(0>>1:0.1)");
    for (const auto& item : tenths->items()) {
        const double v = asDictionary(item)->get("value")->doubleValue();
        EXPECT_EQ(v, static_cast<double>(static_cast<float>(std::round(v * 100) / 100)));
    }
    auto labelled = helper().ParseValueSet("int(0:Off, 1:On)");
    EXPECT_EQ(displayTexts(labelled), (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(hashOf(asDictionary(labelled->at(1))), 95);  // the hash stays the value's
    auto mixed = helper().ParseValueSet("midicc(7); int(2)");
    EXPECT_EQ(str(asDictionary(mixed->at(0)), "type"), "midicc");
    EXPECT_EQ(str(asDictionary(mixed->at(1)), "type"), "int");
}

TEST(DescriptorLanguage, ValueSetTextsOutsideTheLanguageAreRefusedClearly) {
    struct Case {
        const char* text;
        std::vector<double> values;
        const char* error;
    } cases[] = {
        {"int(1>>5:0)", {}, "step of zero or less"},
        {"int(1>>5:-2)", {}, "step of zero or less"},
        {"float(0>>1:0)", {}, "step of zero or less"},
        {"int(3, 5>>)", {3}, "has no end"},
        {"float(100000000>>100000010)", {}, "never reaches its end"},
        {"int(0>>2147483647)", {}, "more than"},
        {"float(0>>100000:0.001)", {}, "more than"},
        {"no parentheses; int(4)", {4}, "is not type(values)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(values(helper().ParseValueSet(c.text, &error)), c.values) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
    std::string error;
    helper().ParseValueSet("int(1>>3); ", &error);
    EXPECT_EQ(error, "");
}
