// The C++ stand-in agent on the depot; see DepotAgent.h.
#include "DepotAgent.h"

#include "ipc/CAcknowledge.h"
#include "ipc/CExtensibleStats.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/CSessionInfoTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/CStatisticsTlv.h"
#include "ipc/CTLV.h"
#include "ipc/IpcMessageIds.h"
#include "ipc/TlvStatus.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

namespace {

using boost::property_tree::ptree;
using Fields = std::vector<AgentJsonLog::Field>;

// The order in which the library writes the start parameters: steps of (accepted types,
// required), the gateway-specific pair only for vpn type 2; inline-valued types apart.
struct Step
{
    // Alternatives for one position; the first is the one a problem text names.
    std::vector<unsigned short> types;
    bool required;
};
// A step such as {30, 27} takes one of the two types, not both: 30 followed by 27 leaves 27 for
// the next steps, none of which accepts it.
const std::vector<Step> START_HEAD{{{13}, true}, {{17}, true}, {{9}, false},  {{11}, false}, {{21}, false},
                                   {{22}, false}, {{23}, false}, {{25}, false}, {{24}, true},  {{26}, false},
                                   {{30, 27}, false}, {{31, 28}, false}, {{32, 29}, false}};
const std::vector<Step> START_TAIL{{{1}, true},  {{7}, true},  {{34}, true},  {{2}, true},
                                   {{15}, true}, {{12}, true}, {{3}, true},   {{6}, true},
                                   {{35}, false}, {{36}, false}, {{37}, true}};
// Checked both ways: a listed type must be inline, and an unlisted one must not be.
const std::set<unsigned short> START_INLINE{14, 17, 18, 20, 24, 33};
// Links the code text of attribute 15 to the number that attribute 12 must carry; a code not
// listed here calls for 0.
const std::map<std::string, uint32_t> INVOKED_BY{{"ie", 1}, {"ff", 2}, {"sa", 3}, {"gc", 4}, {"tc", 5}, {"vg", 6}};
constexpr int BAD_ORDER_ACK = 11;

// Reads an attribute as text. present tells a missing attribute from an empty one, since both
// return an empty string.
std::string TextOf(const CTLV& body, unsigned short type, bool& present)
{
    const unsigned char* value = nullptr;
    unsigned int length = 0;
    present = body.GetInfoByType(type, value, length, 0) == 0;
    if (!present) return "";
    std::string text(reinterpret_cast<const char*>(value), length);
    // Drops one terminating NUL, if the sender counted it in the length, so that comparisons and
    // the log see the bare text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Checks the attributes in two passes: the first records their types in order and tests each for
// repetition and inline storage, the second walks the expected steps along that order. order is
// filled even when problems are found, so the caller can log what arrived. An empty result means
// that the parameters are accepted.
std::vector<std::string> OrderProblems(const CTLV& body, std::vector<unsigned short>& order)
{
    std::vector<std::string> problems;
    std::set<unsigned short> seen;
    unsigned short vpnType = 0;
    for (unsigned int i = 0; i < body.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        body.GetType(i, type);
        order.push_back(type);
        if (!seen.insert(type).second) problems.push_back("attribute " + std::to_string(type) + " repeated");
        const bool inlineValue = body.IsBasicValue(i);
        if (inlineValue != (START_INLINE.count(type) != 0)) {
            problems.push_back("attribute " + std::to_string(type) + (inlineValue ? " inline" : " not inline"));
        }
        // If type 17 is missing or not inline, vpnType stays 0 and the steps for 19 and 18 are not
        // added.
        if (type == 17 && inlineValue) body.GetInfoByType(17, vpnType, 0);
    }
    std::vector<Step> steps = START_HEAD;
    if (vpnType == 2) {
        steps.push_back({{19}, false});
        steps.push_back({{18}, true});
    }
    steps.insert(steps.end(), START_TAIL.begin(), START_TAIL.end());
    size_t i = 0;
    for (const Step& step : steps) {
        // Walks both lists together: a match uses up one attribute, and an optional step without a
        // match is passed over. With 13, 17, 24 the first two steps match, the six optional ones
        // up to 25 are passed over, and 24 matches at position 2.
        const bool here = i < order.size() && std::find(step.types.begin(), step.types.end(), order[i]) != step.types.end();
        if (here) {
            ++i;
        } else if (step.required) {
            problems.push_back("expected attribute " + std::to_string(step.types.front()) + " at position " +
                               std::to_string(i));
            // Stops at the first gap, because each later position would be measured from the wrong
            // place. With 13, 24 the only order problem is "expected attribute 17 at position 1".
            // The invoked-by check is not reached either.
            return problems;
        }
    }
    // All steps are used up, so what is left is either unknown or out of its place; only the first
    // such attribute is named.
    if (i < order.size()) problems.push_back("unexpected attribute " + std::to_string(order[i]));
    bool present = false;
    const std::string code = TextOf(body, 15, present);
    const unsigned char* number = nullptr;
    unsigned int length = 0;
    // The number is compared only when the code is present and attribute 12 holds exactly four
    // bytes, which are copied in host byte order.
    if (present && body.GetInfoByType(12, number, length, 0) == 0 && length == 4) {
        uint32_t n = 0;
        std::memcpy(&n, number, 4);
        auto it = INVOKED_BY.find(code);
        // For example, "gc" must come with 4, and a code missing from the table with 0.
        if (n != (it != INVOKED_BY.end() ? it->second : 0)) problems.push_back("invoked-by number for code " + code);
    }
    return problems;
}

}  // namespace

// Keeps references to the depot, scenario and log, so all three must outlive the agent. Work
// enters in two ways: through the depot's callbacks, which answer messages, and through
// runDueTimers(), which plays the scheduled pushes. Both change the same scenario state, so an
// answer reflects the pushes and reactions before it.
DepotAgent::DepotAgent(CIpcDepot& depot, AgentScenario& scenario, AgentJsonLog& log, double timeScale)
    : m_depot(depot), m_scenario(scenario), m_log(log), m_timeScale(timeScale)
{}

// Makes the RSA key pair before registering, because the registration callbacks send its public
// half. Without a key nothing is registered.
long DepotAgent::start()
{
    m_keyPair.reset(EVP_RSA_gen(2048));
    if (m_keyPair == nullptr) {
        return IPCDEPOT_ERROR_UNEXPECTED;
    }
    return m_depot.registerMessageCBInterface(HANDLED_TYPES | (1U << IPC_MESSAGE_TYPE_LINK_CONTROL), this);
}

void DepotAgent::stop()
{
    // The mask has to be the one start() registered with.
    m_depot.deregisterMessageCBInterface(this, HANDLED_TYPES | (1U << IPC_MESSAGE_TYPE_LINK_CONTROL));
    // Pending timers hold this pointer. Clearing them ends the pushes still waiting and frees the
    // repeating functions they own.
    m_timers.clear();
}

// Queues a function for runDueTimers(); nothing runs from here, even with no delay. The scale
// stretches or shortens scenario time: 200 ms at a scale of 0.5 gives 200 * 0.5 * 1000 = 100000
// microseconds, or 100 ms.
void DepotAgent::after(double scenarioMs, std::function<void()> run)
{
    const auto delay = std::chrono::microseconds(static_cast<int64_t>(scenarioMs * m_timeScale * 1000));
    m_timers.push_back({std::chrono::steady_clock::now() + delay, std::move(run)});
}

// Runs what is due and returns how long the caller may wait before calling again: the time to the
// nearest timer, but no more than limit.
std::chrono::milliseconds DepotAgent::runDueTimers(std::chrono::milliseconds limit)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<Timer> due;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->due <= now) {
            // Due timers leave the list before any of them runs, because run() may call after(),
            // and growing m_timers would invalidate the iterator. A timer added that way waits for
            // the next call, even if it is due at once.
            due.push_back(std::move(*it));
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
    for (Timer& t : due) t.run();
    auto next = limit;
    for (const Timer& t : m_timers) {
        // The cast drops fractions, so a timer 1.7 ms away gives 1 ms: the caller wakes early and
        // asks again, not late.
        next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now));
    }
    // Keeps the wait from going negative when limit or a timer's delay is negative.
    return std::max(next, std::chrono::milliseconds(0));
}

