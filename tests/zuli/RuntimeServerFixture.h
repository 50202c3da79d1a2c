#pragma once

#include "RuntimeServer.h"
#include "WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace zuli::testing
{
// A runtime server on a free port of 127.0.0.1 with the in-memory host (or one a test hands in), its log lines
// recorded, and helpers for exchanging requests over a real websocket that carries the server's access token.
class RuntimeServerFixture : public ::testing::Test
{
protected:
    void startServer(std::unique_ptr<RuntimeHostApi> host = nullptr)
    {
        server = RuntimeServer::create(std::move(host));
        server->setLogSink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> lock(logMutex);
                logLines.push_back(line);
            });
        server->start("127.0.0.1", 0);
        ASSERT_NE(server->port(), 0);
    }

    void SetUp() override { startServer(); }

    // The request target that carries the server's access token.
    std::string authorised() const { return "/?token=" + server->accessToken(); }

    std::unique_ptr<WebSocketTestClient> connect(const std::string& origin = {})
    {
        auto client = std::make_unique<WebSocketTestClient>(server->port(), origin, authorised());
        EXPECT_TRUE(client->waitUntilOpen());
        return client;
    }

    // Sends request, then a ping as a fence, and answers every message that came before the fence's pong.
    // Console pushes get their time stamp replaced by 0 so they compare exactly.
    std::vector<std::string> exchange(WebSocketTestClient& client, const std::string& request, bool binary = false)
    {
        binary ? client.sendBinary(request) : client.sendText(request);
        return fence(client);
    }

    std::vector<std::string> fence(WebSocketTestClient& client)
    {
        const std::string id = "fence-" + std::to_string(++fences);
        client.sendText(R"({"type":"ping","requestId":")" + id + "\"}");
        auto messages = client.messagesThrough("\"" + id + "\"");
        EXPECT_FALSE(messages.empty()) << "no pong for " << id;
        if (!messages.empty())
            messages.pop_back();
        for (auto& message : messages)
            if (message.rfind(R"({"source":"lua")", 0) == 0)
                message = std::regex_replace(message, std::regex(R"("ts":[0-9]+)"), "\"ts\":0");
        return messages;
    }

    // Opens a connection from origin to resource and checks that it is admitted (a ping is answered and nothing
    // is logged) or refused (403 and the one log line refusal).
    void expectAdmission(const std::string& origin, const std::string& resource, bool admitted,
                         const std::string& refusal)
    {
        takeLogLines();
        WebSocketTestClient client(server->port(), origin, resource);
        if (!admitted)
        {
            EXPECT_EQ(client.handshakeStatus(), 403) << origin << " " << resource;
            EXPECT_FALSE(client.waitUntilOpen()) << origin << " " << resource;
            EXPECT_EQ(takeLogLines(), std::vector<std::string>{refusal}) << origin << " " << resource;
            return;
        }
        ASSERT_TRUE(client.waitUntilOpen()) << origin << " " << resource;
        EXPECT_EQ(exchange(client, R"({"type":"ping","requestId":"in"})"),
                  std::vector<std::string>{R"({"requestId":"in","ts":0,"type":"pong"})"})
            << origin << " " << resource;
        EXPECT_TRUE(takeLogLines().empty()) << origin << " " << resource;
    }

    std::vector<std::string> takeLogLines()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return std::exchange(logLines, {});
    }

    std::unique_ptr<RuntimeServer> server;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    int fences = 0;
};

using Replies = std::vector<std::string>;
} // namespace zuli::testing
