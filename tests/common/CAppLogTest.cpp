/*
 * Exercises the CAppLog logging front end against a back end that stores its entries in memory, so
 * each test logs something and then compares the stored text, id, name, importance and severity.
 * The fixture tests start a log, optionally after writing a debuglogconfig.json that sets verbose
 * levels per component, and read the results through entries(). The lifecycle tests at the end use
 * no fixture: they build CAppLog instances themselves, because they check which instance's back
 * end is kept and when it is deleted. The installed back end is shared by the whole process, so
 * those tests must start with none present and leave none behind.
 */
#include "LogTestSupport.h"

#include "common/ILogger.h"
#include "common/StatusCodes.h"
#include "platform/CSystemLog.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Entry = CCaptureLogger::Entry;

// Upper bound for the polling loops below: a condition that never comes true ends the wait after
// ten seconds instead of hanging the test run.
constexpr auto kWait = std::chrono::seconds(10);

// Builds the full expected text of a return-code entry for the fixed caller fn, src/x.cpp, 42. The
// line feed after the description is part of the layout even when the detail is empty, so an entry
// without detail still ends in "\n".
std::string returnCodeText(const char* invoked, const char* code, const char* description,
                           const char* detail)
{
    return std::string("Function: fn\nFile: src/x.cpp\nLine: 42\nInvoked Function: ") + invoked +
           "\nReturn Code: " + code + "\nDescription: " + description + "\n" + detail;
}

// A back end that only counts its own destruction.
class CountingLogger : public ILogger
{
public:
    // Holds a reference, so the counter must be declared before the CAppLog that owns this logger
    // and outlive it.
    explicit CountingLogger(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~CountingLogger() override { ++m_destroyed; }
    long Log(Logging::Severity, const char*, const char*, Logging::MessageID,
             Logging::DebugImportance) override
    {
        return 0;
    }

private:
    std::atomic<int>& m_destroyed;
};

// Counts what reaches the system log instead of writing it.
class SystemLogCounter
{
public:
    // The writer is a plain function with a context pointer, so the object passes itself as that
    // context. The destructor has to take the writer back, or later system-log lines would go
    // through a dangling pointer.
    SystemLogCounter() { CSystemLog::SetWriter(&SystemLogCounter::write, this); }
    ~SystemLogCounter() { CSystemLog::SetWriter(nullptr, nullptr); }
    std::atomic<int> lines{0};
    // Lines written under the category "vmr_updated" alone. This lets a test tell the replacement
    // back end from others that write to the system log too. Both counters are atomic because
    // several logging threads raise them.
    std::atomic<int> linesOfUpdated{0};

private:
    static void write(void* ctx, int, const char* category, const char*)
    {
        auto* self = static_cast<SystemLogCounter*>(ctx);
        ++self->lines;
        if (std::string(category) == "vmr_updated") ++self->linesOfUpdated;
    }
};

}  // namespace

using CAppLogTest = CapturedLogTest;

TEST_F(CAppLogTest, DebugMessageLayout)
{
    startLog();
    CAppLog::LogDebugMessage("fn", "src/x.cpp", 42, 'W', "value %d of %s", 7, "seven");
    CAPPLOG_DEBUG('I', "from the macro");
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, "Function: fn\nFile: src/x.cpp\nLine: 42\nvalue 7 of seven");
    EXPECT_EQ(e[0].importance, 'W');
    EXPECT_EQ(e[0].id, Logging::MID_DEBUG_MESSAGE);
    EXPECT_EQ(e[0].name, "MID_DEBUG_MESSAGE");
    EXPECT_EQ(e[0].severity, Logging::SEVERITY_DEBUG);
    // GoogleTest compiles each test body into a method called TestBody, which is the function name
    // the macro picks up.
    EXPECT_EQ(e[1].Function(), "TestBody");
    EXPECT_EQ(e[1].Body(), "from the macro");
    EXPECT_EQ(e[1].importance, 'I');
}

// The log names a caller's file by its place in the source tree, not by the build machine's path.
TEST_F(CAppLogTest, FileIsNamedRelativeToTheSourceTree)
{
    startLog();
    CAPPLOG_DEBUG('I', "where am I");
    CAppLog::LogDebugMessage("fn", "/elsewhere/x.cpp", 1, 'I', "outside the tree");
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].Field("File"), "tests/common/CAppLogTest.cpp");
    EXPECT_EQ(e[1].Field("File"), "/elsewhere/x.cpp");
}

