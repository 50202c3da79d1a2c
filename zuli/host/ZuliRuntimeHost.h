#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KovoProcessor;
class MessageThreadHandOver;

namespace zuli
{
class RuntimeServer;
}

// The processor's handle on the script runtime: it reads the runtime's network settings from the environment,
// starts a runtime server on the first free port of a small window above a base port (a fresh processor-backed host
// interface and a fresh Lua runtime every time), stops it again and gives the editor the browser editor's address.
// The server always listens on 127.0.0.1; KOVO_ZULI_RUNTIME_HOST ("127.0.0.1" or "localhost") only names the
// address given out. The access token in that address is kept in the settings folder ("runtime-token", readable by
// its owner only, made anew when missing or unreadable), so the address outlives a restart of the instrument.
//
// Threads: every operation on the message thread (the processor's editor creation, its runtime button and its
// destructor). stop blocks until both server threads have been joined; a script waiting for the message thread is
// released first, so stop returns in bounded time from the message thread itself.
class ZuliRuntimeHost
{
public:
    static constexpr std::int32_t kDefaultBasePort = 17321;
    static constexpr std::int32_t kDefaultPortSearchCount = 32;
    static constexpr std::int32_t kMaxPortSearchCount = 256;

    explicit ZuliRuntimeHost(KovoProcessor& processor);
    ~ZuliRuntimeHost();

    ZuliRuntimeHost(const ZuliRuntimeHost&) = delete;
    ZuliRuntimeHost& operator=(const ZuliRuntimeHost&) = delete;

    // Never throws: every failure is logged and leaves the host stopped. A running host ignores it.
    void start();
    void stop();
    bool isRunning() const { return running; }
    // The browser editor's address with the runtime's access token while running, else empty.
    std::string getWebUiUrl() const;

private:
    void loadEnvironmentSettings();

    KovoProcessor& processor;
    std::unique_ptr<zuli::RuntimeServer> server;
    // Shared with the running server's host interface; closed before the server is stopped.
    std::shared_ptr<MessageThreadHandOver> handOver;
    std::string host = "127.0.0.1";
    std::int32_t basePort = kDefaultBasePort;
    std::int32_t portSearchCount = kDefaultPortSearchCount;
    std::string activeHost;
    std::int32_t activePort = 0;
    bool running = false;
};

// The accepted value of an integer setting: the whole text read by the C library's base-10 strtol (leading white
// space and a sign allowed, nothing left over) and within minimum..maximum; otherwise none.
std::optional<std::int32_t> parseIntegerSetting(const char* text, long minimum, long maximum);
