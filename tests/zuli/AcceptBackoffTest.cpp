/*
 * Checks how long to wait before accepting again after an accept has failed. Errors that mean
 * descriptors or memory have run out start a wait that doubles with each further one up to a
 * limit. Other errors give no wait and leave the state as it is, while a success resets it.
 */
#include "AcceptBackoff.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace zuli
{
namespace
{
using std::chrono::milliseconds;

TEST(AcceptBackoffTest, WaitsOnlyWhenTheSystemHasNoDescriptorForTheConnection)
{
    struct Case
    {
        const char* name;
        std::error_code code;
        bool outOfDescriptors;
    };
    // Both the system and the generic category must be recognised, but EMFILE's number in the
    // iostream category must not, so comparing the bare number is not enough.
    const Case cases[] = {
        {"process limit", std::error_code(EMFILE, std::system_category()), true},
        {"system limit", std::error_code(ENFILE, std::generic_category()), true},
        {"socket memory", std::error_code(ENOBUFS, std::system_category()), true},
        {"memory", std::error_code(ENOMEM, std::system_category()), true},
        {"as asio says it", asio::error::make_error_code(asio::error::no_descriptors), true},
        {"a peer that gave up", asio::error::make_error_code(asio::error::connection_aborted), false},
        {"another category's number", std::error_code(EMFILE, std::iostream_category()), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AcceptBackoff::isOutOfDescriptors(c.code), c.outOfDescriptors);
        // A new object for each case, as an earlier failure would lengthen the wait.
        AcceptBackoff backoff;
        EXPECT_EQ(backoff.afterFailure(c.code), c.outOfDescriptors ? AcceptBackoff::kFirstWait : milliseconds(0));
        EXPECT_EQ(backoff.isBackingOff(), c.outOfDescriptors);
    }
}

TEST(AcceptBackoffTest, DoublesUpToTheLongestWaitAndStartsOverAfterAnAccept)
{
    AcceptBackoff backoff;
    const std::error_code full(EMFILE, std::system_category());
    std::vector<long> waits;
    // Six doublings lead from 10 to 640; the next would be 1280 and is cut to 1000, where it
    // stays.
    for (int i = 0; i < 9; ++i)
        waits.push_back(backoff.afterFailure(full).count());
    EXPECT_EQ(waits, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
    // A peer that gave up in between changes nothing.
    EXPECT_EQ(backoff.afterFailure(asio::error::make_error_code(asio::error::connection_aborted)), milliseconds(0));
    EXPECT_TRUE(backoff.isBackingOff());
    backoff.afterSuccess();
    EXPECT_FALSE(backoff.isBackingOff());
    EXPECT_EQ(backoff.afterFailure(full), AcceptBackoff::kFirstWait);
}
} // namespace
} // namespace zuli