TEST_F(CAppLogTest, ReturnCodeDescriptions)
{
    startLog();
    // The codes are read as unsigned hex but printed as signed decimal first: 0xFE000002 is
    // 4261412866, and minus 2^32 that gives -33554430. Bits 16 to 23 select the component and the
    // low 16 bits the row within it, so 0xFE1E0010 is component 30, row 16, and 0xFE0F0063 is
    // component 15, row 99.
    struct Case
    {
        unsigned int code;
        const char* description;  // given by the caller, or null
        const char* format;
        std::string expected;
    };
    const Case cases[] = {
        {0xFE000002, nullptr, nullptr,
         returnCodeText("C::m", "-33554430 (0xFE000002)", "GLOBAL_ERROR_BAD_PARAMETER", "")},
        {0xFE1E0010, nullptr, nullptr,
         returnCodeText("C::m", "-31588336 (0xFE1E0010)",
                        "SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN:The socket was shutdown by the operating system or a remote peer.", "")},
        // Index past the end of the component's rows: its last row.
        {0xFE0F0063, nullptr, nullptr,
         returnCodeText("C::m", "-32571293 (0xFE0F0063)", "TIMER_ERROR_UNKNOWN", "")},
        // 0xFFFFFFFF is component 255, index 65535.
        {0xFFFFFFFF, nullptr, nullptr,
         returnCodeText("C::m", "-1 (0xFFFFFFFF)", "UNASSIGNED_COMPONENT_ERROR_UNKNOWN", "")},
        // Reserved number 111.
        {0xFE6F0005, nullptr, nullptr,
         returnCodeText("C::m", "-26279931 (0xFE6F0005)", "DUMMY_ERROR_NOT_IMPLEMENTED", "")},
        {0xFE000002, nullptr, "detail %d",
         returnCodeText("C::m", "-33554430 (0xFE000002)", "GLOBAL_ERROR_BAD_PARAMETER", "detail 5")},
        {0xFE000002, "given text", nullptr,
         returnCodeText("C::m", "-33554430 (0xFE000002)", "given text", "")},
        {2, nullptr, nullptr,
         returnCodeText("C::m", "2 (0x00000002)", "No such file or directory", "")},
        // An error number without system text: empty description.
        {5000, nullptr, nullptr, returnCodeText("C::m", "5000 (0x00001388)", "", "")},
        // Success with a text: the text is the description.
        {0, nullptr, "found %d", returnCodeText("C::m", "0 (0x00000000)", "found 5", "")},
        {0, nullptr, nullptr, returnCodeText("C::m", "0 (0x00000000)", "unknown", "")},
    };
    for (const Case& c : cases) {
        // Emptying the store for each case is what makes the expected count of one entry hold for
        // every round.
        m_store->Clear();
        // The trailing 5 is passed in every case and shows up only where the format has a %d. With
        // a null format it is ignored.
        CAppLog::LogReturnCode("fn", "src/x.cpp", 42, 'E', "C::m", c.code, c.description, c.format, 5);
        auto e = entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].text, c.expected) << std::hex << c.code;
        EXPECT_EQ(e[0].id, Logging::MID_DEBUG_RETURN_CODE);
        EXPECT_EQ(e[0].importance, 'E');
    }
}

TEST_F(CAppLogTest, ReturnCodeMacroNamesTheCaller)
{
    startLog();
    CAPPLOG_RETURN_CODE('W', "CThing::open", THREAD_ERROR_CREATE_FAILED);
    auto e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Function(), "TestBody");
    EXPECT_EQ(e[0].Field("Invoked Function"), "CThing::open");
    EXPECT_EQ(e[0].Field("Description"), "THREAD_ERROR_CREATE_FAILED");
    EXPECT_EQ(e[0].importance, 'W');
}

