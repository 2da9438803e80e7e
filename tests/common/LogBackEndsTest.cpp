/*
 * Checks how the two logging back ends turn a severity, an importance letter and a text into
 * system log records. SystemLogCapture registers itself as the writer of CSystemLog, so whatever a
 * logger sends during a test ends up in a list that the test reads back. That writer is shared by
 * the process, so a capture has to exist before the first Log call and only one may be active at a
 * time. The tests cover the choice of level, the joining of lines, null and empty texts, and long
 * texts, which one back end cuts and the other keeps whole.
 */
#include "common/StatusCodes.h"
#include "common/CASLLogger.h"
#include "common/CAppleUnifiedLoggingLogger.h"
#include "platform/CSystemLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

struct Record
{
    int priority;
    std::string category;
    std::string text;
};

// Takes the place of syslog for the length of a test.
class SystemLogCapture
{
public:
    // The writer receives this object as its context pointer, so the capture must stay alive and
    // in place until the destructor takes the writer out again.
    SystemLogCapture() { CSystemLog::SetWriter(&SystemLogCapture::write, this); }
    ~SystemLogCapture() { CSystemLog::SetWriter(nullptr, nullptr); }
    std::vector<Record> records()
    {
        // Returns a copy made under the lock, so the caller can walk through it while records are
        // still being added.
        std::lock_guard<std::mutex> g(m_lock);
        return m_records;
    }

private:
    static void write(void* ctx, int priority, const char* category, const char* text)
    {
        auto* self = static_cast<SystemLogCapture*>(ctx);
        std::lock_guard<std::mutex> g(self->m_lock);
        // Category and text are copied into strings here, so the record does not depend on the
        // caller's pointers after the call.
        self->m_records.push_back({priority, category, text});
    }
    std::mutex m_lock;
    std::vector<Record> m_records;
};

using UL = CAppleUnifiedLoggingLogger;

}  // namespace

TEST(LogBackEnds, LevelsFromSeverityAndImportance)
{
    struct Case
    {
        // A plain number rather than the enumeration, so that the table can also hold 9, a value
        // above the others.
        uint32_t severity;
        char importance;
        int unified;
        int asl;
    };
    // Severities 0 to 6 decide the level whatever the letter is: 4 with 'E' is still only a
    // default message. At 7 the importance takes over, so for ASL 'E' gives 3, 'W' 4, 'I' and 'T'
    // 6, and an unknown letter 7. The row with 9 and 'E' comes out like 7 and 'E'.
    const Case cases[] = {
        {0, 'T', UL::LOG_TYPE_FAULT, 0},   {1, 'I', UL::LOG_TYPE_FAULT, 1},
        {2, 'W', UL::LOG_TYPE_FAULT, 2},   {3, 'T', UL::LOG_TYPE_ERROR, 3},
        {4, 'E', UL::LOG_TYPE_DEFAULT, 4}, {5, 'E', UL::LOG_TYPE_DEFAULT, 5},
        {6, 'W', UL::LOG_TYPE_DEFAULT, 6}, {7, 'E', UL::LOG_TYPE_ERROR, 3},
        {7, 'W', UL::LOG_TYPE_DEFAULT, 4}, {7, 'I', UL::LOG_TYPE_DEFAULT, 6},
        {7, 'T', UL::LOG_TYPE_DEFAULT, 6}, {7, 'X', UL::LOG_TYPE_DEFAULT, 7},
        {9, 'E', UL::LOG_TYPE_ERROR, 3},
    };
    UL unified("c");
    CASLLogger asl("c");
    for (const Case& c : cases) {
        auto sev = static_cast<Logging::Severity>(c.severity);
        EXPECT_EQ(unified.getLevel(sev, c.importance), c.unified) << c.severity << c.importance;
        EXPECT_EQ(asl.getLevel(sev, c.importance), c.asl) << c.severity << c.importance;
    }
}

