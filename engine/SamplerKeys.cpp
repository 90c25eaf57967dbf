// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Key and voice management: note-on/off in polyphonic and monophonic (legato)
// channels, sustain pedal, poly switch, releases, pitch bend, flag setters.
// Every key operation holds the player's key lock; the render thread never
// takes it and sees voices only through the slot flags and hand-over atomics.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/SamplerPlayer.h"

namespace {

// The key lock, unless the key operations run on the render thread (one key
// thread, which must not block).
class KeyGuard {
  public:
    explicit KeyGuard(KRSamplerPlayer* player)
        : lock_(player->core.keysOnRenderThread ? nullptr : &player->keyLock) {
        if (lock_ != nullptr) lock_->lock();
    }
    ~KeyGuard() {
        if (lock_ != nullptr) lock_->unlock();
    }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

  private:
    std::mutex* lock_;
};

// A message of the key path: printed, or queued for the loader thread when
// the key operations run on the render thread.
void keyMessage(KRSamplerCore* core, int32_t kind, int32_t note) {
    if (core->keysOnRenderThread) {
        KRSamplerCore_postMessage(core, kind, 0, note);
        return;
    }
    KREngineMessage_print(KREngineMessage{kind, 0, note});
}

KRChannelState* channelState(KRSamplerPlayer* player, int32_t* channel) {
    if (*channel < 0 || *channel >= player->channelCount) *channel = 0;
    return &player->channelStates[*channel];
}

int32_t endNoteOf(const KRPlayInstruction* k) {
    return k != nullptr && k->endNoteRef != nullptr ? *k->endNoteRef : 0;
}

bool found(const KRSamplerPlayer* player, const KRNoteDes* des) {
    return des != nullptr && des != player->noteMapping.emptyNoteDes && des->endNote != 0;
}

KRNoteDes* lookup(KRSamplerPlayer* player, int32_t category, int32_t channel, int32_t from,
                  int32_t to, bool transition) {
    return KRNoteMapping_getNoteDes(&player->noteMapping, category, channel, from, to, transition);
}

KRPlayInstruction* pick(KRSamplerPlayer* player, const KRChannelState* st, KRNoteDes* des,
                        int32_t velocity) {
    if (des->velocityCount <= 0 || des->velocities == nullptr)
        return player->noteMapping.emptyInstruction;
    KRPlayVelocity* layer = &des->velocities[0];
    for (int32_t k = des->velocityCount - 1; k >= 0; --k) {
        if (des->velocities[k].velocityNumber <= velocity) {
            layer = &des->velocities[k];
            break;
        }
    }
    if (layer->instructionCount <= 0 || layer->instructions == nullptr)
        return player->noteMapping.emptyInstruction;
    if (st->roundRobin && layer->instructionCount != 1) {
        const int32_t i =
            layer->roundRobinIndex < layer->instructionCount && layer->roundRobinIndex >= 0
                ? layer->roundRobinIndex
                : 0;
        layer->roundRobinIndex = i + 1;
        return &layer->instructions[i];
    }
    return &layer->instructions[0];
}

bool usable(const KRSamplerPlayer* player, const KRPlayInstruction* k) {
    return k != nullptr && k != player->noteMapping.emptyInstruction && k->region != nullptr &&
           k->state != nullptr;
}

void applyChannelFlags(const KRChannelState* st, KRPlayInstruction* k) {
    KRPlayState* s = k->state;
    s->pitchBend = st->pitchBend;
    s->loop = st->looping;
    s->roundRobinFilter = st->roundRobin;
    s->vibrato = st->vibrato;
    s->tremolo = st->tremolo;
}

// Releases a voice by slot index and owner (a release only acts while the slot
// still plays that key).
void releaseSlot(KRSamplerCore* core, uint64_t slot, const void* owner) {
    if (slot >= static_cast<uint64_t>(core->voiceCount)) return;
    KRVoiceSlot* v = &core->voices[slot];
    if (owner != nullptr && v->owner != owner) return;
    int64_t f = core->fadeOutFrames;
    if (!v->state.loop) {
        const int64_t left = static_cast<int64_t>(v->noteLength) -
                             static_cast<int64_t>(v->framesPlayed.load(std::memory_order_relaxed));
        f = std::min(left, f);
        if (f < 1) return;
    }
    if (f < 1) return;
    v->releaseRequest.store(static_cast<uint32_t>(f), std::memory_order_release);
}

void releaseKey(KRSamplerPlayer* player, const KRPlayInstruction* k) {
    if (k == nullptr) return;
    releaseSlot(&player->core, k->voiceSlot, k->selfRef);
}

void startKey(KRSamplerPlayer* player, KRPlayInstruction* k) {
    k->voiceSlot = KRSamplerCore_startVoice(&player->core, k->region, k->state, k->selfRef);
}

// Appends to a bounded key list; when it is full the oldest key is released
// and dropped to make room.
void appendKey(KRSamplerPlayer* player, KRPlayInstruction** list, int32_t* count, int32_t capacity,
               KRPlayInstruction* k) {
    if (capacity <= 0) return;
    if (*count >= capacity) {
        releaseKey(player, list[0]);
        std::move(list + 1, list + *count, list);
        *count = capacity - 1;
    }
    list[(*count)++] = k;
}

void removeAt(KRPlayInstruction** list, int32_t* count, int32_t index) {
    std::move(list + index + 1, list + *count, list + index);
    list[--*count] = nullptr;
}

int32_t findByEndNote(KRPlayInstruction* const* list, int32_t count, int32_t endNote) {
    for (int32_t i = 0; i < count; ++i)
        if (endNoteOf(list[i]) == endNote) return i;
    return -1;
}

void releaseLists(KRSamplerPlayer* player, KRChannelState* st) {
    for (int32_t i = 0; i < st->heldCount; ++i) {
        releaseKey(player, st->heldKeys[i]);
        st->heldKeys[i] = nullptr;
    }
    for (int32_t i = 0; i < st->sustainedCount; ++i) {
        releaseKey(player, st->sustainedKeys[i]);
        st->sustainedKeys[i] = nullptr;
    }
    st->heldCount = 0;
    st->sustainedCount = 0;
}

void callNoteHooks(KRSamplerPlayer* player, int32_t* note, int32_t* velocity, int32_t* channel,
                   int32_t* category, int32_t event) {
    for (int32_t h = 0; h < player->noteHookCount; ++h) {
        const KRNoteHook& hook = player->noteHooks[h];
        if (hook.callback != nullptr)
            hook.callback(note, velocity, channel, category, event, hook.context);
    }
}

void bendChannel(KRSamplerPlayer* player, KRChannelState* st, float ratio) {
    st->pitchBend = ratio;
    auto bend = [&](const KRPlayInstruction* k) {
        if (k == nullptr || k->voiceSlot >= static_cast<uint64_t>(player->core.voiceCount)) return;
        KRVoiceSlot* v = &player->core.voices[k->voiceSlot];
        // The slot may have ended and been taken by a key of another channel.
        if (k->selfRef != nullptr && v->owner != k->selfRef) return;
        v->bendRequest.store(ratio, std::memory_order_relaxed);
        v->bendChanged.store(true, std::memory_order_release);
    };
    for (int32_t i = 0; i < st->heldCount; ++i) bend(st->heldKeys[i]);
    for (int32_t i = 0; i < st->sustainedCount; ++i) bend(st->sustainedKeys[i]);
}

}  // namespace