TEST_F(CAppLogTest, TableMessagesAndUnknownIds)
{
    startLog();
    // LogMessage takes the importance from the message's own table row, here 'T', while log() on
    // the next line has it given by the caller.
    CAppLog::LogMessage(3037, "vpnapi", "5.1.2", "abc");
    CAppLog::log(3007, 'E', "connect.sh", 3);
    // 3038 has no row in the table. The call still produces an entry, with empty text, the name
    // UNKNOWN and debug severity, and its argument is dropped.
    CAppLog::LogMessage(3038, "ignored");
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].text, "Exiting vpnapi version 5.1.2 (abc).");
    EXPECT_EQ(e[0].name, "MID_KVNAPI_I_STOPPED_API");
    EXPECT_EQ(e[0].importance, 'T');
    EXPECT_EQ(e[0].severity, Logging::SEVERITY_NOTICE);
    EXPECT_EQ(e[1].text, "Script \"connect.sh\" exited with code 3.");
    EXPECT_EQ(e[1].importance, 'E');
    EXPECT_EQ(e[2].text, "");
    EXPECT_EQ(e[2].name, "UNKNOWN");
    EXPECT_EQ(e[2].severity, Logging::SEVERITY_DEBUG);
}

TEST_F(CAppLogTest, LongTextsAreCut)
{
    startLog();
    // 3000 characters exceed both limits checked here: 2048 for the body of a debug message and
    // 2560 for the complete text of the other two kinds.
    const std::string longText(3000, 'L');
    CAppLog::LogDebugMessage("fn", "f", 1, 'I', "%s", longText.c_str());
    CAppLog::LogReturnCode("fn", "f", 1, 'I', "C::m", 0xFE000002, longText.c_str(), "%s",
                           longText.c_str());
    CAppLog::LogMessage(0, longText.c_str());
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].Body(), std::string(2048, 'L'));
    EXPECT_EQ(e[1].text.size(), 2560u);
    // The limit covers the header lines as well, so the description gets what is left.
    // "Description: " is 13 characters long and starts at offset 88 here, which leaves 2560 - 88 -
    // 13 = 2459 characters of the 3000 and no room for the detail text.
    EXPECT_EQ(e[1].Field("Description"), longText.substr(0, 2560 - e[1].text.find("Description: ") - 13));
    EXPECT_EQ(e[2].text, std::string(2560, 'L'));
}

TEST_F(CAppLogTest, FormattedMessageIsBoundedAndNullSafe)
{
    // Filled with x so that the empty result proves a terminator was written, not that the buffer
    // happened to start with zero.
    char buf[8] = "xxxxxxx";
    // No va_start ever fills this list, so it may be passed only together with a null format,
    // where no argument is fetched.
    va_list none{};
    CAppLog::getFormattedMessage(nullptr, none, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    CAppLog::getFormattedMessage(nullptr, none, nullptr, 8);  // must not crash
}

TEST_F(CAppLogTest, VerboseMessagesFollowTheConfiguredLevels)
{
    // The file has to exist before the first request for a level, since that request loads the
    // levels and later ones reuse them.
    m_dir.write("debuglogconfig.json", R"({"vpn_api": 3, "vpn_curl": 1})");
    startLog();
    EXPECT_EQ(CAppLog::GetLogLevel(13), 3u);
    EXPECT_EQ(CAppLog::GetLogLevel(8), 1u);
    EXPECT_EQ(CAppLog::GetLogLevel(10), 0u);

    // Loading the file logs one debug message of its own, which lists the levels found. It is
    // checked here and then cleared so that the counts below cover only verbose messages.
    auto found = entriesWithId(Logging::MID_DEBUG_MESSAGE);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].importance, 'I');
    EXPECT_NE(found[0].Body().find("Custom debug log configuration file found:\n"), std::string::npos);
    EXPECT_NE(found[0].Body().find("\nvpn_api : 3\n"), std::string::npos);

    m_store->Clear();
    // A verbose message passes when its level is at least 1 and not above the component's
    // configured level. Component 13 is at 3 and component 8 at 1, so of the six calls the first
    // two and the macro's level 2 get through.
    CAppLog::LogVerboseMessage("fn", "src/a.cpp", 9, 'I', 13, 3, "api %d", 1);  // logged
    CAppLog::LogVerboseMessage("fn", "src/a.cpp", 9, 'I', 8, 1, "curl %d", 1);  // logged
    CAppLog::LogVerboseMessage("fn", "src/a.cpp", 9, 'I', 8, 2, "curl %d", 2);  // above level
    CAppLog::LogVerboseMessage("fn", "src/a.cpp", 9, 'I', 13, 0, "level zero");  // never
    CAppLog::LogVerboseMessage("fn", "src/a.cpp", 9, 'I', 10, 1, "state");       // unconfigured
    CAPPLOG_VERBOSE('W', 13, 2, "macro %s", "text");
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].text, "[vpn_api] src/a.cpp:9(fn) api 1");
    EXPECT_EQ(e[0].id, Logging::MID_VERBOSE_MESSAGE);
    EXPECT_EQ(e[1].text, "[vpn_curl] src/a.cpp:9(fn) curl 1");
    EXPECT_NE(e[2].text.find("(TestBody) macro text"), std::string::npos);
    EXPECT_EQ(e[2].importance, 'W');
}

