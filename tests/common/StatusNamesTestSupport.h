// Checks that status constants are named by their own rows through the lookup the log
// uses: each code is logged with CAppLog::LogReturnCode, as a failure is logged, and the
// description the log prints must be the constant's own name.
#pragma once

#include "LogTestSupport.h"

#include "common/StatusCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct StatusName
{
    long code;
    // The constant's name; "NAME:sentence" to check the whole row, sentence included.
    const char* row;
};

// A constant and its own name.
#define STATUS_NAME(constant) StatusName{(constant), #constant}

// The codes every component shares. Code 0 is never looked up by the log, so the success
// row is reached by the success constant used as the index of an own code.
#define GENERIC_STATUS_NAMES(prefix, component)                                   \
    StatusName{VPN_STATUS(component, prefix##_SUCCESS), #prefix "_SUCCESS"},      \
        STATUS_NAME(prefix##_ERROR_NOT_IMPLEMENTED),                              \
        STATUS_NAME(prefix##_ERROR_BAD_PARAMETER),                                \
        STATUS_NAME(prefix##_ERROR_BAD_HANDLE),                                   \
        STATUS_NAME(prefix##_ERROR_MEMALLOC_FAILED),                              \
        STATUS_NAME(prefix##_ERROR_NULL_POINTER),                                 \
        STATUS_NAME(prefix##_ERROR_INSUFFICIENT_BUFFER),                          \
        STATUS_NAME(prefix##_ERROR_NOT_INITIALIZED),                              \
        STATUS_NAME(prefix##_ERROR_ALREADY_INITIALIZED),                          \
        STATUS_NAME(prefix##_ERROR_UNEXPECTED)

class StatusNamesTest : public CapturedLogTest
{
protected:
    // The description the log prints for code.
    std::string loggedDescription(long code)
    {
        m_store->Clear();
        CAppLog::LogReturnCode("fn", "f.cpp", 1, Logging::IMPORTANCE_ERROR, "C::m",
                               static_cast<unsigned int>(code), nullptr, nullptr);
        const std::vector<CCaptureLogger::Entry> logged = entries();
        return logged.size() == 1 ? logged[0].Field("Description") : std::string("<not logged>");
    }

    void expectOwnNames(const std::vector<StatusName>& names)
    {
        startLog();
        for (const StatusName& name : names) {
            const std::string description = loggedDescription(name.code);
            const std::string expected = name.row;
            if (expected.find(':') != std::string::npos) {
                EXPECT_EQ(description, expected) << std::hex << name.code;
            } else {
                EXPECT_EQ(description.substr(0, description.find(':')), expected)
                    << std::hex << name.code << " is described \"" << description << "\"";
            }
        }
    }
};
