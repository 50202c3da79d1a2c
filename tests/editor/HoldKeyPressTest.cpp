/*
 * Feeds HoldKeyPress timed sequences of key looks, press events and completed holds, then checks
 * its state and whether a further press may start a hold. All times are passed in, so no real
 * clock is involved. An up only becomes a release once it has lasted the grace, and a completed
 * hold blocks new ones until that happens.
 */
#include "notice/HoldKeyPress.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using State = HoldKeyPress::State;
// Times built from this follow a change of the constant; plain ones, such as the up at 1.1 seen
// again at 2.0, do not.
constexpr double kGrace = HoldKeyPress::kRepeatGraceSeconds;

// What the framework reports, in order: the key down or up at a time, or a press event.
struct Event
{
    enum Kind
    {
        down,
        up,
        press,
        complete,
    } kind;
    double seconds;
};

struct Case
{
    const char* name;
    std::vector<Event> events;
    State state;
    // Also true for a repeat during an uncompleted hold, so true does not mean that the key was
    // newly pressed.
    bool pressStartsHold; // a further press at the last event's time
};
} // namespace

TEST(HoldKeyPressTest, ARepeatsReleaseIsPartOfThePressAndACompletedHoldWaitsForARealRelease)
{
    const Case cases[] = {
        {"never pressed", {}, State::released, true},
        {"pressed", {{Event::press, 0.0}}, State::held, true},
        {"repeats while held", {{Event::press, 0.0}, {Event::press, 0.7}, {Event::press, 0.74}}, State::held, true},
        {"an up that a repeat's press follows at once",
         {{Event::press, 0.0}, {Event::up, 0.66}, {Event::press, 0.66}, {Event::down, 0.7}},
         State::held,
         true},
        {"an up not yet told apart",
         {{Event::press, 0.0}, {Event::up, 0.5}, {Event::up, 0.5 + kGrace * 0.9}},
         State::releasing,
         true},
        {"an up that lasts the grace",
         {{Event::press, 0.0}, {Event::up, 0.5}, {Event::up, 0.5 + kGrace}},
         State::released,
         true},
        {"completed, the key still held",
         {{Event::press, 0.0}, {Event::complete, 1.0}, {Event::press, 1.04}},
         State::held,
         false},
        {"completed, then a repeat's release and press",
         {{Event::press, 0.0}, {Event::complete, 1.0}, {Event::up, 1.2}, {Event::press, 1.2 + kGrace * 0.5}},
         State::held,
         false},
        {"completed, then let go",
         {{Event::press, 0.0}, {Event::complete, 1.0}, {Event::up, 1.1}, {Event::up, 2.0}},
         State::released,
         true},
        {"completed, let go only briefly",
         {{Event::press, 0.0}, {Event::complete, 1.0}, {Event::up, 1.1}, {Event::down, 1.2}},
         State::held,
         false},
    };
    for (const auto& c : cases)
    {
        HoldKeyPress key;
        // Stays 0.0 for the case without events, whose further press then comes at time zero.
        double last = 0.0;
        for (const auto& event : c.events)
        {
            last = event.seconds;
            switch (event.kind)
            {
            case Event::down:
                key.observe(true, event.seconds);
                break;
            case Event::up:
                key.observe(false, event.seconds);
                break;
            case Event::press:
                key.press(event.seconds);
                break;
            case Event::complete:
                key.completeHold();
                break;
            }
        }
        // The state is read first because the press below can change it: a releasing key would be
        // held again.
        EXPECT_EQ(key.state(), c.state) << c.name;
        EXPECT_EQ(key.press(last), c.pressStartsHold) << c.name;
    }
}

TEST(HoldKeyPressTest, AnUpBeforeAnyPressChangesNothing)
{
    HoldKeyPress key;
    key.observe(false, 1.0);
    key.observe(false, 5.0);
    EXPECT_EQ(key.state(), State::released);
    EXPECT_TRUE(key.press(5.0));
}

// The press has to measure the time since the up itself, as no look at the key confirms the
// release first. Half a grace after the up at 1.1 it is still a repeat and returns false; a whole
// grace after the up at 2.0 it returns true, although the state was never seen as released.
TEST(HoldKeyPressTest, APressLongAfterAnUnconfirmedReleaseIsANewPress)
{
    HoldKeyPress key;
    ASSERT_TRUE(key.press(0.0));
    key.completeHold();
    key.observe(false, 1.1);
    EXPECT_FALSE(key.press(1.1 + kGrace * 0.5)) << "a repeat";
    key.observe(false, 2.0);
    EXPECT_TRUE(key.press(2.0 + kGrace)) << "nothing looked at the key in between";
}
