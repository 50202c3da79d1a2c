#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovo
{
// A POSIX serial port in raw mode: 115200 baud, 8 data bits, no parity, one stop bit, no flow control,
// non-blocking. Owned and used by one thread at a time.
class SerialPort
{
public:
    enum class ReadStatus
    {
        data,
        empty,
        failed,
    };

    struct ReadResult
    {
        ReadStatus status = ReadStatus::empty;
        std::size_t count = 0;
    };

    SerialPort() = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False when the path is no terminal device or cannot be configured.
    bool open(const std::string& path);
    void close() noexcept;
    bool isOpen() const noexcept { return handle >= 0; }

    // Whatever has arrived, without waiting; failed once the line is gone (unplugged, hung up).
    ReadResult read(std::uint8_t* into, std::size_t capacity) noexcept;

    // Waits up to timeoutMs for input: 1 when some is there, 0 on time-out, -1 when the line failed.
    int waitReadable(int timeoutMs) noexcept;

    // Writes every byte, waiting up to timeoutMs in all for room in the output queue.
    bool writeAll(const std::uint8_t* bytes, std::size_t count, int timeoutMs) noexcept;

private:
    int handle = -1;
};
} // namespace kovo
