// The log message table. Each set stores its rows in id order, so the row of id n is at
// position n - first id. Ids that this system never logs keep their place with a neutral
// row whose empty format consumes no argument.
#include "common/CLoggingMessages.h"

#include <array>
#include <iterator>
#include <utility>

namespace {

using namespace Logging;

// Fills each place whose id has no message. Being constexpr, it can be copied into the tables
// while they are computed at compile time.
constexpr LogMessageRow kUnusedRow = {"MID_NOT_USED", SEVERITY_DEBUG, ""};
// What GetLogMessage answers for an id outside every set. The name differs from that of the filler
// row, so the two cases can be told apart although severity and format are the same.
const LogMessageRow kMissRow = {"UNKNOWN", SEVERITY_DEBUG, ""};

// Pairs a message with its id only while a set is built: makeSet turns the id into a position and
// stores the row alone.
struct IdRow
{
    MessageID id;
    LogMessageRow row;
};

// Places rows by id, so their order in the source table does not matter and gaps are allowed. With
// First 2000 and Count 160, id 2030 goes to position 30 and 2031 to 31, leaving 158 filler rows. N
// is deduced from the table, but Count is given by hand and must cover the highest id.
template <MessageID First, std::size_t Count, std::size_t N>
constexpr std::array<LogMessageRow, Count> makeSet(const IdRow (&rows)[N])
{
    std::array<LogMessageRow, Count> set{};
    for (auto& r : set) {
        r = kUnusedRow;
    }
    // Must follow the filling loop, which would otherwise wipe out the messages. If two rows carry
    // the same id, the later one replaces the earlier without a compile error.
    for (const IdRow& r : rows) {
        set[r.id - First] = r.row;  // an id outside the set fails to compile
    }
    return set;
}

// Separate from makeSet because standard C++ has no arrays of length zero, so a set without
// messages could not be passed as an empty table. Its ids still resolve to the filler row and not
// to the miss row.
template <MessageID First, std::size_t Count>
constexpr std::array<LogMessageRow, Count> makeUnusedSet()
{
    std::array<LogMessageRow, Count> set{};
    for (auto& r : set) {
        r = kUnusedRow;
    }
    return set;
}

// The conversions fix the number, order and types of the arguments. Id 2 takes eight, with the
// return code given twice, for %d and for %.8X: 0xFE000003 shows as -33554429 (0xFE000003), and 5
// as 5 (0x00000005).
constexpr IdRow kRows0[] = {
    {0, {"MID_UNKNOWN", SEVERITY_NOTICE, "%s"}},
    {1, {"MID_DEBUG_MESSAGE", SEVERITY_DEBUG, "Function: %s\nFile: %s\nLine: %d\n%s"}},
    {2, {"MID_DEBUG_RETURN_CODE", SEVERITY_DEBUG,
         "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"}},
    {3, {"MID_VERBOSE_MESSAGE", SEVERITY_DEBUG, "[%s] %s:%d(%s) %s"}},
};

constexpr IdRow kRows2000[] = {
    {2030, {"MID_KVNAGENT_I_CONNECT_PROXY_CONFIG", SEVERITY_NOTICE,
            "The Vexlo Morrowline - Quellaport VPN has obtained the following proxy server configuration from the operating system:\n%s"}},
    {2031, {"MID_KVNAGENT_I_CONNECT_PROXY_EXCEPTION", SEVERITY_NOTICE,
            "The Vexlo Morrowline - Quellaport VPN has obtained the following proxy exception list from the operating system:\n%s"}},
};

// Ids 3011 to 3013, 3019, 3023, 3029 and 3034 have no row and get the filler. Id 3002 sets its
// first string directly against "VPN", so a word passed there must bring its own trailing space,
// while an empty string gives "Initiating VPN connection".
constexpr IdRow kRows3000[] = {
    {3000, {"MID_KVNAPI_I_LOADING_DEFAULT_PREFERENCES", SEVERITY_NOTICE,
            "Using default preferences. Some settings (e.g. certificate matching) may not function as expected if a local profile is expected to be used. Verify that the selected host is in the server list section of the profile and that the profile is configured on the secure gateway."}},
    {3001, {"MID_KVNAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE", SEVERITY_NOTICE,
            "Loading preferences for %s from profile %s"}},
    {3002, {"MID_KVNAPI_I_INITIATING_CONNECTION_TO_SG", SEVERITY_NOTICE,
            "VPN SESSION START: Initiating %sVPN connection to the secure gateway %s"}},
    {3003, {"MID_KVNAPI_W_VANTLOOK_WARN", SEVERITY_WARNING, "Vantlook Warning: %s"}},
    {3004, {"MID_KVNAPI_W_VANTLOOK_ERROR", SEVERITY_WARNING, "Vantlook Error: %s"}},
    {3005, {"MID_KVNAPI_E_POSTURE_ASSESSMENT_FAILED", SEVERITY_ERROR, "Posture assessment failed: %s."}},
    {3006, {"MID_KVNAPI_SCRIPT_LAUNCH", SEVERITY_NOTICE, "Launching script \"%s\"."}},
    {3007, {"MID_KVNAPI_SCRIPT_EXIT", SEVERITY_NOTICE, "Script \"%s\" exited with code %d."}},
    {3008, {"MID_KVNAPI_SCRIPT_TERMINATE", SEVERITY_NOTICE, "Terminating script \"%s\"."}},
    {3009, {"MID_KVNAPI_SCRIPT_ABANDON", SEVERITY_NOTICE, "Abandoning script \"%s\"."}},
    {3010, {"MID_KVNAPI_I_CURRENT_PREFERENCES", SEVERITY_NOTICE, "Current Preference Settings:\n%s"}},
    {3014, {"MID_KVNAPI_I_NO_PROFILE_ON_SG", SEVERITY_NOTICE,
            "The group policy on the secure gateway does not have a client profile configured.\nThough there may be one or more local copies of client profiles, the hardcoded default settings will be used."}},
    {3015, {"MID_KVNAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED", SEVERITY_WARNING,
            "An authenticating proxy has been detected.  Always On does not support connecting via a proxy."}},
    {3016, {"MID_KVNAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", SEVERITY_WARNING,
            "Your system settings require connecting via a proxy.  Always On does not support connecting via a proxy."}},
    {3017, {"MID_KVNAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", SEVERITY_WARNING,
            "Your system settings may require connecting via a proxy.  Always On does not support connecting via a proxy."}},
    {3018, {"MID_KVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED", SEVERITY_ERROR,
            "The secure gateway erroneously included multiple '%s' HTTP fields in the response. Uncertain which one to use. Cannot continue."}},
    {3020, {"MID_KVNAPI_I_STATE", SEVERITY_NOTICE,
            "VPN state: %s\nNetwork state: %s\nNetwork control state: %s\nNetwork type: %s"}},
    {3021, {"MID_KVNAPI_I_NOTICE", SEVERITY_NOTICE, "Message type %s sent to the user:\n%s"}},
    {3022, {"MID_KVNAPI_I_PROFILE_ON_SG", SEVERITY_NOTICE, "The profile configured on the secure gateway is: %s"}},
    {3024, {"MID_KVNAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG", SEVERITY_NOTICE,
            "The following error message was received from the secure gateway:\n%s"}},
    {3025, {"MID_KVNAPI_I_INITIALIZING_API_INTERNALS", SEVERITY_NOTICE, "Initializing internals of %s version %s (%s)."}},
    {3026, {"MID_KVNAPI_I_CONNECTION_REQUESTED", SEVERITY_NOTICE, "An %s VPN connection to %s has been requested %s."}},
    {3027, {"MID_KVNAPI_I_GUI_STATS_CACHED", SEVERITY_NOTICE, "Vexlo Morrowline statistics at Disconnect:\n\n %s"}},
    {3028, {"MID_KVNAPI_E_EXECUTION_CONTEXT_LEAK", SEVERITY_ERROR,
            "Memory Leak! The %s execution context acquisition count is %d when it should be zero."}},
    {3030, {"MID_KVNAPI_I_VANTLOOK_INFO", SEVERITY_NOTICE, "Vantlook Information: %s"}},
    {3031, {"MID_KVNAPI_I_UNTRUSTED_SERVER", SEVERITY_NOTICE,
            "Untrusted VPN server(%s) encountered. Vexlo Morrowline - Quellaport VPN is currently configured to %s untrusted servers."}},
    {3032, {"MID_KVNAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY", SEVERITY_WARNING,
            "Untrusted server certificate received when using machine client certificate.  Removing privileged client certificates from use due to server certificate trust policies."}},
    {3033, {"MID_KVNAPI_E_NO_CONNECT_NOTIFY_RESPONSE", SEVERITY_ERROR,
            "Connection parameters (IP address, proxy settings) for connecting to %s could not be obtained from VPN Agent."}},
    {3035, {"MID_KVNAPI_I_DISMANTLED_API_INTERNALS", SEVERITY_NOTICE, "Dismantled internals of %s version %s (%s)."}},
    {3036, {"MID_KVNAPI_I_STARTING_API", SEVERITY_NOTICE, "Starting %s version %s (%s)."}},
    {3037, {"MID_KVNAPI_I_STOPPED_API", SEVERITY_NOTICE, "Exiting %s version %s (%s)."}},
};

// Ids 6200 and 6201 have no row, so positions 0 and 1 of this set are filler. Ids 6203 and 6204
// take no argument, the other three one string each.
constexpr IdRow kRows6200[] = {
    {6202, {"MID_KVNCOMMONCRYPT_I_SERVER_CERT_ERRORS", SEVERITY_NOTICE,
            "Server certificate validation failed with the following errors: %s"}},
    {6203, {"MID_KVNCOMMONCRYPT_I_SERVER_CERT_SUCCESS", SEVERITY_NOTICE,
            "Server certificate validation was successful"}},
    {6204, {"MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK", SEVERITY_NOTICE, "Performing certificate pin verification."}},
    {6205, {"MID_KVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", SEVERITY_ERROR,
            "Certificate pin verification failed. Profile certificate pins not matching any entry in the server certificate chain. Certificate chain public key hashes: %s"}},
    {6206, {"MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", SEVERITY_NOTICE,
            "Certificate pin verification successful. Matched certificate information: %s"}},
};

// The two numbers are the first id and the number of places. Ranges must not overlap, since the
// lookup stops at the first set that fits. The arrays are constants with static storage, so
// pointers to their rows stay valid until the process ends.
constexpr auto kSet0 = makeSet<0, 4>(kRows0);
constexpr auto kSet10 = makeUnusedSet<10, 6>();
constexpr auto kSet2000 = makeSet<2000, 160>(kRows2000);
// The 38 places end exactly at 3037; adding id 3038 means raising the count to 39.
constexpr auto kSet3000 = makeSet<3000, 38>(kRows3000);
constexpr auto kSet4000 = makeUnusedSet<4000, 2>();
constexpr auto kSet5000 = makeUnusedSet<5000, 23>();
constexpr auto kSet5900 = makeUnusedSet<5900, 23>();
constexpr auto kSet6100 = makeUnusedSet<6100, 18>();
constexpr auto kSet6200 = makeSet<6200, 7>(kRows6200);
constexpr auto kSet6300 = makeUnusedSet<6300, 1>();
constexpr auto kSet7000 = makeUnusedSet<7000, 8>();

template <std::size_t N>
const LogMessageRow* setRows(const std::array<LogMessageRow, N>& set, unsigned long& count)
{
    count = N;
    return set.data();
}

}  // namespace

