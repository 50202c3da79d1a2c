// The script runtime's server with the in-memory host, for driving the browser editor against the real thing.
// Usage: kovo_zuli_test_server [port [token]]. Listens on 127.0.0.1 at port (none or 0: a free one) with a new
// access token, or with token when one is given (so a restarted server takes the same page back), prints
// "listening <port> <address of the page with its token>" once it accepts connections, and stops when its
// standard input ends.
#include "RuntimeServer.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (port > 65535)
    {
        std::cerr << "port out of range: " << argv[1] << std::endl;
        return 2;
    }
    try
    {
        auto server = zuli::RuntimeServer::create(nullptr);
        if (argc > 2)
            server->useAccessToken(argv[2]);
        server->start("127.0.0.1", static_cast<std::uint16_t>(port));
        std::cout << "listening " << server->port() << " " << server->webUiUrl() << std::endl;
        for (std::string line; std::getline(std::cin, line);)
        {
        }
        server->stop();
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
