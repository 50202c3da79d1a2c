#pragma once

#include "JuceRuntimeHostApi.h"
#include "KovoProcessor.h"
#include "ZuliRuntimeHost.h"

#include "grid/LogCapture.h"
#include "processor/ProcessorTestSupport.h"
#include "zuli/WebSocketTestClient.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovo::test
{
// A port of 127.0.0.1 that was free a moment ago: the base of a runtime's port search.
std::uint16_t freeLoopbackPort();

// The port of an address such as "http://127.0.0.1:17321/?token=..."; 0 when it names none.
std::uint16_t portOfAddress(const std::string& address);
// The path and query of such an address ("/?token=..."): what a websocket to the runtime asks for.
std::string resourceOfAddress(const std::string& address);
// The address without its access token, which must be 64 hexadecimal digits ("http://127.0.0.1:17321/"); empty
// when it carries no such token.
std::string addressWithoutToken(const std::string& address);

// Runs the message loop of this thread (the test's message thread) for about the given time.
void pumpMessages(std::chrono::milliseconds time = std::chrono::milliseconds(2));

// Pumps the message loop until the condition holds; false when the wait ran out.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Fails the test process when a scope does not end within the limit, so a deadlock reports itself instead of
// hanging the suite.
class DeadlockGuard
{
public:
    explicit DeadlockGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(60));
    ~DeadlockGuard();
    DeadlockGuard(const DeadlockGuard&) = delete;
    DeadlockGuard& operator=(const DeadlockGuard&) = delete;

private:
    struct State;
    std::shared_ptr<State> state;
};

// What one run_segment printed and how it ended.
struct ScriptRun
{
    bool finished = false;
    std::vector<std::string> printed;
    // The error reply's message; empty when the chunk ran to its end.
    std::string error;
};

// The standalone instrument's processor with its script runtime started on a free port and a websocket client
// connected to it, as a browser would be. The test thread is the message thread: host operations run on it while
// a script waits, so every wait here pumps the message loop. No audio device runs, so voice work runs at once with
// audio held out; renderBlock plays the part of the audio callback.
class ScriptedInstrumentTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends code as one run_segment and waits for its end.
    ScriptRun run(const std::string& code);
    // Sends code and waits only until the runtime says it is running it.
    void startRunning(const std::string& code);
    // One 480-frame block of silence through the processor's audio callback.
    void renderBlock() { runner->run(480, nullptr); }

    std::unique_ptr<ScopedEnvironment> portSetting;
    std::unique_ptr<KovoProcessor> processor;
    std::unique_ptr<BlockRunner> runner;
    std::unique_ptr<zuli::testing::WebSocketTestClient> client;
    std::uint16_t port = 0;
    int requests = 0;
};
} // namespace kovo::test
