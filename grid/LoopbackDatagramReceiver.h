#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kovo
{
// A UDP socket bound to 127.0.0.1 and read by a thread of its own, which hands every datagram to a
// handler together with the port it came from. The kernel drops datagrams whose source address is not
// 127.0.0.1 before they reach the socket.
//
// Threads: start and stop from one controlling thread; the handler runs on the receiver thread, one
// datagram at a time, and may not call stop.
class LoopbackDatagramReceiver
{
public:
    // The largest UDP payload over IPv4.
    static constexpr std::size_t kMaxDatagramSize = 65507;

    using Handler = std::function<void(const std::uint8_t* data, std::size_t size, std::uint16_t sourcePort)>;

    explicit LoopbackDatagramReceiver(Handler handler);
    ~LoopbackDatagramReceiver();
    LoopbackDatagramReceiver(const LoopbackDatagramReceiver&) = delete;
    LoopbackDatagramReceiver& operator=(const LoopbackDatagramReceiver&) = delete;

    // Binds port (0: any free one) and starts the thread; false, with nothing open, when the port is taken
    // or the socket cannot be set up. A running receiver is stopped first.
    bool start(int port);
    // Ends the thread's wait, joins it and closes the socket. Nothing is handled once it returns.
    void stop();

    bool isRunning() const noexcept { return socketHandle >= 0; }
    // The bound port; 0 while stopped.
    int getPort() const noexcept { return boundPort; }

private:
    void run();
    void closeHandles() noexcept;

    Handler handler;
    int socketHandle = -1;
    int wakeHandle = -1;
    int boundPort = 0;
    std::vector<std::uint8_t> buffer;
    std::thread thread;
};
} // namespace kovo
