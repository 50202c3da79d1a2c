/*
 * Starts and stops a local websocket server for one processor and reports the address of its page.
 * Settings come from environment variables, and start() walks a window of consecutive ports until
 * one can be bound. Each attempt pairs a new server with its own message-thread hand-over, and the
 * pair becomes the object's state only once the server has started. stop() closes the hand-over
 * before it stops the server, then clears the state so that start() can run again.
 */
#include "ZuliRuntimeHost.h"

#include "AccessToken.h"
#include "JuceRuntimeHostApi.h"
#include "RuntimeServer.h"
#include "SettingsDirectory.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

namespace
{
constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr const char* kLocalHostName = "localhost";
constexpr std::int32_t kHighestPort = 65535;
constexpr const char* kTokenFileName = "runtime-token";

void log(const std::string& line)
{
    juce::Logger::writeToLog(juce::String::fromUTF8(line.c_str()));
}

const char* runningFlag(bool running)
{
    return running ? "1" : "0";
}

std::optional<std::int32_t> integerFromEnvironment(const char* name, long minimum, long maximum)
{
    return parseIntegerSetting(std::getenv(name), minimum, maximum);
}

// The token of the settings folder, so the page's address outlives a restart and a page left open reconnects by
// itself. Throws std::runtime_error when the system gives no random bytes.
std::string keptAccessToken()
{
    // A token that cannot be kept on disk is still returned and used for this run, so that problem
    // is logged and does not end the start.
    const auto path = getSettingsDirectory().getChildFile(kTokenFileName).getFullPathName().toStdString();
    auto kept = zuli::keepAccessToken(path);
    if (!kept.problem.empty())
        log("[zuli] access token cannot be kept in " + path + " (" + kept.problem +
            "); the page's address changes at the next start");
    return kept.token;
}
} // namespace

// Accepts a whole decimal number within the bounds and gives nullopt for null, empty, malformed or
// out-of-range text. The bounds must themselves fit in 32 bits, because the result is narrowed
// after the check.
std::optional<std::int32_t> parseIntegerSetting(const char* text, long minimum, long maximum)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would reject a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The number must reach the end of the text: "8080x" stops at the x and is refused.
    if (end == text || *end != '\0' || errno == ERANGE || value < minimum || value > maximum)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

ZuliRuntimeHost::ZuliRuntimeHost(KovoProcessor& owner) : processor(owner)
{
    loadEnvironmentSettings();
    log("[lifecycle] [zuli] host constructed");
}

ZuliRuntimeHost::~ZuliRuntimeHost()
{
    log("[lifecycle] [zuli] host destructor");
    stop();
}

void ZuliRuntimeHost::loadEnvironmentSettings()
{
    host = kLoopbackHost;
    if (const char* requested = std::getenv("KOVO_ZULI_RUNTIME_HOST"); requested != nullptr && *requested != '\0')
        host = requested;
    // An unset, malformed or out-of-range value silently gives the default: "0" and "70000" both
    // end up as kDefaultBasePort.
    basePort = integerFromEnvironment("KOVO_ZULI_RUNTIME_PORT", 1, kHighestPort).value_or(kDefaultBasePort);
    portSearchCount = integerFromEnvironment("KOVO_ZULI_RUNTIME_PORT_SEARCH_COUNT", 1, kMaxPortSearchCount)
                          .value_or(kDefaultPortSearchCount);
}

void ZuliRuntimeHost::start()
{
    log(std::string("[lifecycle] [zuli] start requested (running=") + runningFlag(running) + ")");
    if (running)
    {
        log("[lifecycle] [zuli] start skipped: already running");
        return;
    }
    // Read again at each start, so a changed environment counts without a new object.
    loadEnvironmentSettings();
    // The comparison is by exact text, so even another spelling of a loopback address falls back
    // to 127.0.0.1.
    if (host != kLoopbackHost && host != kLocalHostName)
    {
        log("[zuli] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
        host = kLoopbackHost;
    }

    std::string token;
    try
    {
        token = keptAccessToken();
    }
    catch (const std::exception& error)
    {
        log(std::string("[zuli] runtime failed to start: ") + error.what());
        return;
    }

    // Keeps the last port tried within 65535, so the 16-bit cast below loses nothing. With base
    // 65530 and a count of 10, min(10, 6) gives 6 attempts, ports 65530 to 65535.
    const std::int32_t attempts = std::max(1, std::min(portSearchCount, kHighestPort + 1 - basePort));
    for (std::int32_t i = 0; i < attempts; ++i)
    {
        const std::int32_t port = basePort + i;
        // A closed hand-over cannot be opened again, so each attempt needs a new one.
        auto attemptHandOver = MessageThreadHandOver::create();
        std::unique_ptr<zuli::RuntimeServer> attempt;
        try
        {
            attempt = zuli::RuntimeServer::create(std::make_unique<JuceRuntimeHostApi>(processor, attemptHandOver));
            attempt->setLogSink([](const std::string& line) { log(line); });
            attempt->useAccessToken(token);
            attempt->start(host, static_cast<std::uint16_t>(port));
        }
        catch (const zuli::RuntimeStartError& error)
        {
            // A busy port moves the search on without a word; any other failure ends it.
            attemptHandOver->close();
            attempt.reset();
            if (error.isPortInUse())
                continue;
            log(std::string("[zuli] runtime failed to start: ") + error.what());
            return;
        }
        catch (const std::exception& error)
        {
            attemptHandOver->close();
            attempt.reset();
            log(std::string("[zuli] runtime failed to start: ") + error.what());
            return;
        }
        catch (...)
        {
            attemptHandOver->close();
            attempt.reset();
            log("[zuli] runtime failed to start: unknown exception");
            return;
        }
        server = std::move(attempt);
        // The same hand-over the server's host API holds, kept here so that stop() can close it.
        handOver = std::move(attemptHandOver);
        running = true;
        activeHost = host;
        activePort = port;
        log("[lifecycle] [zuli] start success host=" + activeHost + " port=" + std::to_string(port));
        log("[zuli] runtime listening on ws://" + activeHost + ":" + std::to_string(port));
        return;
    }
    log("[zuli] runtime failed to start: no available port in search window (base=" + std::to_string(basePort) +
        ", attempts=" + std::to_string(attempts) + ")");
}

void ZuliRuntimeHost::stop()
{
    log(std::string("[lifecycle] [zuli] stop requested (running=") + runningFlag(running) + ")");
    if (server == nullptr)
    {
        running = false;
        activeHost.clear();
        activePort = 0;
        log("[lifecycle] [zuli] stop no-op: no active server");
        return;
    }
    // A script waiting for this very thread would keep the worker from being joined: release it first.
    if (handOver != nullptr)
        handOver->close();
    // A std::exception from stopping is only logged, so the server is still destroyed and the
    // state cleared.
    try
    {
        server->stop();
    }
    catch (const std::exception& error)
    {
        log(std::string("[zuli] runtime stop error: ") + error.what());
    }
    // The member is already null while the server is being destroyed, so getWebUiUrl() gives an
    // empty string if called during that time.
    std::unique_ptr<zuli::RuntimeServer> stopped = std::move(server);
    stopped.reset();
    handOver.reset();
    running = false;
    activeHost.clear();
    activePort = 0;
    log("[lifecycle] [zuli] stop complete");
}

std::string ZuliRuntimeHost::getWebUiUrl() const
{
    if (!running || activePort <= 0 || server == nullptr)
        return {};
    // The server's own address for the page carries the access token its websocket must present.
    return server->webUiUrl();
}
