// Helpers shared by the address tests.
#pragma once

#include <gtest/gtest.h>

#include "net/CIPAddr.h"

namespace nettest {

// The address written as text; text that does not parse fails the calling test.
inline CIPAddr parse(const char* text)
{
    CIPAddr a;
    EXPECT_EQ(0, a.setIPAddress(text)) << text;
    return a;
}

}  // namespace nettest
