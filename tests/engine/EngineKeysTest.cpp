// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Table build from an analysed fixture library, and key handling: round robin,
// mono legato, pedal, out of slots, bounded key lists, pitch bend.

#include <gtest/gtest.h>

#include "EngineFixture.h"

using namespace enginetest;

namespace {

// Category "keys": note 60 with three round-robin files at velocity 100 and
// one at velocity 40, note 64, and legato transitions 60->64 and 64->60.
class KeysLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = makeTempDir("keys");
        const std::string s = root_ + "/keys/single/";
        const std::string t = root_ + "/keys/transition/";
        writeSample(s + "60_v100_r1.wav", 20000, 0.1f);
        writeSample(s + "60_v100_r2.wav", 20000, 0.2f);
        writeSample(s + "60_v100_r3.wav", 20000, 0.3f);
        writeSample(s + "60_v40.wav", 20000, 0.05f);
        writeSample(s + "64_v100.wav", 20000, 0.4f);
        writeSample(t + "60-64_v100.wav", 20000, 0.5f);
        writeSample(t + "64-60_v100.wav", 20000, 0.6f);
        writeArchive(root_);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    static std::string root_;
};
std::string KeysLibrary::root_;

KRPlayInstruction* lastHeld(KRSamplerPlayer* p, int ch = 0) {
    const KRChannelState& st = p->channelStates[ch];
    return st.heldCount > 0 ? st.heldKeys[st.heldCount - 1] : nullptr;
}

}  // namespace

TEST_F(KeysLibrary, BuildGivesEachChannelItsOwnDescriptorsAndOpensEachFileOnce) {
    PlayerHolder p(root_);
    // 7 files; every pitch-shifted copy of them refers to the same slots.
    EXPECT_EQ(p.stats.filesOpened, 7);
    EXPECT_EQ(p.stats.filesFailed, 0);
    EXPECT_EQ(p.stats.preloadsRead, 7);
    EXPECT_EQ(p->core.cacheSlotCount, 7);
    for (int32_t q = 0; q < 7; ++q) {
        EXPECT_EQ(p->core.cacheSlots[q].frameCount, 20000);
        EXPECT_EQ(p->core.cacheSlots[q].preloadSlots[0].frameCount, 5399);
        EXPECT_EQ(p->core.cacheSlots[q].preloadSlots[0].endFrame, 5399);
        EXPECT_EQ(p->core.cacheSlots[q].preloadSlots[0].byteCount, 5399 * 4);
    }
    const KRNoteMappingController& m = p->noteMapping;
    EXPECT_EQ(m.totalCategory, 1);
    EXPECT_EQ(m.totalChannel, 2);
    EXPECT_EQ(m.categories[0].name, "keys");
    KRNoteDes* a0 = KRNoteMapping_getNoteDes(&m, 0, 0, 0, 60, false);
    KRNoteDes* a1 = KRNoteMapping_getNoteDes(&m, 0, 1, 0, 60, false);
    ASSERT_NE(a0, a1);
    ASSERT_EQ(a0->velocityCount, 2);
    EXPECT_EQ(a0->velocities[0].velocityNumber, 40);
    EXPECT_EQ(a0->velocities[1].instructionCount, 3);
    a0->velocities[1].roundRobinIndex = 2;
    EXPECT_EQ(a1->velocities[1].roundRobinIndex, 0);
    // Borrowed notes: every one of notes 21..107 plays one of the two single files.
    int shifted = 0;
    for (int n = 21; n < 108; ++n) {
        KRNoteDes* d = KRNoteMapping_getNoteDes(&m, 0, 0, 0, n, false);
        ASSERT_EQ(d->endNote, n);
        const KRPlayInstruction& x = d->velocities[d->velocityCount - 1].instructions[0];
        EXPECT_TRUE(x.region->cacheId <= 4);
        if (x.state->pitchShiftStride != 1.0f) ++shifted;
        EXPECT_EQ(x.state->fadeInFrames, 2879u);
        EXPECT_TRUE(x.state->fadeIn);
        EXPECT_EQ(x.selfRef, &x);
        EXPECT_EQ(*x.endNoteRef, n);
    }
    EXPECT_EQ(shifted, 85);
    // Transitions up 4 and down 4, nothing for other intervals.
    KRNoteDes* up = KRNoteMapping_getNoteDes(&m, 0, 0, 60, 64, true);
    EXPECT_EQ(up->endNote, 64);
    EXPECT_TRUE(up->isTransition);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&m, 0, 0, 64, 60, true)->endNote, 60);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&m, 0, 0, 60, 62, true)->endNote, 0);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&m, 0, 0, 60, 65, true), m.emptyNoteDes);
}

