// Fuzz target: the agent's SCEP messages as the library reads them - an id-27 message handed
// to the API's enrollment handler (SCEPIfc::ProcessIpcMessage: progress notices,
// enrollment-data and expiry requests, imports, deletes), the prompt it puts up answered with
// a fuzzed value or cancelled, every reader of the SCEP message (SCEPTlv) and the reader of
// the SCEP host notice (NotifyAgentTlv, id 31).
//
// The input is cut (see FuzzSplit.h) into pieces. The first piece is a message body taken as
// it stands, so the protected-value records themselves are fuzzed (almost none decrypts).
// The second is what the user types into every entry of a prompt (a first byte of 'C'
// cancels it instead). Every further piece is one attribute in plain form - its first byte
// the attribute type (with 0x80 set: an inline 16-bit value, the next two bytes), the rest
// the value - that the target protects under the process key first, so that what lies
// behind the protection is fuzzed too. A fixed profile with an enrollment section (the
// user's name, the machine identifier, a CA URL that asks for the CA password) and a host
// with a CA URL of its own is loaded once, so requests naming it reach the subject and the
// prompt. Certificates are looked up and deleted in the fixture's empty PEM stores.
//
// What must hold: an agent message gets at most one reply and a prompt answer at most one
// more; every reply carries its message type once and one status; a failure reply carries
// nothing else; once a reply went out, the enrollment-prompt mode is not left set; the host
// notice's URL survives being written and read again.
#include "api/ISCEPIfcHost.h"
#include "api/SCEPIfc.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/CInstanceSmartPtr.h"
#include "crypt/CDataCrypt.h"
#include "ipc/CIpcMessage.h"
#include "ipc/NotifyAgentTlv.h"
#include "ipc/SCEPTlv.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include "FuzzCertStores.h"
#include "FuzzProtectedAttributes.h"
#include "FuzzSplit.h"
#include "FuzzStorageRoot.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t SCEP_MAX_PARTS = 64;

const char kFuzzEnrollmentProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n<ClientInitialization>\n"
    "<CertificateEnrollment><CertificateSCEP><Name_CN>%USER%</Name_CN><Department_OU>%MACHINEID%</Department_OU>"
    "<Company_O>Fuzz</Company_O></CertificateSCEP>"
    "<CAURL PromptForChallengePW=\"true\">http://ca.fuzz.example/scep</CAURL>"
    "</CertificateEnrollment>\n</ClientInitialization>\n<ServerList>\n"
    "<HostEntry><HostName>fuzz</HostName><HostAddress>fuzz.example</HostAddress></HostEntry>\n"
    "<HostEntry><HostName>own-ca.fuzz.example</HostName><HostAddress>own-ca.fuzz.example</HostAddress>"
    "<CAURL PromptForChallengePW=\"true\">http://ca.own-ca.fuzz.example/scep</CAURL></HostEntry>\n"
    "</ServerList>\n</Profile>\n";

// The process key, the fixture certificate stores and the preference manager with the fixed
// profile, made once for the process.
bool environmentReady()
{
    static const bool ready = [] {
        (void)fuzzStorageRoot();
        (void)fuzzFixtureCertStores();
        if (!fuzzProcessKeyReady()) {
            return false;
        }
        const std::string profileDir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        std::error_code ec;
        std::filesystem::create_directories(profileDir, ec);
        std::ofstream(profileDir + "enroll.xml", std::ios::binary | std::ios::trunc) << kFuzzEnrollmentProfile;
        PreferenceMgr* prefs = nullptr;  // kept for the process
        if (PreferenceMgr::createSingletonInstance(prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                   std::weak_ptr<IProfilesCB>()) != 0) {
            return false;
        }
        return prefs->loadPreferences("", "enroll.xml", false, VPN_TUNNEL_SCOPE_USER) == 0;
    }();
    return ready;
}

// Checks every reply as it goes out; keeps the last prompt.
class CheckingScepHost : public ISCEPIfcHost
{
public:
    void notice(const std::string&, MessageType) override {}
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        lastPrompt = std::make_unique<ConnectPromptInfo>(prompt);
        return 0;
    }
    void disconnect() override {}
    void setOperatingMode(OperatingMode) override { modeSet = true; }
    void unsetOperatingMode(OperatingMode) override { modeSet = false; }
    void setEnrollClientCert(std::unique_ptr<CertObj>) override {}
    long SendIpcMessageToAgent(const CIpcMessage& message) override
    {
        ++replies;
        long rc = 0;
        SCEPTlv reply(rc, message, IPC_MESSAGE_ID_SCEP);
        long status = 0;
        if (rc != 0 || reply.GetTypeCount(SCEPTlv::ATTR_MESSAGE_TYPE) != 1 ||
            reply.GetTypeCount(SCEPTlv::ATTR_MESSAGE_STATUS) != 1 || reply.GetMessageStatus(status) != 0) {
            __builtin_trap();
        }
        if (status != 0 && reply.GetAttributeCount() != 2) {
            __builtin_trap();  // a failure reply claims nothing else
        }
        return 0;
    }

    int replies = 0;
    bool modeSet = false;
    std::unique_ptr<ConnectPromptInfo> lastPrompt;
};

SCEPIfc::Sources fuzzSources()
{
    SCEPIfc::Sources sources;
    sources.machineId = [](std::string& id) {
        id = "F0225CE9";
        return true;
    };
    // Nothing is written to a store: a store password of "right" is the only one accepted,
    // and then the import fails further on.
    sources.importPkcs12 = [](const std::vector<unsigned char>&, const std::string&, const std::string& storePassword,
                              unsigned int, std::unique_ptr<CertObj>&) {
        return storePassword == "right" ? CERTSTORE_ERROR_CERT_IMPORT_FAILED : CERTSTORE_ERROR_BAD_PASSWORD;
    };
    return sources;
}

