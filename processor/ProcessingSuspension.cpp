#include "ProcessingSuspension.h"

namespace
{
// One processor per holder is enough: a thread holds at most one processor's live state at a time, and nested
// scopes restore the outer holder.
thread_local const void* liveStateHolder = nullptr;
} // namespace

LiveStateScope::LiveStateScope(const void* owner) noexcept : previous(liveStateHolder)
{
    liveStateHolder = owner;
}

LiveStateScope::~LiveStateScope()
{
    liveStateHolder = previous;
}

bool LiveStateScope::isHeldBy(const void* owner) noexcept
{
    return liveStateHolder == owner;
}

namespace
{
bool suspendUnlessHeld(juce::AudioProcessor& processor)
{
    if (LiveStateScope::isHeldBy(&processor) || processor.isSuspended())
        return false;
    processor.suspendProcessing(true);
    return true;
}
} // namespace

ProcessingSuspension::ProcessingSuspension(juce::AudioProcessor& p)
    : processor(p), resumeAtEnd(suspendUnlessHeld(p)), scope(&p)
{
}

ProcessingSuspension::~ProcessingSuspension()
{
    if (resumeAtEnd)
        processor.suspendProcessing(false);
}
