// Message with arguments: what the accessors give, and that released texts are zeroed.
#include "common/MsgWithArg.h"

#include "common/WipeObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

class MsgWithArgTest : public WipeObserverTest
{
protected:
    // Copies each argument by its stored length, not up to a terminator, so an argument that kept
    // bytes behind a zero byte would compare unequal.
    static std::vector<std::string> arguments(const MsgWithArg& m)
    {
        std::vector<std::string> out;
        for (const MsgWithArg::Text& a : m.getArguments()) out.emplace_back(a.c_str(), a.length());
        return out;
    }
};

// Longer than the short-string buffer, so that each text has a heap buffer to release.
const std::string kLong(64, 'L');

}  // namespace

TEST_F(MsgWithArgTest, KeepsMessageAndArgumentsInOrder)
{
    MsgWithArg m("Connect to %s as %s");
    m.addArgument("vpn.example.com");
    m.addArgument("user"s);
    EXPECT_FALSE(m.isMessageEmpty());
    EXPECT_STREQ(m.getMessage(), "Connect to %s as %s");
    EXPECT_EQ(arguments(m), (std::vector<std::string>{"vpn.example.com", "user"}));
}

TEST_F(MsgWithArgTest, NullAndEmbeddedTerminatorsGiveTheTextBeforeThem)
{
    MsgWithArg m(nullptr);
    EXPECT_TRUE(m.isMessageEmpty());
    EXPECT_STREQ(m.getMessage(), "");
    // The cast gives the null the type const char*. It still counts as an argument: the list gains
    // an empty text.
    m.addArgument(static_cast<const char*>(nullptr));
    // The s suffix keeps all five characters, so the zero byte really reaches addArgument.
    m.addArgument("ab\0cd"s);
    EXPECT_EQ(arguments(m), (std::vector<std::string>{"", "ab"}));
    m.setMessage("x");
    m.setMessage(nullptr);
    EXPECT_TRUE(m.isMessageEmpty());
}

TEST_F(MsgWithArgTest, CopyAndAssignmentGiveTheSameTexts)
{
    MsgWithArg source("%s %s");
    source.addArgument("a");
    source.addArgument(kLong);
    MsgWithArg copy(source);
    MsgWithArg target("old");
    // Three old arguments against two in source: assignment has to drop the surplus one, not just
    // overwrite.
    target.addArgument("one");
    target.addArgument("two");
    target.addArgument("three");
    target = source;
    for (const MsgWithArg* m : {&copy, &target}) {
        EXPECT_STREQ(m->getMessage(), "%s %s");
        EXPECT_EQ(arguments(*m), (std::vector<std::string>{"a", kLong}));
    }
}

TEST_F(MsgWithArgTest, ReleasedTextsAreZeroed)
{
    {
        MsgWithArg m(kLong.c_str());
        m.addArgument(kLong);
        m.setMessage((kLong + "2").c_str());  // replaces a heap text
        MsgWithArg other(kLong.c_str());
        other.addArgument(kLong);
        other = m;  // the old message and argument go
    }
    // The block has ended, so the last texts of m and other are released as well.
    std::lock_guard<std::mutex> lock(g_wipedLock);
    // Without a minimum count, an empty g_wiped would let the loop below pass with nothing
    // checked.
    EXPECT_GE(g_wiped.size(), 6u);
    for (const WipedBuffer& buffer : g_wiped) {
        EXPECT_TRUE(buffer.zeroed) << buffer.bytes << " bytes";
    }
}