CIpcMessagePtr messageOf(IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, std::string_view body)
{
    if (body.size() > 0xFFFF - CIpcMessage::HEADER_LENGTH) {
        return nullptr;
    }
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()), id, type,
                                     CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 7, 1), true) != 0) {
        return nullptr;
    }
    CIpcMessagePtr message(raw);
    if (!body.empty()) {
        std::memcpy(message->getPayload(), body.data(), body.size());
    }
    return message;
}

// The plain attributes, each value protected under the process key, as an id-27 request.
CIpcMessagePtr protectedMessage(const std::vector<std::string_view>& parts)
{
    long rc = 0;
    SCEPTlv builder(rc, IPC_MESSAGE_ID_SCEP, CIpcResponseInfo::GeneralCallbackCookie());
    if (rc != 0) {
        return nullptr;
    }
    for (size_t i = 2; i < parts.size(); ++i) {
        if (fuzzAddPlainAttribute(builder, parts[i]) != 0) {
            break;
        }
    }
    CIpcMessage* raw = nullptr;
    if (builder.getIpcMessage(raw) != 0) {
        return nullptr;
    }
    return CIpcMessagePtr(raw);
}

void readEverything(const CIpcMessage& message)
{
    long rc = 0;
    SCEPTlv tlv(rc, message, IPC_MESSAGE_ID_SCEP);
    if (rc != 0) {
        return;
    }
    SCEPTlv::SCEP_TLV_TYPE type = SCEPTlv::SCEP_TLV_TYPE_NONE;
    SCEPTlv::SCEP_INFO_REQUEST_TYPE request = SCEPTlv::SCEP_INFO_REQUEST_ENROLLMENT_DATA;
    SCEPTlv::SCEP_NOTIFICATION_TYPE notification = SCEPTlv::SCEP_NOTIFICATION_NONE;
    std::string text;
    std::vector<unsigned char> bytes;
    SecureString<std::string> secret;
    long number = 0;
    int accessControl = 0;
    (void)tlv.GetMessageType(type);
    (void)tlv.GetMessageStatus(number);
    (void)tlv.GetInfoRequestType(request);
    (void)tlv.GetProfileName(text);
    (void)tlv.GetSGHost(text);
    (void)tlv.GetNotificationID(notification);
    if (tlv.GetDistName(bytes) == 0 && bytes.size() > SCEPTlv::MAX_BYTES_VALUE) {
        __builtin_trap();
    }
    (void)tlv.GetCAPass(secret);
    if (tlv.GetP12Data(bytes) == 0 && bytes.size() > SCEPTlv::MAX_BYTES_VALUE) {
        __builtin_trap();
    }
    (void)tlv.GetP12Password(secret);
    (void)tlv.GetCertThumbprint(text);
    (void)tlv.GetCertExpiry(number);
    (void)tlv.GetCertAccessControl(accessControl);
}

void readHostNotice(std::string_view body)
{
    CIpcMessagePtr message = messageOf(IPC_MESSAGE_ID_NOTIFY_SCEP_HOST, IPC_MESSAGE_TYPE_AGENT_SETTINGS, body);
    if (!message) {
        return;
    }
    long rc = 0;
    NotifyAgentTlv notice(rc, *message, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
    std::string url;
    if (rc != 0 || notice.GetSCEPHostUrl(url) != 0) {
        return;
    }
    NotifyAgentTlv again(rc, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
    CIpcMessage* raw = nullptr;
    if (rc != 0 || again.SetSCEPHostUrl(url) != 0 || again.getIpcMessage(raw) != 0) {
        return;
    }
    CIpcMessagePtr written(raw);
    NotifyAgentTlv read(rc, *written, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
    std::string back;
    if (rc != 0 || read.GetSCEPHostUrl(back) != 0 || back != url) {
        __builtin_trap();
    }
}

void handle(CIpcMessage& message, std::string_view answer)
{
    CheckingScepHost host;
    SCEPIfc scep(host, fuzzSources());
    (void)scep.ProcessIpcMessage(&message);
    if (host.replies > 1) {
        __builtin_trap();
    }
    if (!host.lastPrompt) {
        return;
    }
    const int before = host.replies;
    if (!answer.empty() && answer[0] == 'C') {
        (void)scep.ProcessCancelledPrompt();
    } else {
        ConnectPromptInfo& prompt = *host.lastPrompt;
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        for (const std::string& name : names) {
            if (PromptEntry* entry = prompt.getPromptEntry(name)) {
                entry->setValue(std::string(answer));
            }
        }
        (void)scep.ProcessSCEPInfoFromPrompt(prompt);
    }
    // A reply and a new prompt never come from one answer, so after a reply nothing waits.
    if (host.replies > before + 1 || (host.replies > before && host.modeSet)) {
        __builtin_trap();
    }
    // A second answer to the same prompt never sends the reply again.
    const int answered = host.replies;
    (void)scep.ProcessCancelledPrompt();
    if (host.replies > answered && answered > before) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!environmentReady()) {
        __builtin_trap();
    }
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, SCEP_MAX_PARTS);
    const std::string_view answer = parts.size() > 1 ? parts[1] : std::string_view();
    readHostNotice(parts[0]);
    if (CIpcMessagePtr raw = messageOf(IPC_MESSAGE_ID_SCEP, IPC_MESSAGE_TYPE_REQUEST, parts[0])) {
        readEverything(*raw);
        handle(*raw, answer);
    }
    if (parts.size() > 2) {
        if (CIpcMessagePtr built = protectedMessage(parts)) {
            readEverything(*built);
            handle(*built, answer);
        }
    }
    return 0;
}