TEST_F(KeysLibrary, RoundRobinCyclesThroughTheLayer) {
    PlayerHolder p(root_);
    KRSamplerPlayer_setPoly(p.get(), true, 0);
    KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::RoundRobin, true, 0);
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        KRSamplerPlayer_noteOn(p.get(), 60, 100, 0);
        ASSERT_NE(lastHeld(p.get()), nullptr);
        files.push_back(lastHeld(p.get())->filePath);
        // The new voice plays the round-robin filter.
        EXPECT_TRUE(lastHeld(p.get())->state->roundRobinFilter);
        KRSamplerPlayer_noteOff(p.get(), 60, 0);
    }
    EXPECT_EQ(files[0], "keys/single/60_v100_r1.wav");
    EXPECT_EQ(files[1], "keys/single/60_v100_r2.wav");
    EXPECT_EQ(files[2], "keys/single/60_v100_r3.wav");
    EXPECT_EQ(files[3], files[0]);
    // Velocity picks the highest layer not above it; below every layer, the first.
    KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::RoundRobin, false, 0);
    KRSamplerPlayer_noteOn(p.get(), 60, 50, 0);
    EXPECT_EQ(lastHeld(p.get())->filePath, "keys/single/60_v40.wav");
    KRSamplerPlayer_noteOff(p.get(), 60, 0);
    KRSamplerPlayer_noteOn(p.get(), 60, 10, 0);
    EXPECT_EQ(lastHeld(p.get())->filePath, "keys/single/60_v40.wav");
}

TEST_F(KeysLibrary, HeldNoteIsNotStruckAgainButItsCursorAdvances) {
    PlayerHolder p(root_);
    KRSamplerPlayer_setPoly(p.get(), true, 0);
    KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::RoundRobin, true, 0);
    KRSamplerPlayer_noteOn(p.get(), 60, 100, 0);
    KRSamplerPlayer_noteOn(p.get(), 60, 100, 0);
    EXPECT_EQ(p->channelStates[0].heldCount, 1);
    EXPECT_EQ(activeVoices(p.get()), 1);
    KRNoteDes* d = KRNoteMapping_getNoteDes(&p->noteMapping, 0, 0, 0, 60, false);
    EXPECT_EQ(d->velocities[1].roundRobinIndex, 2);
}

TEST_F(KeysLibrary, MonoLegatoSequence) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    ASSERT_FALSE(pl->channelStates[0].poly);
    KRSamplerPlayer_noteOn(pl, 60, 100, 0);
    KRPlayInstruction* a = lastHeld(pl);
    ASSERT_NE(a, nullptr);
    const uint64_t aSlot = a->voiceSlot;
    renderFrames(pl, 512);

    // A -> B: the A->B transition starts, A's voice fades.
    KRSamplerPlayer_noteOn(pl, 64, 100, 0);
    KRPlayInstruction* ab = lastHeld(pl);
    EXPECT_EQ(ab->filePath, "keys/transition/60-64_v100.wav");
    EXPECT_EQ(pl->channelStates[0].heldCount, 2);
    renderFrames(pl, 256);
    EXPECT_TRUE(pl->core.voices[aSlot].releasing);
    EXPECT_FALSE(pl->core.voices[ab->voiceSlot].releasing);

    // release B: the B->A transition from the lowest layer, B's voice fades.
    std::string out;
    {
        DebugLog log;
        KRSamplerPlayer_noteOff(pl, 64, 0);
        out = log.text();
    }
    EXPECT_NE(out.find("remove note: 64"), std::string::npos);
    KRPlayInstruction* ba = lastHeld(pl);
    EXPECT_EQ(ba->filePath, "keys/transition/64-60_v100.wav");
    EXPECT_EQ(pl->channelStates[0].heldCount, 1);
    renderFrames(pl, 256);
    EXPECT_TRUE(pl->core.voices[ab->voiceSlot].releasing ||
                pl->core.voices[ab->voiceSlot].free.load());
    EXPECT_FALSE(pl->core.voices[ba->voiceSlot].releasing);

    // release A: the sounding voice fades and nothing is held.
    KRSamplerPlayer_noteOff(pl, 60, 0);
    EXPECT_EQ(pl->channelStates[0].heldCount, 0);
    renderFrames(pl, 256);
    EXPECT_TRUE(pl->core.voices[ba->voiceSlot].releasing);
    renderFrames(pl, 4096);
    EXPECT_EQ(activeVoices(pl), 0);
}

