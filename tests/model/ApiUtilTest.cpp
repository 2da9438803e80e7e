// ApiUtil: bounded formatting, the text-rebuilding copies and the wiping of strings.
#include "model/ApiUtil.h"

#include "common/WipeObserver.h"

#include <gtest/gtest.h>

namespace {

// Pins down the string helpers at their edges: format cuts its output at 127 characters, the two
// copies discard what the target held, and WipeString must clear the whole buffer, which is
// checked by address and capacity.
TEST(ApiUtilTest, FormatKeepsAtMost127Characters)
{
    std::string longText(300, 'x');
    EXPECT_EQ(ApiUtil::format("%s", longText.c_str()), std::string(127, 'x'));
    EXPECT_EQ(ApiUtil::format("%u of %u", 2u, 4u), "2 of 4");
    EXPECT_EQ(ApiUtil::format("%s", ""), "");
}

TEST(ApiUtilTest, MapCopyReplacesTheTargetAndCutsAtNul)
{
    // The explicit length 10 puts a NUL inside the value, so only the three characters before it
    // are copied.
    std::map<std::string, std::string> source{{"a", std::string("one\0hidden", 10)}, {"b", "two"}};
    std::map<std::string, std::string> target{{"old", "value"}, {"a", "x"}};
    ApiUtil::ApiStringMapCopy(source, target);
    EXPECT_EQ(target, (std::map<std::string, std::string>{{"a", "one"}, {"b", "two"}}));

    ApiUtil::ApiStringMapCopy(target, target);  // copying onto itself keeps it
    EXPECT_EQ(target.size(), 2u);
}

TEST(ApiUtilTest, ListCopyReplacesTheTargetAndCutsAtNul)
{
    std::list<std::string> source{"x", std::string("y\0z", 3)};
    std::list<std::string> target{"old"};
    ApiUtil::ApiStringListCopy(source, target);
    EXPECT_EQ(target, (std::list<std::string>{"x", "y"}));
}

class ApiUtilWipeTest : public WipeObserverTest
{
};

TEST_F(ApiUtilWipeTest, WipeStringZeroesTheWholeBufferAndEmptiesIt)
{
    // Three characters usually sit inside the string object and 200 on the heap, so both kinds of
    // storage are covered. Address and capacity are noted before the wipe can change them.
    for (std::string secret : {std::string("pin"), std::string(200, 's')}) {
        const void* buffer = secret.data();
        size_t capacity = secret.capacity();
        ApiUtil::WipeString(secret);
        EXPECT_TRUE(secret.empty());
        EXPECT_TRUE(wasWiped(buffer, capacity));
    }
}

}  // namespace