TEST_F(CAppLogTest, AggregateVerboseMessageNamesEveryEnabledComponentOnce)
{
    // Components 10, 9 and 13 get levels 0, 2 and 3. A level 2 message is therefore tagged with 9
    // and 13, a level 3 message with 13 alone, and the tags follow the order of the component
    // list.
    m_dir.write("debuglogconfig.json", R"({"vpn_state": 0, "vpn_saml": 2, "vpn_api": 3})");
    startLog();
    (void)CAppLog::GetLogLevel(0);
    // Drops the line that loading the configuration logged, which the request just above has
    // forced to happen now.
    m_store->Clear();
    const std::vector<CUST_LOG_COMPONENT> components = {10, 9, 13};
    CAppLog::LogAggVerboseMessage("fn", "f.cpp", 5, 'I', components, 2, "agg %d", 2);
    CAppLog::LogAggVerboseMessage("fn", "f.cpp", 5, 'I', components, 3, "agg %d", 3);
    CAppLog::LogAggVerboseMessage("fn", "f.cpp", 5, 'I', components, 0, "never");
    CAppLog::LogAggVerboseMessage("fn", "f.cpp", 5, 'I', {}, 1, "never");
    // Neither 10 (set to 0) nor 14 (not in the file) is enabled, so there is no component to name
    // and nothing is logged.
    CAppLog::LogAggVerboseMessage("fn", "f.cpp", 5, 'I', {10, 14}, 1, "never");
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, "[vpn_saml vpn_api] f.cpp:5(fn) agg 2");
    EXPECT_EQ(e[1].text, "[vpn_api] f.cpp:5(fn) agg 3");
}