TEST_F(KeysLibrary, MonoReleaseOfANotSoundingKeyOnlyRemovesIt) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_noteOn(pl, 60, 100, 0);
    KRSamplerPlayer_noteOn(pl, 64, 100, 0);
    const int before = activeVoices(pl);
    KRSamplerPlayer_noteOff(pl, 60, 0);
    EXPECT_EQ(pl->channelStates[0].heldCount, 1);
    EXPECT_EQ(activeVoices(pl), before);
    EXPECT_EQ(*lastHeld(pl)->endNoteRef, 64);
}

TEST_F(KeysLibrary, PedalInPolyKeepsReleasedKeysUntilPedalUp) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setPoly(pl, true, 0);
    KRSamplerPlayer_setSustainPedal(pl, true, 0);
    KRSamplerPlayer_noteOn(pl, 60, 100, 0);
    KRSamplerPlayer_noteOn(pl, 64, 100, 0);
    const uint64_t s60 = pl->channelStates[0].heldKeys[0]->voiceSlot;
    const uint64_t s64 = pl->channelStates[0].heldKeys[1]->voiceSlot;
    EXPECT_EQ(pl->channelStates[0].sustainedCount, 2);
    KRSamplerPlayer_noteOff(pl, 60, 0);
    renderFrames(pl, 256);
    EXPECT_FALSE(pl->core.voices[s60].releasing);  // the pedal holds it
    KRSamplerPlayer_setSustainPedal(pl, false, 0);
    renderFrames(pl, 256);
    EXPECT_TRUE(pl->core.voices[s60].releasing);
    EXPECT_FALSE(pl->core.voices[s64].releasing);  // still held down
    EXPECT_EQ(pl->channelStates[0].sustainedCount, 0);
}

TEST_F(KeysLibrary, PedalInMonoIsOnlyRecordedAndPolySwitchReleasesAll) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setSustainPedal(pl, true, 0);
    EXPECT_TRUE(pl->channelStates[0].sustainPedal);
    KRSamplerPlayer_noteOn(pl, 60, 100, 0);
    EXPECT_EQ(pl->channelStates[0].sustainedCount, 0);
    const uint64_t slot = lastHeld(pl)->voiceSlot;
    KRSamplerPlayer_setPoly(pl, true, 0);
    EXPECT_EQ(pl->channelStates[0].heldCount, 0);
    renderFrames(pl, 256);
    EXPECT_TRUE(pl->core.voices[slot].releasing);
}

TEST_F(KeysLibrary, SeventeenthVoiceFindsNoSlot) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setPoly(pl, true, 0);
    for (int n = 40; n < 56; ++n) KRSamplerPlayer_noteOn(pl, n, 100, 0);
    EXPECT_EQ(activeVoices(pl), 16);
    std::string out;
    {
        DebugLog log;
        KRSamplerPlayer_noteOn(pl, 70, 100, 0);
        out = log.text();
    }
    EXPECT_NE(out.find("DAMN !!! OUT OF SLOT...\n"), std::string::npos);
    EXPECT_EQ(lastHeld(pl)->voiceSlot, 16u);
    // Releasing the voiceless key does nothing.
    KRSamplerPlayer_noteOff(pl, 70, 0);
    EXPECT_EQ(activeVoices(pl), 16);
}

