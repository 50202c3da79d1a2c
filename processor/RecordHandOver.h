#pragma once

#include "VoiceHandle.h"
#include "realtime/BoundedRing.h"
#include "realtime/SpinLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

// The record operations a thread other than the audio thread can ask for.
enum class RecordRequestKind : std::uint8_t
{
    Toggle,
    Start,
    Stop,
    Abort,
    CancelChain,
    PruneStaleArms,
    ClearArmFlags,
    // The record-chain switch went off: the chain and its arms are dropped, then stale arms pruned.
    ChainSwitchedOff,
    // Short work of another surface that must run where record operations run (the script host's voice setters).
    Task,
};

// Work handed over with a Task request. It runs on the audio thread between blocks (or with the callback held
// out), so it must not allocate, lock or wait; it answers whether it succeeded.
using AudioThreadTask = bool (*)(void* context) noexcept;

struct RecordRequest
{
    RecordRequestKind kind = RecordRequestKind::Toggle;
    kovo::VoiceHandle loop = kovo::VoiceHandle::none();
    std::uint64_t ticket = 0;
    // Task requests only: the poster keeps the context alive until the request has run or was withdrawn.
    AudioThreadTask task = nullptr;
    void* context = nullptr;
};

// Hands record operations from the message thread to the audio thread, which runs them between blocks so they
// never race the callback's own record steps. Each request gets a ticket; the poster watches the ticket's
// outcome and may take a request back while nobody has started it (when audio has stopped coming).
//
// Threads: post and withdraw from any thread other than the consumer (posts are serialised by a short spin
// lock); drain on one consumer at a time: the audio thread, or a thread that keeps the audio callback out.
// outcome from any thread.
class RecordHandOver
{
public:
    static constexpr std::size_t kCapacity = 64;

    enum class Outcome : std::uint8_t
    {
        Pending,
        Running,
        Succeeded,
        Failed,
        Withdrawn,
        // The ticket's record was reused by much later requests; its answer is gone.
        Lost,
    };

    // The ticket of the queued request, or nothing when the queue is full. The request's own ticket is ignored.
    std::optional<std::uint64_t> post(RecordRequestKind kind, kovo::VoiceHandle loop) noexcept;
    std::optional<std::uint64_t> post(RecordRequest request) noexcept;

    // True when the request was still pending and will now never run.
    bool withdraw(std::uint64_t ticket) noexcept;

    Outcome outcome(std::uint64_t ticket) const noexcept;

    // Runs every queued request that was not withdrawn, in the order posted; run answers the operation's result.
    template <typename Run> void drain(Run&& run) noexcept
    {
        RecordRequest request;
        while (ring.pop(request))
        {
            if (!claim(request.ticket))
                continue;
            const bool ok = run(request);
            settle(request.ticket, ok ? Outcome::Succeeded : Outcome::Failed);
        }
    }

    bool empty() const noexcept { return ring.empty(); }

private:
    static constexpr std::size_t kOutcomeSlots = 4 * kCapacity;
    static constexpr unsigned kOutcomeBits = 3;

    static constexpr std::uint64_t pack(std::uint64_t ticket, Outcome outcome) noexcept
    {
        return (ticket << kOutcomeBits) | static_cast<std::uint64_t>(outcome);
    }
    std::atomic<std::uint64_t>& slotOf(std::uint64_t ticket) noexcept { return outcomes[ticket % kOutcomeSlots]; }
    bool claim(std::uint64_t ticket) noexcept;
    void settle(std::uint64_t ticket, Outcome outcome) noexcept;

    kovo::realtime::SpinLock postLock;
    kovo::realtime::BoundedRing<RecordRequest, kCapacity> ring;
    std::uint64_t nextTicket = 1; // guarded by postLock
    std::array<std::atomic<std::uint64_t>, kOutcomeSlots> outcomes{};
};