TEST_F(CAppLogTest, MissingConfigurationMeansNoVerboseLoggingAndNoLogLine)
{
    startLog();
    CAppLog::LogVerboseMessage("fn", "f", 1, 'I', 13, 1, "never");
    for (const auto& c : CAppLogCustomConfig::sm_componentsList) {
        EXPECT_EQ(CAppLog::GetLogLevel(c.component), 0u) << c.name;
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(CAppLogTest, MalformedConfigurationIsLoggedAndLeavesEveryLevelOff)
{
    // The text breaks off inside the second value. The vpn_api entry before it is well formed, yet
    // it must not take effect either: a file that fails to parse counts as a whole.
    m_dir.write("debuglogconfig.json", R"({"vpn_api": 3, "vpn_curl": tru)");
    startLog();
    CAppLog::LogVerboseMessage("fn", "f", 1, 'I', 13, 1, "never");
    EXPECT_EQ(CAppLog::GetLogLevel(13), 0u);
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the message is left open because it contains the path of the temporary folder.
    EXPECT_EQ(e[0].Body().rfind("Failed to parse configuration file (", 0), 0u) << e[0].text;
    EXPECT_EQ(e[0].importance, 'E');
    EXPECT_EQ(e[1].Function(), "initConfigurationMap");
    EXPECT_EQ(e[1].Field("Return Code"), "-19005431 (0xFEDE0009)");
}

TEST_F(CAppLogTest, ConcurrentFirstRequestsLoadTheConfigurationOnce)
{
    m_dir.write("debuglogconfig.json", R"({"vpn_saml": 2})");
    startLog();
    // The threads report in through ready and then spin on go, so that their first requests for a
    // level fall as close together as possible. Mismatches are counted in wrong and checked after
    // the join.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            if (CAppLog::GetLogLevel(9) != 2) ++wrong;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (ready.load() < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each load logs one "file found" message, so a single entry shows that six simultaneous
    // requests led to one load.
    EXPECT_EQ(entriesWithId(Logging::MID_DEBUG_MESSAGE).size(), 1u);
}

TEST(CAppLogLifecycle, UpdateLoggerWithoutInstanceChangesNothing)
{
    // A logger left over from an earlier test would make the call below succeed, so its absence is
    // a precondition and not part of the result.
    ASSERT_FALSE(CAppLog::HasLogger());
    EXPECT_EQ(CAppLog::UpdateLogger("vmr_new"), GLOBAL_ERROR_NO_INSTANCE);
    EXPECT_FALSE(CAppLog::HasLogger());
}

TEST(CAppLogLifecycle, UnneededBackEndIsReleasedAndLastInstanceDeletesTheInstalledOne)
{
    ASSERT_FALSE(CAppLog::HasLogger());
    std::atomic<int> firstDestroyed{0}, secondDestroyed{0};
    {
        long rc = -1;
        // The CAppLog takes ownership of the raw logger pointer, whether it installs that logger
        // or not.
        CAppLog first(rc, "one", new CountingLogger(firstDestroyed));
        EXPECT_EQ(rc, 0);
        {
            CAppLog second(rc, "two", new CountingLogger(secondDestroyed));
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(secondDestroyed.load(), 1);  // not needed: released at once
            EXPECT_EQ(firstDestroyed.load(), 0);
        }
        // The second instance is gone, but the back end belongs to all live instances together and
        // goes only with the last of them.
        EXPECT_TRUE(CAppLog::HasLogger());  // first still live
        EXPECT_EQ(firstDestroyed.load(), 0);
    }
    EXPECT_EQ(firstDestroyed.load(), 1);
    EXPECT_FALSE(CAppLog::HasLogger());
}

TEST(CAppLogLifecycle, SecondInstanceKeepsTheExistingBackEnd)
{
    auto store = std::make_shared<CCaptureLogger::Store>();
    auto other = std::make_shared<CCaptureLogger::Store>();
    long rc = -1;
    CAppLog first(rc, "one", new CCaptureLogger(store));
    CAppLog second(rc, "two", new CCaptureLogger(other));
    CAPPLOG_DEBUG('I', "to the first");
    EXPECT_EQ(store->Entries().size(), 1u);
    EXPECT_TRUE(other->Entries().empty());
}

TEST(CAppLogLifecycle, UpdateLoggerWhileOtherThreadsLog)
{
    // Declared first so that it is destroyed last: the system-log writer must stay in place while
    // any replaced back end may still write.
    SystemLogCounter counter;
    auto store = std::make_shared<CCaptureLogger::Store>();
    long rc = -1;
    // Held by pointer so that the instance can be destroyed in the middle of the test, with the
    // threads still running.
    auto log = std::make_unique<CAppLog>(rc, "vmr_test", new CCaptureLogger(store));
    ASSERT_EQ(rc, 0);

    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop variable changes and ends while the
        // threads run. Everything else is shared by reference and outlives the join.
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                CAPPLOG_DEBUG('I', "thread %d", i);
                CAPPLOG_RETURN_CODE('E', "C::m", GLOBAL_ERROR_UNEXPECTED);
                ++logged;
            }
        });
    }
    // Returns the condition's value after the loop, not whether time ran out, so a condition that
    // turns true right at the deadline still counts.
    auto waitFor = [](const std::function<bool()>& cond) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!cond() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return cond();
    };
    EXPECT_TRUE(waitFor([&] { return logged.load() >= kThreads; }));
    // Odd rounds install "vmr_updated" and even ones "vmr_other", so the loop ends with round 199
    // on "vmr_updated". Each swap replaces a back end that the four threads may be using at that
    // moment.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(CAppLog::UpdateLogger(i % 2 ? "vmr_updated" : "vmr_other"), 0);
    }
    // Lines keep reaching the replacement back end.
    const int before = counter.linesOfUpdated.load();
    ASSERT_EQ(CAppLog::UpdateLogger("vmr_updated"), 0);
    EXPECT_TRUE(waitFor([&] { return counter.linesOfUpdated.load() > before; }));
    // The last instance goes away while the threads still log.
    log.reset();
    EXPECT_FALSE(CAppLog::HasLogger());
    stop = true;
    for (auto& t : threads) t.join();
    // UpdateLogger discards the capturing back end, but the test shares ownership of its store, so
    // the lines from before the first swap can still be read.
    EXPECT_GT(store->Entries().size(), 0u);
}
