/*
 * Checks that destroying the processor ends whatever its script is doing, and that work handed to
 * the message thread has a definite outcome. Three fixture tests start a script through a
 * connected client and then reset the processor; another checks which page may connect. The
 * remaining tests drive JuceRuntimeHostApi and MessageThreadHandOver directly. The test's own
 * thread is the message thread throughout, so work handed over from another thread runs only while
 * a test pumps messages.
 */
#include "ScriptedInstrument.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kovo::test
{
namespace
{
// Destroys the processor on the message thread, as every host and the standalone shell do, within the guard's
// bound; the connected client must then see the runtime close its connection.
void destroyWhileConnected(std::unique_ptr<KovoProcessor>& processor, zuli::testing::WebSocketTestClient& client)
{
    {
        // The inner scope limits the guard to the destructor; waiting for the client's close
        // happens after the guard is gone.
        DeadlockGuard guard("destroying the processor while a script runs");
        processor.reset();
    }
    EXPECT_TRUE(client.waitUntilClosed());
    // 1001 is WebSocket's "going away" code. Seeing it shows that the runtime sent a close frame
    // instead of just dropping the socket.
    EXPECT_EQ(client.remoteCloseCode(), 1001);
}
} // namespace

TEST_F(ScriptedInstrumentTest, DestroyingTheProcessorEndsAScriptThatNeverReturns)
{
    // The empty loop makes no host call at which it could notice a shutdown, so the running script
    // itself has to be interrupted.
    startRunning("while true do end");
    destroyWhileConnected(processor, *client);
}

TEST_F(ScriptedInstrumentTest, DestroyingTheProcessorReleasesAScriptWaitingForTheMessageThread)
{
    // Each k.list waits for the message thread; from the first one on, this thread stops serving it.
    startRunning("while true do k.list() end");
    // Gives the script time to get into k.list while nobody pumps messages. A destructor that
    // waited for the script without releasing that call would deadlock, each thread waiting for
    // the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    destroyWhileConnected(processor, *client);
}

TEST_F(ScriptedInstrumentTest, AClockCoroutineCallingTheHostDoesNotHoldUpTheShutdown)
{
    // run returns although the coroutine goes on in the background. The fixture has no loops at
    // first, so the created one gets handle 1, the same handle the coroutine passes to k.set.
    EXPECT_EQ(run("clock.run(function() while true do k.set(1, {db = -3}) k.list() clock.sleep(0.001) end end)\n"
                  "print(k.create{seconds = 1})")
                  .printed,
              std::vector<std::string>{"1"});
    // Serves the coroutine's host calls for a while, so that it is in the middle of its rounds
    // when pumping stops and the processor goes away.
    pumpMessages(std::chrono::milliseconds(50));
    destroyWhileConnected(processor, *client);
}

TEST_F(ScriptedInstrumentTest, AnotherSitesPageCannotConnectOrRunCode)
{
    // The refusal comes as the HTTP answer to the handshake, so no WebSocket opens over which code
    // could be sent.
    zuli::testing::WebSocketTestClient foreign(port, "http://attacker.example");
    EXPECT_FALSE(foreign.waitUntilOpen());
    EXPECT_EQ(foreign.handshakeStatus(), 403);
    // The instrument's own page may.
    zuli::testing::WebSocketTestClient own(port, "http://127.0.0.1:" + std::to_string(port),
                                           resourceOfAddress(processor->getZuliRuntimeWebUrl().toStdString()));
    EXPECT_TRUE(own.waitUntilOpen());
    EXPECT_TRUE(processor->getLoopHandles().empty());
}

TEST(JuceRuntimeHostApiTest, AnOperationOnTheMessageThreadRunsAtOnce)
{
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    // With no loops left, the next one created takes handle 1, which both checks below rely on.
    removeAllLoops(*processor);
    JuceRuntimeHostApi api(*processor);
    // No message is pumped here: a hand-over would never be answered.
    zuli::LoopCreateOptions options;
    options.seconds = 2.0;
    const auto created = api.createLoop(options);
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(created.value, 1);
    const auto listed = api.listLoops();
    EXPECT_EQ(listed.value, std::vector<int>{1});
}

TEST(JuceRuntimeHostApiTest, EveryOperationAnswersEngineUnavailableOnceTheHandOverIsClosed)
{
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    // Taken before the calls, so that the last check can show that the refused createLoop added
    // nothing.
    const auto handles = processor->getLoopHandles();
    JuceRuntimeHostApi api(*processor);
    // This is the message thread, where an operation would otherwise run directly; a closed
    // hand-over has to win over that shortcut.
    api.messageThreadHandOver()->close();
    const std::vector<std::string> errors = {
        api.createLoop({}).error,   api.listLoops().error,         api.setLoopProperties(1, {}).error,
        api.getLoopState(1).error,  api.setPlaying(1, true).error, api.setBpm(90).error,
        api.getEngineState().error,
    };
    for (const auto& error : errors)
        EXPECT_EQ(error, "engine_unavailable");
    EXPECT_EQ(processor->getLoopHandles(), handles);
}

TEST(MessageThreadHandOverTest, RunsWorkOnTheMessageThreadWhileTheCallerWaits)
{
    auto handOver = MessageThreadHandOver::create();
    std::thread::id ranOn;
    // Atomic because this thread polls it while the worker is running. The plain outcome is read
    // only after join, which makes the worker's write visible.
    std::atomic<bool> answered{false};
    auto outcome = MessageThreadHandOver::Outcome::notPosted;
    std::thread worker(
        [&]
        {
            outcome = handOver->call([&] { ranOn = std::this_thread::get_id(); });
            answered = true;
        });
    // Pumping has to come before join: the worker's call returns only once this thread has
    // delivered the message.
    EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_EQ(outcome, MessageThreadHandOver::Outcome::ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MessageThreadHandOverTest, ClosingReleasesAWaitingCallerAndTheWorkNeverRuns)
{
    auto handOver = MessageThreadHandOver::create();
    std::atomic<bool> ran{false};
    // Starts at the opposite of the expected result, so a call that never reported back could not
    // pass.
    auto outcome = MessageThreadHandOver::Outcome::ran;
    std::thread worker([&] { outcome = handOver->call([&] { ran = true; }); });
    // The message thread is busy elsewhere (here: in this test) and closes the hand-over without serving it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handOver->close();
    {
        DeadlockGuard guard("a caller released by close");
        worker.join();
    }
    EXPECT_EQ(outcome, MessageThreadHandOver::Outcome::closed);
    // The message is still queued; when it is delivered at last, it does nothing.
    pumpMessages(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
    EXPECT_EQ(handOver->call([&] { ran = true; }), MessageThreadHandOver::Outcome::closed);
    EXPECT_FALSE(ran);
}

// Once work is running, call must not give up on it, because work that captures by reference may
// still be using the caller's locals.
TEST(MessageThreadHandOverTest, WorkThatHasStartedIsWaitedForEvenWhenClosedMeanwhile)
{
    auto handOver = MessageThreadHandOver::create();
    std::atomic<bool> started{false}, finished{false}, answered{false};
    auto outcome = MessageThreadHandOver::Outcome::notPosted;
    std::thread worker(
        [&]
        {
            outcome = handOver->call(
                [&]
                {
                    started = true;
                    // Closing from inside the work guarantees that the close comes after the
                    // start. The pause that follows gives a caller that wrongly gave up time to
                    // return, and its outcome would then be closed instead of ran.
                    handOver->close();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    finished = true;
                });
            answered = true;
        });
    EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(started && finished);
    EXPECT_EQ(outcome, MessageThreadHandOver::Outcome::ran);
}
} // namespace kovo::test