// Each getter hands out the stored rows, not a copy, and sets c to the number of places, filler
// included: 160 for the set at 2000, although it has two messages.
const LogMessageRow* CLoggingMessages::get_message_set_0(unsigned long& c) { return setRows(kSet0, c); }
const LogMessageRow* CLoggingMessages::get_message_set_10(unsigned long& c) { return setRows(kSet10, c); }
const LogMessageRow* CLoggingMessages::get_message_set_2000(unsigned long& c) { return setRows(kSet2000, c); }
const LogMessageRow* CLoggingMessages::get_message_set_3000(unsigned long& c) { return setRows(kSet3000, c); }
const LogMessageRow* CLoggingMessages::get_message_set_4000(unsigned long& c) { return setRows(kSet4000, c); }
const LogMessageRow* CLoggingMessages::get_message_set_5000(unsigned long& c) { return setRows(kSet5000, c); }
const LogMessageRow* CLoggingMessages::get_message_set_5900(unsigned long& c) { return setRows(kSet5900, c); }
const LogMessageRow* CLoggingMessages::get_message_set_6100(unsigned long& c) { return setRows(kSet6100, c); }
const LogMessageRow* CLoggingMessages::get_message_set_6200(unsigned long& c) { return setRows(kSet6200, c); }
const LogMessageRow* CLoggingMessages::get_message_set_6300(unsigned long& c) { return setRows(kSet6300, c); }
const LogMessageRow* CLoggingMessages::get_message_set_7000(unsigned long& c) { return setRows(kSet7000, c); }

