/*
 * Checks how a parser walks its text through m_position. A successful call puts the text up to the
 * next delimiter into the token and moves the position past that delimiter; a failed call leaves
 * the position where it was, so the caller can read the rest from there. NextToken takes its
 * delimiters as a set of characters, NextTokenStr as one string.
 */
#include "common/TTokenParser.h"

#include <gtest/gtest.h>

#include <string>

TEST(TTokenParser, UnterminatedRestIsLeftForTheCaller)
{
    TTokenParser<char> parser("a,b");
    std::string token = "stale";
    EXPECT_TRUE(parser.NextToken(token, ","));
    EXPECT_EQ(token, "a");
    token = "stale";
    // No comma follows position 2, so the stale token is emptied and "b" stays unread.
    EXPECT_FALSE(parser.NextToken(token, ","));
    EXPECT_EQ(token, "");
    EXPECT_EQ(parser.m_position, 2u);
    EXPECT_EQ(parser.m_text.substr(parser.m_position), "b");
}

TEST(TTokenParser, AnyCharacterOfTheSetEndsAToken)
{
    TTokenParser<char> parser("k=v;;x=y;");
    std::string token;
    // The empty token lies between the two semicolons; the closing semicolon adds none after "y".
    const char* expected[] = {"k", "v", "", "x", "y"};
    for (const char* e : expected) {
        ASSERT_TRUE(parser.NextToken(token, "=;"));
        EXPECT_EQ(token, e);
    }
    EXPECT_FALSE(parser.NextToken(token, "=;"));  // at the end
    EXPECT_EQ(parser.m_position, parser.m_text.size());
}

TEST(TTokenParser, EmptyDelimiterSetOrEmptyTextGiveNoToken)
{
    TTokenParser<char> parser("a,b");
    std::string token;
    EXPECT_FALSE(parser.NextToken(token, ""));
    EXPECT_FALSE(parser.NextTokenStr(token, ""));
    EXPECT_EQ(parser.m_position, 0u);

    TTokenParser<char> empty("");
    EXPECT_FALSE(empty.NextToken(token, ","));
    EXPECT_FALSE(empty.NextTokenStr(token, ","));
}

TEST(TTokenParser, StringDelimiterIsSearchedAsAWhole)
{
    TTokenParser<char> parser("one\r\ntwo\r\n\r\nrest\r");
    std::string token;
    EXPECT_TRUE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ(token, "one");
    EXPECT_TRUE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ(token, "two");
    EXPECT_TRUE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ(token, "");
    // The position is 12 here (5 + 5 + 2). The lone CR after "rest" is only half a delimiter and
    // must not match.
    size_t before = parser.m_position;
    EXPECT_FALSE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ(token, "");
    EXPECT_EQ(parser.m_position, before);
}

TEST(TTokenParser, CallerMayMoveThePosition)
{
    TTokenParser<char> parser("skip|a|b");
    parser.m_position = 5;
    std::string token;
    EXPECT_TRUE(parser.NextToken(token, "|"));
    EXPECT_EQ(token, "a");
    // Position 100 lies past the 8 characters of text and must give no token.
    parser.m_position = 100;
    EXPECT_FALSE(parser.NextToken(token, "|"));
}