uint64_t KRSamplerCore_startVoice(KRSamplerCore* core, const KRSampleRegion* region,
                                  const KRPlayState* state, const void* owner) {
    const uint64_t none = static_cast<uint64_t>(std::max(core->config->core_maxConcurrentNote, 0));
    KRVoiceSlot* v = nullptr;
    uint64_t index = 0;
    for (int32_t i = 0; i < core->voiceCount; ++i) {
        KRVoiceSlot* candidate = &core->voices[i];
        if (!candidate->free.load(std::memory_order_acquire) ||
            candidate->loading.load(std::memory_order_acquire))
            continue;
        bool expected = true;
        if (!candidate->free.compare_exchange_strong(expected, false, std::memory_order_seq_cst))
            continue;
        // The loader claims `loading` before it looks at `free` again; one of us sees the other.
        if (candidate->loading.load(std::memory_order_seq_cst)) {
            candidate->free.store(true, std::memory_order_release);
            continue;
        }
        v = candidate;
        index = static_cast<uint64_t>(i);
        break;
    }
    if (v == nullptr) {
        keyMessage(core, kKREngineMessageOutOfSlot, 0);
        return none;
    }

    // 2. reset
    v->owner = owner;
    v->framesPlayed.store(0, std::memory_order_relaxed);
    v->noteLength = 0;
    v->fadeOutFramesLeft = 0;
    v->fadeInFramesLeft = 0;
    v->releaseFramesLeft = 0;
    v->filePosition.store(0, std::memory_order_relaxed);
    v->fadeOutRampIndex = 0;
    v->fadeInRampIndex = 0;
    v->readCarry = 0;
    v->fadeOutActive = false;
    v->fadeInActive = false;
    v->releasing = false;
    v->refillRequested.store(false, std::memory_order_relaxed);
    v->releaseRequest.store(0, std::memory_order_relaxed);
    v->cutRequest.store(false, std::memory_order_relaxed);
    v->fadeOutRamp = core->fadeOutRamp;
    v->bendChanged.store(false, std::memory_order_relaxed);
    v->offline.store(core->offline.load(std::memory_order_relaxed), std::memory_order_relaxed);

    // 3. copies
    v->region = *region;
    v->state = *state;

    // 4. preload
    KRCacheSlot* slot = nullptr;
    if (region->cacheId >= 0 && region->cacheId < core->cacheSlotCount)
        slot = &core->cacheSlots[region->cacheId];
    KRSamplerCore_fillFromPreload(v, core->config, slot);

    // 5. fade-in, armed so that note starts do not click
    v->fadeInRamp = nullptr;
    if (state->fadeIn) {
        v->fadeInRamp = core->fadeInRamps[0];
        const uint32_t length =
            std::min(state->fadeInFrames, static_cast<uint32_t>(core->fadeInFrames));
        v->fadeInFramesLeft = length;
        v->fadeInActive = length > 0;
    }
    // 6.
    if (state->startFading) {
        v->releasing = true;
        v->releaseFramesLeft = static_cast<uint32_t>(std::max(state->startFadeFrames, 0));
    }
    // 7.
    if (state->vibrato) v->vibratoModulator.elapsed = 0;
    // 8.
    if (state->roundRobinFilter) KRVoiceFilter_randomize(&v->voiceFilter);
    // 9.
    if (state->tremolo) {
        v->tremoloModulator.elapsed = 0;
        v->tremoloGain = 1.0f;
    }
    // 10. publish
    v->active.store(true, std::memory_order_release);
    return index;
}

