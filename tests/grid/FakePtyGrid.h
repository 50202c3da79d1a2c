#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovo::testing
{
// A grid on a pseudo-terminal: the code under test opens the terminal side (getPortPath()) as a serial
// port, and this object plays the grid on the other side from a thread of its own. In mext it answers the
// id and size requests; in either protocol it records the LED bytes it receives and sends key messages.
class FakePtyGrid
{
public:
    enum class Protocol
    {
        mext,
        series,
    };

    struct Options
    {
        Protocol protocol = Protocol::mext;
        std::string id = "m1000456";
        std::uint8_t cols = 16;
        std::uint8_t rows = 8;
        // Identify requests left unanswered before the grid starts answering; a large number: never.
        int ignoredIdentifies = 0;
    };

    struct LevelMap
    {
        std::uint8_t x0;
        std::uint8_t y0;
        std::vector<std::uint8_t> packed;
    };

    explicit FakePtyGrid(Options options);
    FakePtyGrid() : FakePtyGrid(Options{}) {}
    ~FakePtyGrid();

    const std::string& getPortPath() const noexcept { return portPath; }

    void sendKey(std::uint8_t x, std::uint8_t y, bool down);
    void sendRaw(const std::vector<std::uint8_t>& bytes);
    // Closes the grid's side, as an unplugged cable would.
    void unplug();

    int identifyCount() const;
    std::vector<std::uint8_t> levelAllValues() const;
    std::vector<std::uint8_t> ledAllBytes() const;
    std::vector<LevelMap> levelMaps() const;

    // Waits (boundedly) until `predicate()`, which may call the accessors above, holds.
    template <typename Predicate> bool waitUntil(Predicate predicate) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!predicate())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void run();
    void handleInput();
    void write(const std::vector<std::uint8_t>& bytes);

    Options options;
    int master = -1;
    std::string portPath;
    std::atomic<bool> stopping{false};
    std::thread reader;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::mutex writeMutex;
    std::vector<std::uint8_t> pending;
    int identifies = 0;
    std::vector<std::uint8_t> levelAll;
    std::vector<std::uint8_t> ledAll;
    std::vector<LevelMap> maps;
};
} // namespace kovo::testing
