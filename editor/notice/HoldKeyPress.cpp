#include "HoldKeyPress.h"

void HoldKeyPress::observe(bool isDown, double now) noexcept
{
    if (isDown)
    {
        down = true;
        releasedAt.reset();
        return;
    }
    if (!down)
        return;
    if (!releasedAt)
    {
        releasedAt = now;
        return;
    }
    if (now - *releasedAt >= kRepeatGraceSeconds)
    {
        down = false;
        releasedAt.reset();
        completed = false;
    }
}

bool HoldKeyPress::press(double now) noexcept
{
    // A release nobody looked at since it lasted the grace was a real one.
    if (releasedAt)
        observe(false, now);
    observe(true, now);
    return !completed;
}

void HoldKeyPress::completeHold() noexcept
{
    completed = true;
}

HoldKeyPress::State HoldKeyPress::state() const noexcept
{
    if (!down)
        return State::released;
    return releasedAt ? State::releasing : State::held;
}