TEST_F(KeysLibrary, FullKeyListReleasesAndDropsTheOldestKey) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setPoly(pl, true, 0);
    KRSamplerPlayer_setSustainPedal(pl, true, 0);
    testing::internal::CaptureStdout();
    for (int n = 30; n < 60; ++n) {  // 30 keys, lists of 20
        KRSamplerPlayer_noteOn(pl, n, 100, 0);
        renderFrames(pl, 64);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pl->channelStates[0].heldCount, 20);
    EXPECT_EQ(pl->channelStates[0].sustainedCount, 20);
    EXPECT_EQ(*pl->channelStates[0].heldKeys[0]->endNoteRef, 40);
    EXPECT_EQ(*pl->channelStates[0].heldKeys[19]->endNoteRef, 59);
}

TEST_F(KeysLibrary, OutOfRangeChannelActsOnChannelZero) {
    PlayerHolder p(root_);
    KRSamplerPlayer_setPoly(p.get(), true, 5);
    EXPECT_TRUE(p->channelStates[0].poly);
    KRSamplerPlayer_noteOn(p.get(), 60, 100, 5);
    EXPECT_EQ(p->channelStates[0].heldCount, 1);
}

TEST_F(KeysLibrary, PitchBendReachesSoundingVoices) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setPoly(pl, true, 0);
    KRSamplerPlayer_noteOn(pl, 60, 100, 0);
    const uint64_t slot = lastHeld(pl)->voiceSlot;
    KRSamplerPlayer_setPitchBend(pl, 16383, 0);
    EXPECT_NEAR(pl->channelStates[0].pitchBend, 1.1225f, 1e-4f);
    renderFrames(pl, 256);
    EXPECT_NEAR(pl->core.voices[slot].state.pitchBend, 1.1225f, 1e-4f);
    // New keys take the channel's ratio.
    KRSamplerPlayer_noteOn(pl, 64, 100, 0);
    EXPECT_NEAR(lastHeld(pl)->state->pitchBend, 1.1225f, 1e-4f);
}

TEST_F(KeysLibrary, PitchBendLeavesAVoiceThatAnotherChannelTookOver) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setPoly(pl, true, 0);
    KRSamplerPlayer_setPoly(pl, true, 1);
    KRSamplerPlayer_noteOn(pl, 64, 100, 0);
    const uint64_t slot = lastHeld(pl, 0)->voiceSlot;
    // The 20000-frame note ends while its key stays held; channel 1 takes the slot.
    renderFrames(pl, 24000);
    ASSERT_EQ(activeVoices(pl), 0);
    KRSamplerPlayer_noteOn(pl, 64, 100, 1);
    ASSERT_EQ(lastHeld(pl, 1)->voiceSlot, slot);
    KRSamplerPlayer_setPitchBend(pl, 0, 0);
    renderFrames(pl, 256);
    EXPECT_NEAR(pl->channelStates[0].pitchBend, 0.8909f, 1e-4f);
    EXPECT_EQ(pl->core.voices[slot].state.pitchBend, 1.0f);
    // Channel 1's own bend still reaches it.
    KRSamplerPlayer_setPitchBend(pl, 16383, 1);
    renderFrames(pl, 256);
    EXPECT_NEAR(pl->core.voices[slot].state.pitchBend, 1.1225f, 1e-4f);
}

TEST_F(KeysLibrary, SecondReleaseOfAFadingVoiceContinuesItsFade) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_noteOn(pl, 60, 100, 0);
    const uint64_t aSlot = lastHeld(pl)->voiceSlot;
    renderFrames(pl, 4096);
    // Mono A -> B: A fades out over 2879 frames from the next pass.
    KRSamplerPlayer_noteOn(pl, 64, 100, 0);
    renderFrames(pl, 1536);  // 32 ms
    KRVoiceSlot& a = pl->core.voices[aSlot];
    ASSERT_TRUE(a.fadeOutActive);
    ASSERT_EQ(a.fadeOutRampIndex, 1536u);
    KRSamplerPlayer_releaseChannel(pl, 0);  // all notes off
    renderFrames(pl, 256);
    EXPECT_EQ(a.fadeOutRampIndex, 1792u);  // the ramp goes on, it does not start again
    EXPECT_EQ(a.releaseFramesLeft, 2879u - 1792u);
    renderFrames(pl, 2879 - 1792);
    EXPECT_TRUE(a.free.load());
}
