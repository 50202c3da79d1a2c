#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovo::test
{
// A FIFO for a reader that must refuse it. Should the reader open it and block after all, the watchdog opens the
// other end once the bound has passed, so the reader sees an empty file and the test fails instead of hanging.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(std::string fifoPath, std::chrono::seconds bound = std::chrono::seconds(20))
        : path(std::move(fifoPath))
    {
        made = ::mkfifo(path.c_str(), 0600) == 0;
        watcher = std::thread(
            [this, bound]
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!wake.wait_for(lock, bound, [this] { return finished; }))
                {
                    fired = true;
                    // Non-blocking: it succeeds only while a reader waits in open(), which it then releases.
                    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
            });
    }

    ~FifoWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        wake.notify_all();
        watcher.join();
        ::unlink(path.c_str());
    }

    bool wasMade() const { return made; }
    // Whether a reader was found blocked on the FIFO.
    bool hasFired() const { return fired; }

private:
    std::string path;
    bool made = false;
    std::atomic<bool> fired{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher;
};
} // namespace kovo::test