const LogMessageSet* CLoggingMessages::getTables(unsigned long& count)
{
    // Built once, on first use, under the runtime's guard for function-local statics.
    static const std::array<LogMessageSet, 11> sets = [] {
        using Getter = const LogMessageRow* (*)(unsigned long&);
        // The id beside each getter must equal the First of its set, which the compiler does not
        // compare. Were the 3000 set listed with 3001, id 3001 would yield the row of 3000.
        const std::pair<Getter, MessageID> getters[] = {
            {&get_message_set_0, 0},       {&get_message_set_10, 10},
            {&get_message_set_2000, 2000}, {&get_message_set_3000, 3000},
            {&get_message_set_4000, 4000}, {&get_message_set_5000, 5000},
            {&get_message_set_5900, 5900}, {&get_message_set_6100, 6100},
            {&get_message_set_6200, 6200}, {&get_message_set_6300, 6300},
            {&get_message_set_7000, 7000},
        };
        // The size 11 stands here and in the type of sets, and must keep up with the list above:
        // the loop runs over the getters, so a twelfth would be written past the end.
        std::array<LogMessageSet, 11> out{};
        for (std::size_t i = 0; i < std::size(getters); ++i) {
            unsigned long n = 0;
            const LogMessageRow* rows = getters[i].first(n);
            out[i] = {rows, getters[i].second, n};
        }
        return out;
    }();
    count = static_cast<unsigned long>(sets.size());
    return sets.data();
}

// Goes through the sets in order and never answers null. An unused place within a set gives the
// filler row, an id in no set the miss row; ids 4 to 9, between the first two sets, are of the
// second kind.
const LogMessageRow* CLoggingMessages::GetLogMessage(Logging::MessageID id)
{
    unsigned long count = 0;
    const LogMessageSet* sets = getTables(count);
    for (unsigned long i = 0; i < count; ++i) {
        const LogMessageSet& s = sets[i];
        // The first test keeps the subtraction from going below zero. Id 2031 gives 31, which is
        // under 160, so row 31 is answered; id 2160 gives 160, which is outside, and the later
        // sets all start above it.
        if (id >= s.firstId && id - s.firstId < s.count) {
            return &s.rows[id - s.firstId];
        }
    }
    return &kMissRow;
}
