// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The analysis records: creation, growth, derived copies, summary and archive round trip.

#include <gtest/gtest.h>

#include <cmath>

#include "library/KRAnalyzeModel.h"

namespace {

KRAnalyzePlayInstruction instruction(int32_t note, int32_t velocity, int32_t cacheId,
                                     std::string file = "60_v100.wav") {
    return KRAnalyzePlayInstruction(std::move(file), "Cat/single", note, velocity, cacheId, 0, 0,
                                    48000, 100, 40000, 1.0f);
}

TEST(KRAnalyzeResult, CreatedFromFolderNames) {
    KRAnalyzeResult empty({}, 21, 108);
    EXPECT_EQ(empty.totalCategory(), 0);
    EXPECT_TRUE(empty.listCategories().empty());
    EXPECT_EQ(empty.totalSlot(), 0);
    EXPECT_EQ(empty.maxLegatoRange(), 0);

    KRAnalyzeResult r({"Guitar", "Organ"}, 21, 108);
    ASSERT_EQ(r.totalCategory(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto& c = r.listCategories()[i];
        EXPECT_EQ(c.categoryIndex(), i);
        EXPECT_EQ(c.categoryName(), i == 0 ? "Guitar" : "Organ");
        EXPECT_EQ(c.mapFromMidiNote(), 21);
        EXPECT_EQ(c.mapToMidiNote(), 108);
        EXPECT_TRUE(c.single().empty());
        EXPECT_TRUE(c.transition()[0].empty());
        EXPECT_TRUE(c.transition()[1].empty());
        EXPECT_EQ(c.maxLegatoRange(), 0);
    }
    EXPECT_TRUE(r.preloadSlotDic().empty());
}

TEST(KRAnalyzeNoteDes, VelocityLayersKeepInsertionOrder) {
    KRAnalyzeNoteDes note(60, 60);
    EXPECT_FALSE(note.isTransition());
    EXPECT_TRUE(KRAnalyzeNoteDes(60, 62).isTransition());
    note.addPlayInstruction(instruction(60, 100, 0, "a.wav"));
    note.addPlayInstruction(instruction(60, 40, 1, "b.wav"));
    note.addPlayInstruction(instruction(60, 100, 2, "c.wav"));
    ASSERT_EQ(note.listVelocity().size(), 2u);
    const auto& loud = note.listVelocity().at(100).listPlayInstruction();
    ASSERT_EQ(loud.size(), 2u);
    EXPECT_EQ(loud[0].fileName(), "a.wav");
    EXPECT_EQ(loud[1].fileName(), "c.wav");
    EXPECT_EQ(note.listVelocity().at(40).velocityNumber(), 40);
}

TEST(KRAnalyzePlayInstruction, ShiftedCopiesUseASinglePrecisionStride) {
    const KRAnalyzePlayInstruction source = instruction(60, 100, 7);
    struct Case {
        int d;
        float stride;
    } cases[] = {{1, std::exp2f(1.0f * (1.0f / 12.0f))},
                 {-2, std::exp2f(-2.0f * (1.0f / 12.0f))},
                 {12, 2.0f},
                 {-3, std::exp2f(-3.0f * (1.0f / 12.0f))}};
    for (const auto& c : cases) {
        const auto copy = source.generatePlayInstructionWithDifferent(c.d);
        EXPECT_EQ(copy.pitchShiftStride(), c.stride) << c.d;
        EXPECT_EQ(copy.noteId(), 60 + c.d);
        EXPECT_EQ(copy.cacheId(), 7);
        EXPECT_EQ(copy.fileName(), source.fileName());
        EXPECT_EQ(copy.folderName(), source.folderName());
        EXPECT_EQ(copy.noteEndFrame(), source.noteEndFrame());
        EXPECT_EQ(copy.loopStartFrame(), source.loopStartFrame());
        EXPECT_EQ(copy.loopEndFrame(), source.loopEndFrame());
    }
    EXPECT_NEAR(source.generatePlayInstructionWithDifferent(1).pitchShiftStride(), 1.05946f, 1e-5);
    EXPECT_NEAR(source.generatePlayInstructionWithDifferent(-2).pitchShiftStride(), 0.890899f,
                1e-6);
    EXPECT_EQ(source.generatePlayInstructionWithDifferent(12).pitchShiftStride(), 2.0f);
}

TEST(KRAnalyzeNoteDes, ShiftedTransitionKeepsItsInterval) {
    KRAnalyzeNoteDes note(60, 62);
    note.addPlayInstruction(instruction(62, 100, 3));
    note.addPlayInstruction(instruction(62, 100, 4));
    note.addPlayInstruction(instruction(62, 50, 5));
    const KRAnalyzeNoteDes copy = note.generateNewNoteDesWithDifferent(-3);
    EXPECT_EQ(copy.startNote(), 57);
    EXPECT_EQ(copy.endNote(), 59);
    EXPECT_TRUE(copy.isTransition());
    ASSERT_EQ(copy.listVelocity().size(), 2u);
    const auto& layer = copy.listVelocity().at(100).listPlayInstruction();
    ASSERT_EQ(layer.size(), 2u);
    EXPECT_EQ(layer[0].cacheId(), 3);
    EXPECT_EQ(layer[1].cacheId(), 4);
    for (const auto& [v, l] : copy.listVelocity())
        for (const auto& ins : l.listPlayInstruction()) {
            EXPECT_EQ(ins.noteId(), 59);
            EXPECT_NEAR(ins.pitchShiftStride(), 0.840896f, 1e-6);
        }
}

TEST(KRAnalyzeResult, SummaryCollectsPreloadIdsPerSlot) {
    KRAnalyzeResult r({"A"}, 21, 108);
    auto& cat = r.listCategories()[0];
    for (int slot = 0; slot < 4; ++slot) {
        KRAnalyzeNoteDes des(60 + slot, 60 + slot);
        des.addPlayInstruction(instruction(60 + slot, 100, slot));
        cat.single()[60 + slot] = des;
        // a borrowed copy of the same slot is visited again
        cat.single()[80 + slot] = des.generateNewNoteDesWithDifferent(20);
    }
    KRAnalyzeNoteDes up(60, 61);
    up.addPlayInstruction(instruction(61, 100, 4));
    cat.transition()[KRAnalyzeCategory::kUp][1][60] = up;
    r.setTotalSlot(5);
    r.setPreloadSlotDic({{99, {1, 2}}});
    r.generateSummaryData();
    ASSERT_EQ(r.preloadSlotDic().size(), 5u);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(r.preloadSlotDic().at(slot), std::set<int32_t>{0}) << slot;
}

KRAnalyzeResult richResult() {
    KRAnalyzeResult r({"Guitar", "Organ"}, 21, 108);
    auto& g = r.listCategories()[0];
    KRAnalyzeNoteDes n60(60, 60);
    n60.addPlayInstruction(KRAnalyzePlayInstruction("60_v64_r1.wav", "Guitar/single", 60, 64, 0, 0,
                                                    0, 67200, 0, 0, 1.0f));
    n60.addPlayInstruction(KRAnalyzePlayInstruction("60_v64_r2.wav", "Guitar/single", 60, 64, 1, 0,
                                                    0, 67201, 0, 0, 1.0f));
    n60.addPlayInstruction(KRAnalyzePlayInstruction("60_v127_r1.wav", "Guitar/single", 60, 127, 2,
                                                    0, 0, 67202, 0, 0, 1.0f));
    g.single()[60] = n60;
    g.single()[61] = n60.generateNewNoteDesWithDifferent(1);
    g.single()[21] = n60.generateNewNoteDesWithDifferent(-39);
    KRAnalyzeNoteDes t(60, 62);
    t.addPlayInstruction(KRAnalyzePlayInstruction("60-62_v100.wav", "Guitar/transition", 62, 100, 3,
                                                  0, 0, 48000, 0, 0, 1.0f));
    g.transition()[0][2][60] = t;
    g.transition()[0][2][59] = t.generateNewNoteDesWithDifferent(-1);
    KRAnalyzeNoteDes down(65, 64);
    down.addPlayInstruction(KRAnalyzePlayInstruction("65-64_v100.wav", "Guitar/transition", 64, 100,
                                                     4, 0, 0, 48000, 0, 0, 1.0f));
    g.transition()[1][1][65] = down;
    g.setMaxLegatoRange(2);
    auto& o = r.listCategories()[1];
    KRAnalyzeNoteDes n48(48, 48);
    n48.addPlayInstruction(KRAnalyzePlayInstruction("48_v100_ls12000_le60000.wav", "Organ/single",
                                                    48, 100, 5, 0, 0, 86400, 12000, 60000, 1.0f));
    o.single()[48] = n48;
    o.setCategoryIndex(1);
    r.setTotalSlot(6);
    r.setMaxLegatoRange(2);
    r.generateSummaryData();
    return r;
}

TEST(AnalyzeArchive, RoundTripKeepsEveryProperty) {
    KRAnalyzeResult r = richResult();
    r.setRootName("WaveFiles");
    const std::vector<uint8_t> bytes = krt::archiveAnalyzeResult(r);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "bplist");
    KRAnalyzeResult back;
    std::string error;
    ASSERT_TRUE(krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &back, &error)) << error;
    EXPECT_EQ(back.rootName(), "");  // not stored
    r.setRootName("");
    EXPECT_TRUE(back == r);
    // spot checks, so a failure says where
    const auto& g = back.listCategories()[0];
    EXPECT_EQ(g.categoryName(), "Guitar");
    EXPECT_EQ(g.single().at(61).listVelocity().at(64).listPlayInstruction()[1].fileName(),
              "60_v64_r2.wav");
    EXPECT_EQ(g.single().at(61).listVelocity().at(64).listPlayInstruction()[1].pitchShiftStride(),
              std::exp2f(1.0f / 12.0f));
    EXPECT_TRUE(g.transition()[1].at(1).at(65).isTransition());
    EXPECT_EQ(back.listCategories()[1]
                  .single()
                  .at(48)
                  .listVelocity()
                  .at(100)
                  .listPlayInstruction()[0]
                  .loopEndFrame(),
              60000);
    EXPECT_EQ(back.preloadSlotDic().size(), 6u);
    // the same result always gives the same bytes
    EXPECT_EQ(krt::archiveAnalyzeResult(back), bytes);
}

TEST(AnalyzeArchive, EmptyResultRoundTrips) {
    KRAnalyzeResult r({}, 0, 0);
    const auto bytes = krt::archiveAnalyzeResult(r);
    KRAnalyzeResult back;
    std::string error;
    ASSERT_TRUE(krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &back, &error)) << error;
    EXPECT_TRUE(back == r);
}

}  // namespace