TEST(LogBackEnds, MultiLineTextBecomesOneRecordUnderTheLoggerName)
{
    SystemLogCapture cap;
    UL unified("vmr_vpnapi");
    CASLLogger asl("vmr_sender");
    // Each of the three line feeds becomes one blank. The severity is the same in both calls, so
    // the different priorities below come from the letters 'E' and 'W'.
    EXPECT_EQ(unified.Log(Logging::SEVERITY_DEBUG, "Function: f\nFile: x\nLine: 1\nhi", "MID_DEBUG_MESSAGE", 1, 'E'), 0);
    EXPECT_EQ(asl.Log(Logging::SEVERITY_DEBUG, "Function: f\nFile: x\nLine: 1\nhi", "MID_DEBUG_MESSAGE", 1, 'W'), 0);
    auto r = cap.records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, "Function: f File: x Line: 1 hi");
    EXPECT_EQ(r[0].category, "vmr_vpnapi");
    EXPECT_EQ(r[0].priority, LOG_ERR);
    EXPECT_EQ(r[1].text, "Function: f File: x Line: 1 hi");
    EXPECT_EQ(r[1].category, "vmr_sender");
    EXPECT_EQ(r[1].priority, LOG_WARNING);
}

TEST(LogBackEnds, NullTextIsRefusedAndEmptyTextOnlyReachesAsl)
{
    SystemLogCapture cap;
    UL unified("c");
    CASLLogger asl("c");
    EXPECT_EQ(unified.Log(Logging::SEVERITY_NOTICE, nullptr, "n", 0, 'T'), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(asl.Log(Logging::SEVERITY_NOTICE, nullptr, "n", 0, 'T'), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(cap.records().empty());

    // Both loggers report success for an empty text, but only ASL writes a record for it, so the
    // return value does not tell whether anything was logged.
    EXPECT_EQ(unified.Log(Logging::SEVERITY_NOTICE, "", "n", 0, 'T'), 0);
    EXPECT_TRUE(cap.records().empty());
    EXPECT_EQ(asl.Log(Logging::SEVERITY_NOTICE, "", "n", 0, 'T'), 0);
    auto r = cap.records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "");
    EXPECT_EQ(r[0].priority, LOG_NOTICE);
}

TEST(LogBackEnds, UnifiedLoggingCutsLongTextsIntoMarkedPieces)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> pieces;
    };
    // The limit of 1000 counts the text alone; the markers come on top. A middle piece carries
    // both of them and reaches 4 + 1000 + 4 = 1008 characters.
    std::string exact(1000, 'a');
    // One character too many, so the text is cut at the blank and not at 1000. The blank itself is
    // dropped, which leaves pieces of 899 and 101 characters.
    std::string blankAt899 = std::string(899, 'b') + " " + std::string(101, 'c');  // 1001 chars
    // Without a separator the cut falls after exactly 1000 characters; the change of letter at
    // 1000 and 2000 makes a shifted cut visible.
    std::string noBlanks = std::string(1000, 'x') + std::string(1000, 'y') + std::string(500, 'z');
    std::string lfAt10 = std::string(10, 'd') + "\n" + std::string(995, 'e');  // 1006 chars
    const Case cases[] = {
        {"exactly 1000", exact, {exact}},
        {"blank at 899", blankAt899,
         {std::string(899, 'b') + " -->", "<-- " + std::string(101, 'c')}},
        {"2500 without blanks", noBlanks,
         {std::string(1000, 'x') + " -->", "<-- " + std::string(1000, 'y') + " -->",
          "<-- " + std::string(500, 'z')}},
        {"line feed is a separator and is dropped", lfAt10,
         {std::string(10, 'd') + " -->", "<-- " + std::string(995, 'e')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each round, so records of an earlier case cannot be counted here.
        SystemLogCapture cap;
        UL unified("c");
        EXPECT_EQ(unified.Log(Logging::SEVERITY_NOTICE, c.text.c_str(), "n", 0, 'T'), 0);
        auto r = cap.records();
        // This has to stop the test on a mismatch, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(r.size(), c.pieces.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].text, c.pieces[i]) << "piece " << i;
            EXPECT_EQ(r[i].priority, LOG_NOTICE);
        }
    }
}

TEST(LogBackEnds, AslKeepsLongTextsWhole)
{
    SystemLogCapture cap;
    CASLLogger asl("c");
    std::string text(2500, 'q');
    EXPECT_EQ(asl.Log(Logging::SEVERITY_ERROR, text.c_str(), "n", 0, 'T'), 0);
    auto r = cap.records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, text);
    EXPECT_EQ(r[0].priority, LOG_ERR);
}