void KRSamplerPlayer_noteOn(KRSamplerPlayer* player, int32_t note, int32_t velocity,
                            int32_t channel) {
    KeyGuard lock(player);
    KRChannelState* st = channelState(player, &channel);
    int32_t category = st->categoryIndex;
    callNoteHooks(player, &note, &velocity, &channel, &category, 1);

    KRPlayInstruction* k = nullptr;
    KRPlayInstruction* prev = nullptr;
    auto single = [&]() -> KRPlayInstruction* {
        KRNoteDes* des = lookup(player, category, channel, 0, note, false);
        if (!found(player, des)) return nullptr;
        KRPlayInstruction* p = pick(player, st, des, velocity);
        return usable(player, p) ? p : nullptr;
    };

    if (st->poly || st->heldCount == 0) {
        k = single();
        if (k == nullptr) return;
        applyChannelFlags(st, k);
    } else {
        prev = st->heldKeys[st->heldCount - 1];
        KRNoteDes* des = lookup(player, category, channel, endNoteOf(prev), note, true);
        if (found(player, des)) {
            KRPlayInstruction* p = pick(player, st, des, velocity);
            if (usable(player, p)) k = p;
        }
        if (k == nullptr) k = single();
        if (k == nullptr) {
            keyMessage(&player->core, kKREngineMessageNoLegato, note);
            releaseKey(player, prev);
            return;
        }
        applyChannelFlags(st, k);
    }

    // 6. a held note is not struck again
    if (findByEndNote(st->heldKeys, st->heldCount, endNoteOf(k)) >= 0) return;

    // 7. the pedal keeps this note sounding: restart it
    if (findByEndNote(st->sustainedKeys, st->sustainedCount, endNoteOf(k)) >= 0) {
        appendKey(player, st->heldKeys, &st->heldCount, st->heldCapacity, k);
        releaseKey(player, k);
        startKey(player, k);
        return;
    }

    // 8.
    appendKey(player, st->heldKeys, &st->heldCount, st->heldCapacity, k);
    if (st->poly) {
        startKey(player, k);
        if (st->sustainPedal)
            appendKey(player, st->sustainedKeys, &st->sustainedCount, st->sustainedCapacity, k);
        return;
    }
    // 10. mono: the new voice starts, then the previous one fades
    const uint64_t prevSlot = prev != nullptr ? prev->voiceSlot : UINT64_MAX;
    const void* prevOwner = prev != nullptr ? prev->selfRef : nullptr;
    startKey(player, k);
    if (prev != nullptr) releaseSlot(&player->core, prevSlot, prevOwner);
}