// The common way out for answers and pushes: builds the frame, logs it and writes it. why holds
// the fields that tell the log's reader what caused the message. Failures are logged and not
// returned, so callers carry on as if it had been sent.
void DepotAgent::send(CIPCTLV& message, const Fields& why)
{
    CIpcMessage* raw = nullptr;
    if (message.getIpcMessage(raw) != 0) {
        m_log.write("push_failed", why);
        return;
    }
    // Takes over the raw message, so that it is released on leaving the function.
    CIpcMessagePtr built(raw);
    // Logged before the write, so a failed write shows up as "send" followed by "write_failed".
    m_log.frame("send", *built, why);
    bool sent = false;
    const long rc = m_depot.writeIpc(*built, CIpcDepot::APP_FILTER_ALL, nullptr, &sent);
    if (rc != 0) {
        Fields failed = why;
        // The cast makes a negative status appear as a large positive number.
        failed.emplace_back("status", AgentJsonLog::number(static_cast<unsigned long>(rc)));
        m_log.write("write_failed", failed);
    }
}

// ---- the depot's calls ---------------------------------------------------------------

void DepotAgent::OnIpcDepotMessage(CIpcMessage& message, bool /*fromMaster*/, bool /*fromDiminished*/,
                                   bool /*fromManagement*/, bool& incapable)
{
    m_log.frame("recv", message);
    // A cookie of 0 means that the sender waits for no answer. Such a message is still logged and
    // may have effects, but the query cases below don't reply to it.
    const bool request = !message.isResponse() && message.getResponseCookie() != 0;
    switch (message.getId()) {
    case IPC_MESSAGE_ID_STATE:
        if (request) answerState(message);
        return;
    case IPC_MESSAGE_ID_SESSION_INFO:
        if (request) answerSessionInfo(message);
        return;
    case IPC_MESSAGE_ID_SESSION_DISCONNECT:
        // Disconnecting, then disconnected.
        for (int s : {3, 4}) {
            ptree fields;
            fields.put("session_state", s);
            fields.put("substate", 0);
            // The change stays in the scenario's state, so a state request after the disconnect is
            // answered with 4.
            mergeState(fields);
            sendState({{"reaction", AgentJsonLog::quote("disconnect")}});
        }
        return;
    case IPC_MESSAGE_ID_SESSION_RESET_STATISTICS:
        // Stays set, so later statistics report zeros as well, not just the message sent here.
        m_zeroCounters = true;
        sendStatistics({{"reaction", AgentJsonLog::quote("reset_stats")}});
        return;
    case IPC_MESSAGE_ID_START_PARAMETERS:
        onStartParameters(message);
        return;
    case IPC_MESSAGE_ID_PREFERENCE_UPDATE:
        // Acknowledged with 0 whatever the update holds; its content isn't read.
        acknowledge(message, IPC_MESSAGE_ID_PREFERENCE_UPDATE_ACK, 0);
        return;
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST:
        if (request) answerConnectHost(message);
        return;
    case IPC_MESSAGE_ID_SSO_TOKEN_DECODE:
        if (request) answerTokenDecoding(message);
        return;
    case IPC_MESSAGE_ID_KEY_EXCHANGE:
        // The agent is the side that asks for a key, so only the answer to its own request is
        // taken up.
        if (message.isResponse()) onKeyExchangeAnswer(message);
        return;
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_FAILED:
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_ABANDONED:
    case IPC_MESSAGE_ID_NOTIFY_ACCEPTED_SERVER_CERT:
        return;  // notices: nothing to answer
    default:
        // Requests this stand-in does not play get the depot's incapable answer.
        incapable = request;
        return;
    }
}

