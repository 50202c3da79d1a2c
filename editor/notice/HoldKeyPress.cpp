/*
 * Folds the up and down reports of a key into physical presses: observe runs the grace timer, and
 * press first lets it end a press whose release has already lasted long enough.
 */
#include "HoldKeyPress.h"

bool HoldKeyPress::observe(bool isDown, double now) noexcept
{
    if (isDown)
    {
        down = true;
        releasedAt.reset();
        return false;
    }
    if (!down)
        return false;
    if (!releasedAt)
    {
        releasedAt = now;
        return false;
    }
    // A release first seen at 10.0 still counts as held at 10.2; at 10.25 the press ends and
    // completed clears, so the next press may start a hold.
    if (now - *releasedAt < kRepeatGraceSeconds)
        return false;
    down = false;
    releasedAt.reset();
    completed = false;
    return true;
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