void KRSamplerPlayer_noteOff(KRSamplerPlayer* player, int32_t note, int32_t channel) {
    KeyGuard lock(player);
    keyMessage(&player->core, kKREngineMessageRemoveNote, note);
    KRChannelState* st = channelState(player, &channel);
    int32_t category = st->categoryIndex;
    int32_t velocity = 0;
    callNoteHooks(player, &note, &velocity, &channel, &category, 0);

    if (st->poly) {
        const int32_t i = findByEndNote(st->heldKeys, st->heldCount, note);
        if (i < 0) return;
        KRPlayInstruction* k = st->heldKeys[i];
        if (k == player->noteMapping.emptyInstruction) return;
        removeAt(st->heldKeys, &st->heldCount, i);
        if (st->sustainPedal &&
            findByEndNote(st->sustainedKeys, st->sustainedCount, endNoteOf(k)) >= 0)
            return;
        releaseKey(player, k);
        return;
    }

    if (st->heldCount == 0) return;
    KRPlayInstruction* last = st->heldKeys[st->heldCount - 1];
    if (endNoteOf(last) != note) {
        const int32_t i = findByEndNote(st->heldKeys, st->heldCount, note);
        if (i >= 0) removeAt(st->heldKeys, &st->heldCount, i);
        return;
    }
    removeAt(st->heldKeys, &st->heldCount, st->heldCount - 1);
    if (st->heldCount == 0) {
        releaseKey(player, last);
        return;
    }

    KRPlayInstruction* prev = st->heldKeys[st->heldCount - 1];
    KRPlayInstruction* r = nullptr;
    KRNoteDes* des = lookup(player, category, channel, note, endNoteOf(prev), true);
    if (found(player, des)) {
        KRPlayInstruction* p = pick(player, st, des, 0);
        if (usable(player, p) && endNoteOf(p) != 0) r = p;
    }
    if (r == nullptr) {
        keyMessage(&player->core, kKREngineMessageNotFound, endNoteOf(prev));
        KRNoteDes* plain = lookup(player, category, channel, 0, endNoteOf(prev), false);
        if (found(player, plain)) {
            KRPlayInstruction* p = pick(player, st, plain, 0);
            if (usable(player, p)) r = p;
        }
    }
    if (r != nullptr) {
        r->state->pitchBend = st->pitchBend;
        st->heldKeys[st->heldCount - 1] = r;
        const uint64_t lastSlot = last->voiceSlot;
        const void* lastOwner = last->selfRef;
        startKey(player, r);
        releaseSlot(&player->core, lastSlot, lastOwner);
        return;
    }
    removeAt(st->heldKeys, &st->heldCount, st->heldCount - 1);
    releaseKey(player, last);
}

void KRSamplerPlayer_setSustainPedal(KRSamplerPlayer* player, bool down, int32_t channel) {
    KeyGuard lock(player);
    KRChannelState* st = channelState(player, &channel);
    if (st->sustainPedal == down) return;
    st->sustainPedal = down;
    if (!st->poly) return;
    if (down) {
        for (int32_t i = 0; i < st->heldCount; ++i)
            appendKey(player, st->sustainedKeys, &st->sustainedCount, st->sustainedCapacity,
                      st->heldKeys[i]);
        return;
    }
    for (int32_t i = 0; i < st->sustainedCount; ++i) {
        KRPlayInstruction* k = st->sustainedKeys[i];
        const bool stillHeld = k != player->noteMapping.emptyInstruction &&
                               findByEndNote(st->heldKeys, st->heldCount, endNoteOf(k)) >= 0;
        if (!stillHeld) releaseKey(player, k);
        st->sustainedKeys[i] = nullptr;
    }
    st->sustainedCount = 0;
}