void DepotAgent::OnMasterAppRegistered(CMessageTypeBitmapTlv& /*negotiation*/)
{
    m_log.write("master_registered", {});
    // The master application gets scope 0, the management application scope 1, each through a
    // filter that keeps the request from the other.
    sendKeyExchange(CIpcDepot::APP_FILTER_MASTER_ONLY, 0);
}

void DepotAgent::OnMasterAppDeregistered()
{
    m_log.write("master_deregistered", {});
}

void DepotAgent::OnMgmtAppRegistered(CMessageTypeBitmapTlv& /*negotiation*/)
{
    m_log.write("mgmt_registered", {});
    sendKeyExchange(CIpcDepot::APP_FILTER_MGMT_ONLY, 1);
}

// Sends the public key to the applications the filter selects. Each step runs only while rc is 0,
// so the first failure skips the rest and is logged once. The answer comes back through
// OnIpcDepotMessage() and ends in onKeyExchangeAnswer().
void DepotAgent::sendKeyExchange(CIpcDepot::APP_FILTER filter, unsigned int scope)
{
    // The public half as PKCS#1 RSAPublicKey, DER.
    const int length = i2d_PublicKey(m_keyPair.get(), nullptr);
    std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
    // i2d_PublicKey moves the pointer it is given past the bytes written, so it gets this copy and
    // der.data() still marks the start.
    unsigned char* out = der.data();
    long rc = 0;
    // The callback argument is an all-ones address with no object behind it; the answer is
    // recognised by its message id instead.
    CKeyExchangeTLV request(rc, reinterpret_cast<IIpcResponseCB*>(~static_cast<uintptr_t>(0)));
    // The length test comes first, so nothing is written when the size query failed and the buffer
    // is empty. A second length that differs from the first counts as a failure too.
    if (length <= 0 || i2d_PublicKey(m_keyPair.get(), &out) != length) rc = IPCDEPOT_ERROR_UNEXPECTED;
    if (rc == 0) rc = request.SetPublicKey(der.data(), static_cast<unsigned int>(der.size()));
    if (rc == 0) rc = request.SetVpnTunnelScope(static_cast<VPN_TUNNEL_SCOPE>(scope));
    CIpcMessage* raw = nullptr;
    if (rc == 0) rc = request.getIpcMessage(raw);
    if (rc != 0) {
        m_log.write("push_failed", {{"push", AgentJsonLog::quote("key_exchange")}});
        return;
    }
    CIpcMessagePtr message(raw);
    m_log.frame("send", *message, {{"push", AgentJsonLog::quote("key_exchange")}});
    rc = m_depot.writeIpc(*message, filter, nullptr, nullptr);
    if (rc != 0) {
        m_log.write("write_failed", {{"status", AgentJsonLog::number(static_cast<unsigned long>(rc))}});
    }
}

