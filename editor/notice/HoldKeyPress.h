#pragma once

#include <optional>

// One hold key's physical press, told apart from the framework's view of it. Under X key autorepeat the framework
// may report a held key as released and pressed again (when the repeat's press was not yet queued as it read the
// release): a release that a press of the same key follows within kRepeatGraceSeconds belongs to the same press.
// A hold runs to completion at most once per physical press: after it completed, the key's repeats start nothing
// until the key has really been let go. Message thread; times are seconds of the hold clock.
class HoldKeyPress
{
public:
    // X repeats a held key 25 times a second by default; the grace spans several repeats on a loaded machine.
    static constexpr double kRepeatGraceSeconds = 0.25;

    enum class State
    {
        held,
        releasing, // up, but a repeat's press may still follow
        released,
    };

    // The key's state as the framework reports it at now. Answers whether this ended the press: a release that
    // lasted the grace.
    bool observe(bool down, double now) noexcept;
    // A press event of the key at now. Answers whether a hold may start with it: not while the press that completed
    // a hold goes on.
    bool press(double now) noexcept;
    // The hold that the current press runs has completed.
    void completeHold() noexcept;
    State state() const noexcept;

private:
    bool down = false;
    std::optional<double> releasedAt;
    bool completed = false;
};
