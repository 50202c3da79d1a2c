/*
 * Queues record requests for one consumer and keeps each ticket's outcome in an atomic slot,
 * packed with the ticket number. Withdrawing and claiming both swap the slot from Pending, so just
 * one of them wins and a withdrawn request is skipped when the ring is drained.
 */
#include "RecordHandOver.h"

std::optional<std::uint64_t> RecordHandOver::post(RecordRequestKind kind, kovo::VoiceHandle loop) noexcept
{
    RecordRequest request;
    request.kind = kind;
    request.loop = loop;
    return post(request);
}

std::optional<std::uint64_t> RecordHandOver::post(RecordRequest request) noexcept
{
    // Posters take turns and the consumer only removes, so room found here is still there at the
    // push.
    kovo::realtime::SpinLockGuard guard(postLock);
    if (ring.size() >= kCapacity)
        return std::nullopt;
    const auto ticket = nextTicket++;
    // The outcome is armed before the request becomes visible, so the consumer's claim always finds it.
    slotOf(ticket).store(pack(ticket, Outcome::Pending), std::memory_order_release);
    request.ticket = ticket;
    ring.push(request);
    return ticket;
}

bool RecordHandOver::withdraw(std::uint64_t ticket) noexcept
{
    auto expected = pack(ticket, Outcome::Pending);
    return slotOf(ticket).compare_exchange_strong(expected, pack(ticket, Outcome::Withdrawn),
                                                  std::memory_order_acq_rel);
}

RecordHandOver::Outcome RecordHandOver::outcome(std::uint64_t ticket) const noexcept
{
    const auto packed = outcomes[ticket % kOutcomeSlots].load(std::memory_order_acquire);
    // Tickets 44 and 300 share slot 44 of 256; once 300 is posted, asking for 44 answers Lost.
    if ((packed >> kOutcomeBits) != ticket)
        return Outcome::Lost;
    return static_cast<Outcome>(packed & ((1u << kOutcomeBits) - 1u));
}

bool RecordHandOver::claim(std::uint64_t ticket) noexcept
{
    auto expected = pack(ticket, Outcome::Pending);
    return slotOf(ticket).compare_exchange_strong(expected, pack(ticket, Outcome::Running), std::memory_order_acq_rel);
}

void RecordHandOver::settle(std::uint64_t ticket, Outcome outcome) noexcept
{
    slotOf(ticket).store(pack(ticket, outcome), std::memory_order_release);
}