// Decrypts the key the client sent back, to prove that the exchange worked, and logs only the
// outcome and the length. The agent keeps no copy of the key.
void DepotAgent::onKeyExchangeAnswer(const CIpcMessage& message)
{
    long rc = 0;
    CKeyExchangeTLV answer(rc, message);
    unsigned char* noBuffer = nullptr;
    unsigned int length = 0;
    // The first call passes no buffer, to learn the size: TLV_ERROR_INSUFFICIENT_BUFFER is the
    // expected result, and the second call then fills a buffer of that length. Any other error
    // ends in a log line with ok false.
    if (rc == 0) rc = answer.GetEncryptedKey(noBuffer, length);
    std::vector<unsigned char> encrypted(length);
    unsigned char* buffer = encrypted.data();
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) rc = answer.GetEncryptedKey(buffer, length);
    size_t plainLength = 0;
    bool ok = false;
    if (rc == 0) {
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(m_keyPair.get(), nullptr));
        std::vector<unsigned char> plain(encrypted.size());
        // Capacity on entry, real length on return. With a 2048-bit key the encrypted block has
        // 256 bytes and PKCS#1 v1.5 padding takes at least 11, so at most 245 remain.
        plainLength = plain.size();
        ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLength, encrypted.data(), encrypted.size()) == 1;
        // Wipes the plain key before the vector frees its memory, also after a failed decryption.
        OPENSSL_cleanse(plain.data(), plain.size());
    }
    m_log.write("key_exchange", {{"ok", AgentJsonLog::boolean(ok)},
                                 {"key_record_length", AgentJsonLog::number(ok ? plainLength : 0)}});
}

