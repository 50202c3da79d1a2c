/*
 * Runs a table of literal JACK messages through isJackServerProbeMessage and compares each verdict
 * with the expected one, printing the message on a mismatch.
 */
#include "JackProbeMessages.h"

#include <gtest/gtest.h>

// Only the library's reports of a missing server are dropped; every other JACK message still reaches the console.
TEST(JackProbeMessagesTest, DropsOnlyTheReportsOfAMissingServer)
{
    struct Case
    {
        const char* message;
        bool probe;
    };
    // The false rows sit close to the true ones: sharing the opening word "Cannot" is not enough,
    // nor is containing a listed phrase after a leading "the".
    const Case cases[] = {
        {"Cannot connect to server socket err = No such file or directory", true},
        {"Cannot connect to server request channel", true},
        {"jack server is not running or cannot be started", true},
        {"JackShmReadWritePtr::~JackShmReadWritePtr - Init not done for -1, skipping unlock", true},
        {"Cannot lock down 82278944 byte memory area (Cannot allocate memory)", false},
        {"JackClient::Execute: cannot read the server's reply", false},
        {"the jack server is not running or cannot be started", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isJackServerProbeMessage(c.message), c.probe) << c.message;
}