void KRSamplerPlayer_setPoly(KRSamplerPlayer* player, bool poly, int32_t channel) {
    KeyGuard lock(player);
    KRChannelState* st = channelState(player, &channel);
    st->poly = poly;
    releaseLists(player, st);
}

void KRSamplerPlayer_releaseChannel(KRSamplerPlayer* player, int32_t channel) {
    KeyGuard lock(player);
    releaseLists(player, channelState(player, &channel));
}

void KRSamplerPlayer_releaseAll(KRSamplerPlayer* player) {
    KeyGuard lock(player);
    for (int32_t i = 0; i < player->config->sp_maxMidiChannel; ++i) {
        int32_t c = i;
        releaseLists(player, channelState(player, &c));
    }
}

void KRSamplerPlayer_releaseAllVoices(KRSamplerPlayer* player, bool cut) {
    KeyGuard lock(player);
    for (int32_t c = 0; c < player->channelCount; ++c)
        releaseLists(player, &player->channelStates[c]);
    KRSamplerCore* core = &player->core;
    for (int32_t i = 0; i < core->voiceCount; ++i) {
        KRVoiceSlot* v = &core->voices[i];
        if (v->free.load(std::memory_order_acquire) || !v->active.load(std::memory_order_acquire))
            continue;
        if (!cut) {
            releaseSlot(core, static_cast<uint64_t>(i), nullptr);
            continue;
        }
        int64_t f = core->cutFrames;
        if (!v->state.loop)
            f = std::min<int64_t>(f, static_cast<int64_t>(v->noteLength) -
                                         v->framesPlayed.load(std::memory_order_relaxed));
        if (f < 1) continue;
        v->cutRequest.store(true, std::memory_order_relaxed);
        v->releaseRequest.store(static_cast<uint32_t>(f), std::memory_order_release);
    }
}

float KRSamplerPlayer_pitchBendRatio(const setting* config, int32_t value) {
    const float x = static_cast<float>(static_cast<double>(value) * (2.0 / 16383.0) - 1.0);
    const float semis = static_cast<float>(config->sp_pitchBenchRange) * x;
    return static_cast<float>(std::exp2(static_cast<double>(semis) * (1.0 / 12.0)));
}

void KRSamplerPlayer_setPitchBend(KRSamplerPlayer* player, int32_t value, int32_t channel) {
    KeyGuard lock(player);
    KRChannelState* st = channelState(player, &channel);
    bendChannel(player, st, KRSamplerPlayer_pitchBendRatio(player->config, value));
}

void KRSamplerPlayer_setPitchBendForAllChannels(KRSamplerPlayer* player, int32_t value) {
    KeyGuard lock(player);
    const float ratio = KRSamplerPlayer_pitchBendRatio(player->config, value);
    for (int32_t c = 0; c < player->channelCount; ++c)
        bendChannel(player, &player->channelStates[c], ratio);
}

void KRSamplerPlayer_setFlag(KRSamplerPlayer* player, KRChannelFlag flag, bool value,
                             int32_t channel) {
    KeyGuard lock(player);
    auto set = [&](KRChannelState* st) {
        switch (flag) {
            case KRChannelFlag::RoundRobin:
                st->roundRobin = value;
                break;
            case KRChannelFlag::Looping:
                st->looping = value;
                break;
            case KRChannelFlag::Vibrato:
                st->vibrato = value;
                break;
            case KRChannelFlag::Tremolo:
                st->tremolo = value;
                break;
            case KRChannelFlag::RoundRobinFilter:
                st->roundRobinFilter = value;
                break;
        }
    };
    if (channel < 0) {
        for (int32_t c = 0; c < player->channelCount; ++c) set(&player->channelStates[c]);
    } else {
        set(channelState(player, &channel));
    }
}

void KRSamplerPlayer_setCategoryIndex(KRSamplerPlayer* player, int32_t categoryIndex,
                                      int32_t channel) {
    KeyGuard lock(player);
    if (channel < 0) {
        for (int32_t c = 0; c < player->channelCount; ++c)
            player->channelStates[c].categoryIndex = categoryIndex;
    } else {
        channelState(player, &channel)->categoryIndex = categoryIndex;
    }
}