void DepotAgent::OnMgmtAppDeregistered()
{
    m_log.write("mgmt_deregistered", {});
}

// Reports the scenario's negotiation policy, which is 0 unless the file sets one.
void DepotAgent::QueryActiveClientPolicy(unsigned int& policy)
{
    policy = m_scenario.policy;
}

// ---- answers -------------------------------------------------------------------------

void DepotAgent::mergeState(const ptree& fields)
{
    for (const auto& [key, value] : fields) {
        // Replaces or adds single keys and leaves the others alone: merging session_state and
        // substate keeps net_env. A nested value is replaced whole, so a push with "tunnels" drops
        // the earlier list.
        m_scenario.state.put_child(key, value);
    }
}

// Copies the scenario's state into the message, setting only the fields the scenario has. The
// status codes are joined with OR, so rc can tell failure from success but not which setter
// failed.
bool DepotAgent::fillState(CStateTlv& m)
{
    const ptree& s = m_scenario.state;
    long rc = 0;
    // Returns false and leaves out untouched when the key is missing or its value isn't a number.
    // That lets st and sub be reused below: a setter runs only after a fresh value was read.
    auto number = [&s](const char* key, auto& out) {
        if (auto v = s.get_optional<uint32_t>(key)) {
            out = static_cast<std::remove_reference_t<decltype(out)>>(*v);
            return true;
        }
        return false;
    };
    STATE st{};
    if (number("session_state", st)) rc |= m.setSessionState(st);
    const auto tunnels = s.get_child_optional("tunnels");
    unsigned int count = tunnels ? static_cast<unsigned int>(tunnels->size()) : 0;
    // An explicit tunnel_count wins over the length of the list: 3 with two tunnels listed sends
    // 3. With neither, no count is sent.
    if (number("tunnel_count", count) || tunnels) rc |= m.setTunnelCount(count);
    unsigned int index = 0;
    if (number("active_tunnel_index", index)) rc |= m.setActiveTunnelIndex(index);
    if (tunnels) {
        for (const auto& [unused, t] : *tunnels) {
            // The four values of one tunnel are added in the same round, so equal positions in the
            // four lists belong to the same tunnel. A missing value is sent as 0 to keep them
            // aligned.
            rc |= m.addTunnelState(static_cast<STATE>(t.get<uint32_t>("state", 0)));
            rc |= m.addTunnelProtocolVersion(static_cast<ProtocolVersion>(t.get<uint32_t>("protocol_version", 0)));
            rc |= m.addTunnelProtocolCipher(static_cast<ProtocolCipher>(t.get<uint32_t>("cipher", 0)));
            rc |= m.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(t.get<uint32_t>("compression", 0)));
        }
    }
    if (number("aggregate_state", st)) rc |= m.setAggregateTunnelState(st);
    NETENV_STATE env{};
    if (number("net_env", env)) rc |= m.setNetEnvState(env);
    NETCTRL_STATE ctrl{};
    if (number("net_ctrl", ctrl)) rc |= m.setNetCtrlState(ctrl);
    NETWORK_TYPE type{};
    if (number("net_type", type)) rc |= m.setNetType(type);
    VPNCON_SUBSTATE sub{};
    if (number("substate", sub)) rc |= m.setSessionSubState(sub);
    if (number("mgmt_state", st)) rc |= m.setMgmtTunSessionState(st);
    if (number("mgmt_substate", sub)) rc |= m.setMgmtTunSessionSubState(sub);
    return rc == 0;
}

