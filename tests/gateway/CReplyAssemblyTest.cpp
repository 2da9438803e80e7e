// The response of a transfer put together from its pieces: the gateway's head behind a
// proxy's answer to CONNECT, the body's limit, and the wipe of what is released.
#include "common/WipeObserver.h"
#include "gateway/CReplyAssembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CReplyAssemblyTest : public WipeObserverTest
{
protected:
    static void addHead(CReplyAssembly& reply, const std::vector<std::string>& lines, bool behindProxy)
    {
        for (const std::string& line : lines) {
            reply.AddHeadPiece(line.data(), line.size(), behindProxy);
        }
    }
    static bool addBody(CReplyAssembly& reply, const std::string& text, int64_t announced = -1)
    {
        return reply.AddBodyPiece(text.data(), text.size(), announced);
    }
};

TEST_F(CReplyAssemblyTest, BehindAProxyOnlyTheGatewaysHeadIsKept)
{
    const std::vector<std::string> proxyAnswer = {"HTTP/1.1 200 Connection established\r\n", "\r\n"};
    const std::vector<std::string> gatewayHead = {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n"};
    for (const bool behindProxy : {true, false}) {
        SCOPED_TRACE(behindProxy ? "proxy" : "direct");
        CReplyAssembly reply;
        addHead(reply, proxyAnswer, behindProxy);
        addHead(reply, gatewayHead, behindProxy);
        CTransport::RawHead raw;
        CHttpHeaderResponse head;
        ASSERT_EQ(reply.TakeHead(raw, head), 0);
        if (behindProxy) {
            EXPECT_EQ(raw, "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n");
            EXPECT_EQ(head.getLocation(), "/next");
            EXPECT_TRUE(head.isRedirectFound());
        } else {
            // Direct, both heads stay and the first status line counts.
            EXPECT_EQ(raw.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 302 Found", 0), 0u);
            EXPECT_TRUE(head.isOk());
        }
    }
}

TEST_F(CReplyAssemblyTest, AProxysHeadEndedByABareLineFeedLendsNoFieldToTheGateways)
{
    // libcurl ends a head at a blank line of CR LF or of a bare LF alike.
    for (const std::string blank : {"\r\n", "\n"}) {
        SCOPED_TRACE(blank.size());
        CReplyAssembly reply;
        addHead(reply, {"HTTP/1.1 200 Connection established\n", "Set-Cookie: webvpn=proxy\n", blank}, true);
        addHead(reply, {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n"}, true);
        CTransport::RawHead raw;
        CHttpHeaderResponse head;
        ASSERT_EQ(reply.TakeHead(raw, head), 0);
        EXPECT_EQ(raw, "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n");
        EXPECT_TRUE(head.isRedirectFound());
        EXPECT_TRUE(head.getCookies().empty());
    }
}

TEST_F(CReplyAssemblyTest, WithoutAHeadThereIsNothingToParse)
{
    CReplyAssembly reply;
    CTransport::RawHead raw;
    CHttpHeaderResponse head;
    EXPECT_EQ(reply.TakeHead(raw, head), CTRANSPORT_ERROR_UNKNOWN);
}

TEST_F(CReplyAssemblyTest, TheBodyStopsAtItsLimitAndKeepsOneBuffer)
{
    CReplyAssembly reply(10);
    ASSERT_TRUE(addBody(reply, "12345", 10));
    const uint8_t* buffer = reply.TakeBody().data();  // released again at once
    EXPECT_TRUE(wasWiped(buffer, 5));

    ASSERT_TRUE(addBody(reply, "12345", 10));
    ASSERT_TRUE(addBody(reply, "67890"));
    EXPECT_FALSE(addBody(reply, "x"));  // one byte over the limit
    EXPECT_EQ(reply.BodySize(), 10u);
    CTransport::ResponseBody body = reply.TakeBody();
    EXPECT_EQ(std::string(body.begin(), body.end()), "1234567890");
    EXPECT_EQ(reply.BodySize(), 0u);

    // An announced length beyond the limit reserves no more than the limit.
    ASSERT_TRUE(addBody(reply, "a", 1LL << 40));
    reply.Clear();
    EXPECT_EQ(reply.BodySize(), 0u);
}

}  // namespace
