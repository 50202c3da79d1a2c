/*
 * Plays a serial grid on the master side of a pseudo-terminal, so that code opening the terminal
 * side at `portPath` talks to it as to a device. A reader thread collects incoming bytes in
 * `pending`, cuts them into messages, records what they set and answers identify requests. Tests
 * send key events from their own thread and look at copies of the records. `mutex` guards the
 * records, while `writeMutex` guards writing to the descriptor and closing it.
 */
#include "FakePtyGrid.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

namespace kovo::testing
{
FakePtyGrid::FakePtyGrid(Options optionsToUse) : options(std::move(optionsToUse))
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can be opened only after it has been granted and unlocked, so both come
    // before its name is published.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128] = {};
    if (ptsname_r(master, name, sizeof(name)) != 0)
        throw std::runtime_error("no pseudo-terminal name");
    portPath = name;
    // Started last, because the thread uses `master` straight away.
    reader = std::thread([this] { run(); });
}

FakePtyGrid::~FakePtyGrid()
{
    unplug();
}

// May be called more than once, as the destructor calls it again: the second time there is no
// thread to join and `master` is already -1.
void FakePtyGrid::unplug()
{
    // The reader goes first: a descriptor closed while another thread polls it stays open until that poll
    // returns, and the terminal side would see the hang-up only then.
    stopping = true;
    if (reader.joinable())
        reader.join();
    // A write in progress holds this lock until it ends, so its descriptor is not closed under it;
    // later writes see -1 and do nothing.
    std::lock_guard<std::mutex> guard(writeMutex);
    if (master >= 0)
    {
        ::close(master);
        master = -1;
    }
}

// Sends the whole message under one lock, so that a key from a test and a reply from the reader
// thread don't mix their bytes. A short write goes on where it stopped: if 20 of 33 bytes went
// out, the next try sends the other 13. Interruptions and a full buffer are retried; another error
// drops the rest without telling the caller.
void FakePtyGrid::write(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(writeMutex);
    std::size_t done = 0;
    while (master >= 0 && done < bytes.size())
    {
        const auto n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

void FakePtyGrid::sendRaw(const std::vector<std::uint8_t>& bytes)
{
    write(bytes);
}

void FakePtyGrid::sendKey(std::uint8_t x, std::uint8_t y, bool down)
{
    if (options.protocol == Protocol::mext)
        write({static_cast<std::uint8_t>(down ? 0x21 : 0x20), x, y});
    else
        write({static_cast<std::uint8_t>(down ? 0x00 : 0x10), static_cast<std::uint8_t>((x << 4) | (y & 0x0F))});
}

void FakePtyGrid::run()
{
    while (!stopping)
    {
        const int handle = master;
        pollfd descriptor{handle, POLLIN, 0};
        // The 10 ms timeout bounds how long `unplug` waits for an idle reader to notice
        // `stopping`.
        const int ready = ::poll(&descriptor, 1, 10);
        if (ready <= 0)
            continue;
        // A hang-up makes poll return at once, so without the pause below this loop would spin.
        if ((descriptor.revents & POLLIN) == 0)
        {
            // No terminal side is open at the moment (between two opens): wait for the next one.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::uint8_t chunk[256];
        const auto n = ::read(handle, chunk, sizeof(chunk));
        // A failed read doesn't end the thread, so the port can be closed and opened again.
        if (n <= 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pending.insert(pending.end(), chunk, chunk + n);
        handleInput();
    }
}

// Consumes every complete message in `pending`. Bytes the grid does not know are dropped one by one.
void FakePtyGrid::handleInput()
{
    std::size_t i = 0;
    // Replies are gathered here and written after `mutex` is released, so a slow write doesn't
    // block tests that read the records.
    std::vector<std::vector<std::uint8_t>> replies;
    {
        std::lock_guard<std::mutex> guard(mutex);
        while (i < pending.size())
        {
            const std::uint8_t b = pending[i];
            const std::size_t left = pending.size() - i;
            if (options.protocol == Protocol::series)
            {
                if ((b & 0xF0) == 0x90)
                    ledAll.push_back(b);
                ++i;
                continue;
            }
            if (b == 0x00 || b == 0x01)
            {
                ++i;
            }
            else if (b == 0x05)
            {
                ++identifies;
                // Ignored requests still count: with `ignoredIdentifies` at 2, the first two get
                // no answer and the third does.
                if (identifies > options.ignoredIdentifies)
                {
                    // One command byte and 32 characters; a shorter id is padded with zeros and a
                    // longer one cut off.
                    std::vector<std::uint8_t> id(33, 0);
                    id[0] = 0x01;
                    for (std::size_t k = 0; k < options.id.size() && k < 32; ++k)
                        id[k + 1] = static_cast<std::uint8_t>(options.id[k]);
                    replies.push_back({0x00, 0x01, 0x01});
                    replies.push_back(id);
                    replies.push_back({0x03, options.cols, options.rows});
                }
                ++i;
            }
            else if (b == 0x12 || b == 0x13)
            {
                ledAll.push_back(b);
                ++i;
            }
            else if (b == 0x19)
            {
                // An incomplete message ends the loop with `i` still on its command byte, so it
                // stays in `pending` until more bytes arrive.
                if (left < 2)
                    break;
                levelAll.push_back(pending[i + 1]);
                i += 2;
            }
            else if (b == 0x1A)
            {
                // 35 bytes are the command, two values that follow it and 32 bytes of levels.
                if (left < 35)
                    break;
                maps.push_back({pending[i + 1], pending[i + 2],
                                std::vector<std::uint8_t>(pending.begin() + static_cast<long>(i) + 3,
                                                          pending.begin() + static_cast<long>(i) + 35)});
                i += 35;
            }
            else
                ++i;
        }
        // Drops just what was consumed: of 40 bytes holding one full map and the start of another,
        // the last 5 remain.
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(i));
    }
    // Sent after every chunk, even if nothing was recorded, and before the replies go out, so a
    // waiter must check its own condition.
    changed.notify_all();
    for (const auto& reply : replies)
        write(reply);
}

int FakePtyGrid::identifyCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return identifies;
}

// Returns a copy made under the lock, which the caller can examine while the reader goes on
// recording.
std::vector<std::uint8_t> FakePtyGrid::levelAllValues() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return levelAll;
}

std::vector<std::uint8_t> FakePtyGrid::ledAllBytes() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return ledAll;
}

std::vector<FakePtyGrid::LevelMap> FakePtyGrid::levelMaps() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return maps;
}
} // namespace kovo::testing