void DepotAgent::answerState(const CIpcMessage& request)
{
    long rc = 0;
    CStateTlv answer(rc, request.getResponseInfo());
    if (rc != 0 || !fillState(answer)) {
        m_log.write("push_failed", {{"reply_to", "15"}});
        return;
    }
    // Sent before the pushes are scheduled, so the client has its answer ahead of any push.
    send(answer, {{"reply_to", "15"}});
    // insert() reports true only for a transport id not seen before, so a client that asks again
    // doesn't start the pushes twice, while a second client starts its own round.
    if (m_stateAsked.insert(request.getTransportId()).second) {
        firePushes();
    }
}

void DepotAgent::sendState(const Fields& why)
{
    long rc = 0;
    CStateTlv state(rc);
    if (rc == 0 && fillState(state)) {
        send(state, why);
    }
}

// Shared by the answer and the push of session information, so both describe the same session.
// Returns 0 only when each setter succeeded.
long DepotAgent::fillSessionInfo(CSessionInfoTlv& info)
{
    // The Python stand-in's default session.
    long rc = 0;
    rc |= info.setClientIPv4Addr(std::string("10.8.0.2"));
    rc |= info.setSGAddr(std::string("192.0.2.1"));
    rc |= info.setSGHostName(std::string("vpn.example.test"));
    rc |= info.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_TUNNEL_ALL);
    rc |= info.SetClientOperatingMode(0);
    rc |= info.SetProfileName("example.xml");
    return rc;
}

void DepotAgent::answerSessionInfo(const CIpcMessage& request)
{
    long rc = 0;
    CSessionInfoTlv answer(rc, request.getResponseInfo());
    if (rc == 0) {
        rc = fillSessionInfo(answer);
    }
    if (rc != 0) {
        m_log.write("push_failed", {{"reply_to", "16"}});
        return;
    }
    send(answer, {{"reply_to", "16"}});
}

// Packs the scenario's counters into the serialised record form and lets CExtensibleStats read
// them back, then sends the result. The default seven counters make 7 * 16 = 112 bytes.
void DepotAgent::sendStatistics(const Fields& why)
{
    long rc = 0;
    CExtensibleStats stats(rc);
    std::vector<unsigned char> records;
    for (const auto& c : m_scenario.counters) {
        uint32_t key = 0;
        if (!CExtensibleStats::MakeKey(static_cast<unsigned int>(c[0]), static_cast<StatSubCategory>(c[1]),
                                       static_cast<StatType>(c[2]), key)) {
            // A counter for which no key can be made is left out, and the others are still sent.
            continue;
        }
        const uint64_t value = m_zeroCounters ? 0 : c[3];
        unsigned char record[16] = {};
        // Key in bytes 0 to 3, zeros in 4 to 7, value in 8 to 15, both in host byte order.
        std::memcpy(record, &key, 4);
        std::memcpy(record + 8, &value, 8);
        records.insert(records.end(), record, record + 16);
    }
    CStatisticsTlv message(rc);
    // Without records there is nothing to read, and the message goes out with the statistics as
    // constructed.
    if (rc == 0 && !records.empty()) {
        rc = stats.DeSerialize(records.data(), static_cast<unsigned int>(records.size()));
    }
    if (rc == 0) {
        rc = message.SetStatisticsInfo(stats);
    }
    if (rc != 0) {
        m_log.write("push_failed", why);
        return;
    }
    send(message, why);
}

