#pragma once

#include "ControlRecords.h"
#include "LoopDirectory.h"
#include "LoopList.h"
#include "LoopSettings.h"

#include "realtime/AtomicSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>

// The processor's loop list and loop settings as the record transport and the footer see them.
//
// Threads: the record calls (isListed, nextInListOrder, setRecordArmed, clearRecordArmFlags, recordSettings,
// storeLoopWindow) come from the thread that holds the live tables: the audio thread, or one that keeps the audio
// callback out. isRecordArmed reads an atomic mirror of the arm flags, so it is safe on any thread while the list
// changes; samplesOf reads the published loop list, whose sample pointers hold as LoopListing says.
class LoopListDirectory final : public LoopDirectory
{
public:
    LoopListDirectory(LoopList& list, LoopSettingsTable& settings,
                      const kovo::realtime::AtomicSnapshot<PublishedLoopList>& published) noexcept
        : loops(list), loopSettings(settings), publishedLoops(published)
    {
    }

    bool isListed(kovo::VoiceHandle loop) const noexcept override;
    std::optional<kovo::VoiceHandle> nextInListOrder(kovo::VoiceHandle loop) const noexcept override;
    void setRecordArmed(kovo::VoiceHandle loop, bool armed) noexcept override;
    void clearRecordArmFlags() noexcept override;
    bool isRecordArmed(kovo::VoiceHandle loop) const noexcept override;
    std::optional<RecordSettings> recordSettings(kovo::VoiceHandle loop) const noexcept override;
    // May allocate when the loop has no settings yet.
    void storeLoopWindow(kovo::VoiceHandle loop, double startSeconds, double lengthSeconds) override;
    Samples samplesOf(std::uint64_t loopKey) const noexcept override;

private:
    // The engine has one voice per loop, so slot indices stay below the number of loops.
    using ArmMirror = std::array<std::atomic<std::uint64_t>, kMaxLoops>;
    std::atomic<std::uint64_t>* mirrorSlotOf(kovo::VoiceHandle loop) noexcept;

    LoopList& loops;
    LoopSettingsTable& loopSettings;
    const kovo::realtime::AtomicSnapshot<PublishedLoopList>& publishedLoops;
    // Per voice slot, the handle bits of the armed loop in it, or 0 (which no handle has). A stale handle of the
    // same slot never matches, since its generation differs.
    ArmMirror armedBySlot{};
};