// Turns each push of the scenario into a timer, once or repeating. Called when a client asks for
// the state for the first time.
void DepotAgent::firePushes()
{
    for (const AgentScenario::Push& push : m_scenario.pushes) {
        // Copies the push, so the timer doesn't depend on the loop's reference.
        auto fire = [this, push]() {
            const Fields why{{"push", AgentJsonLog::quote(push.kind)}};
            if (push.kind == "statistics") {
                sendStatistics(why);
            } else if (push.kind == "state") {
                // Merged when the timer fires, not when it is scheduled, so state answers before
                // that moment still show the old values.
                mergeState(push.state);
                sendState(why);
            } else {
                long rc = 0;
                CSessionInfoTlv info(rc);
                if (rc == 0) rc = fillSessionInfo(info);
                if (rc == 0) send(info, why);
            }
        };
        if (push.everyMs <= 0) {
            after(push.delayMs, fire);
            continue;
        }
        // Repeats while any client takes the message's type, times in all (0: no bound). Only
        // the pending timer owns the repetition: holding itself, it would never be freed.
        auto repeat = std::make_shared<std::function<void(unsigned int)>>();
        const std::weak_ptr<std::function<void(unsigned int)>> self = repeat;
        *repeat = [this, push, fire, self](unsigned int n) {
            // The bit number of the message type: state tests 1 << 4 = 16, the other two kinds 1
            // << 8 = 256.
            const unsigned int type = push.kind == "state" ? 4 : 8;
            // Ends the repetition for good, since no further timer is queued; a client with a new
            // transport id starts another round.
            if (m_depot.getRegisteredAppsCount(1U << type, CIpcDepot::APP_FILTER_ALL) == 0) return;
            fire();
            // n counts from 0. With times 3 the runs have n = 0, 1 and 2, and at 2 the test 3 < 3
            // fails, so nothing more is queued.
            if (push.times == 0 || n + 1 < push.times) {
                // The timer now running still holds the function, so lock() succeeds, and the new
                // timer takes over that hold. The next interval is counted from this run, so
                // delays add up.
                after(push.everyMs, [next = self.lock(), n]() { (*next)(n + 1); });
            }
        };
        // delay_ms applies to the first run only; every_ms separates the later ones.
        after(push.delayMs, [repeat]() { (*repeat)(0); });
    }
}

// Sends an acknowledgement with the given id and value, tied to the request through its response
// information.
void DepotAgent::acknowledge(const CIpcMessage& request, unsigned int ackId, int value)
{
    long rc = 0;
    CAcknowledge ack(rc, static_cast<IPC_MESSAGE_ID>(ackId), request.getResponseInfo());
    if (rc == 0) rc = ack.setAckValue(value);
    if (rc == 0) send(ack, {{"reply_to", AgentJsonLog::number(request.getId())}});
}

// Checks the start parameters, logs the findings, acknowledges, and plays a successful connect if
// the check found nothing.
void DepotAgent::onStartParameters(const CIpcMessage& message)
{
    CTLV body;
    const bool parsed = body.SetTLV(message.getPayload(), message.getPayloadLength()) == 0;
    std::vector<unsigned short> order;
    std::vector<std::string> problems =
        parsed ? OrderProblems(body, order) : std::vector<std::string>{"attributes do not parse"};
    bool present = false;
    const std::string url = TextOf(body, 1, present);
    std::string orderText = "[";
    // Builds a JSON array by hand, since write() takes values as they are: types 13 and 17 give
    // "[13, 17]".
    for (size_t i = 0; i < order.size(); ++i) orderText += (i ? ", " : "") + std::to_string(order[i]);
    std::string problemText = "[";
    for (size_t i = 0; i < problems.size(); ++i) problemText += (i ? ", " : "") + AgentJsonLog::quote(problems[i]);
    // Any problem, including attributes that don't parse, gives the same refusing value; the log
    // holds the details.
    const int ack = problems.empty() ? 0 : BAD_ORDER_ACK;
    m_log.write("start_parameters", {{"order", orderText + "]"},
                                     {"order_ok", AgentJsonLog::boolean(problems.empty())},
                                     {"problems", problemText + "]"},
                                     {"sg_url", present ? AgentJsonLog::quote(url) : "null"},
                                     {"ack", std::to_string(ack)}});
    // Goes out before the state changes, so the client learns that its start was accepted before
    // it sees connecting.
    acknowledge(message, IPC_MESSAGE_ID_START_PARAMETERS_ACK, ack);
    if (ack != 0) return;
    for (int s : {0, 1}) {  // connecting, then connected
        ptree fields;
        fields.put("session_state", s);
        fields.put("substate", 0);
        mergeState(fields);
        sendState({{"reaction", AgentJsonLog::quote("start_parameters")}});
    }
}

// Answers the connect notification from the scenario's list; a field the chosen entry lacks gets
// the default given in its line.
void DepotAgent::answerConnectHost(const CIpcMessage& request)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv asked(rc, request, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    std::string host;
    // Read so that the answer can echo the client's own host when the entry names none.
    if (rc == 0) asked.GetHostAddress(host);
    const std::vector<ptree>& answers = m_scenario.connectHostAnswers;
    // The last entry repeats once the list is used up: with two answers, four requests get entries
    // 0, 1, 1, 1. With no list, an empty tree makes each field fall back to its default.
    const ptree a = answers.empty() ? ptree() : answers[std::min<size_t>(m_connectHostRequests, answers.size() - 1)];
    ++m_connectHostRequests;
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, request.getResponseInfo());
    if (rc == 0) {
        rc |= answer.SetHostAddress(a.get<std::string>("host", host));
        rc |= answer.SetProxyString(a.get<std::string>("proxy_string", ""));
        rc |= answer.SetHostRequiresProxyWithAlwaysOn(a.get<bool>("requires_proxy", false));
        rc |= answer.SetHostMightRequireProxyWithAlwaysOn(a.get<bool>("might_require_proxy", false));
        rc |= answer.SetConnectContinue(true);
        rc |= answer.SetPlatformVersion(a.get<std::string>("platform_version", "6.1.0"));
        rc |= answer.SetDeviceType(a.get<std::string>("device_type", "stand-in"));
        rc |= answer.SetDeviceUniqueID(a.get<std::string>("device_unique_id", "UID-0001"));
        rc |= answer.SetDeviceGlobalUniqueID(a.get<std::string>("device_global_unique_id", "GUID-0001"));
        rc |= answer.SetDeviceName(a.get<std::string>("device_name", "standin-host"));
        rc |= answer.SetMacAddresses({{"00-11-22-33-44-55", true}});
        rc |= answer.SetStrapPublicKey(a.get<std::string>("strap_public_key", "strap-public"));
        rc |= answer.SetStrapDHPublicKey(a.get<std::string>("strap_dh_public_key", "strap-dh-public"));
        rc |= answer.SetPrimaryHostIPAddress(a.get<std::string>("primary", "192.0.2.10"));
        // Has no default: without the key the attribute is left out of the answer altogether.
        if (auto secondary = a.get_optional<std::string>("secondary")) {
            rc |= answer.SetSecondaryHostIPAddress(*secondary);
        }
    }
    if (rc != 0) {
        m_log.write("push_failed", {{"reply_to", "23"}});
        return;
    }
    send(answer, {{"reply_to", "23"}});
}

void DepotAgent::answerTokenDecoding(const CIpcMessage& request)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv asked(rc, request, IPC_MESSAGE_ID_SSO_TOKEN_DECODE);
    std::string token;
    if (rc == 0) asked.GetEncodedSSOToken(token);
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID_SSO_TOKEN_DECODE, request.getResponseInfo());
    // Nothing is really decoded; the prefix lets a test see that the token went through the agent:
    // "abc" comes back as "decoded:abc".
    if (rc == 0) rc = answer.SetDecodedSSOToken("decoded:" + token);
    if (rc == 0) send(answer, {{"reply_to", "43"}});
}
