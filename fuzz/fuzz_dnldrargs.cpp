// Fuzz target for the downloader-arguments message (id 26) as a reader on the agent's side
// gets it: the input is the message body in plain form. Every getter is called on what
// parses (never a crash, always a status), the certificate records' getters too. Every
// value read is then written with its setter into a new message, which is serialised and
// parsed again: each getter must give back the same value and status (texts that the
// setter cuts at their first NUL, the same text up to it), and each certificate record the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CDnldrArgsTlv.h"
#include "ipc/CIpcMessage.h"

namespace {

using TextGetter = long (CDnldrArgsTlv::*)(std::string&) const;
using TextSetter = long (CDnldrArgsTlv::*)(const std::string&);

// Ties the getter and the setter of one text together, so that readAll and writeAll can walk the
// same table and a text keeps its index in both.
struct TextAccess {
    TextGetter get;
    TextSetter set;
};

// A row's position is the index of its status and text in Values: row 3, the gateway URL, fills
// textRc[3] and text[3]. Both members of a row must concern the same attribute, or a text would be
// written under one and looked for under another. A new text needs only a new row here.
const TextAccess TEXTS[] = {
    {&CDnldrArgsTlv::GetConfigXml, &CDnldrArgsTlv::SetConfigXml},
    {&CDnldrArgsTlv::GetSessionToken, &CDnldrArgsTlv::SetSessionToken},
    {&CDnldrArgsTlv::GetSessionID, &CDnldrArgsTlv::SetSessionID},
    {&CDnldrArgsTlv::GetGatewayURL, &CDnldrArgsTlv::SetGatewayURL},
    {&CDnldrArgsTlv::GetBaseURI, &CDnldrArgsTlv::SetBaseURI},
    {&CDnldrArgsTlv::GetServerCertHash, &CDnldrArgsTlv::SetServerCertHash},
    {&CDnldrArgsTlv::GetClientCertHash, &CDnldrArgsTlv::SetClientCertHash},
    {&CDnldrArgsTlv::GetOptionalModules, &CDnldrArgsTlv::SetOptionalModules},
    {&CDnldrArgsTlv::GetProfileURI, &CDnldrArgsTlv::SetProfileURI},
    {&CDnldrArgsTlv::GetProfileHash, &CDnldrArgsTlv::SetProfileHash},
    {&CDnldrArgsTlv::GetL10nURI, &CDnldrArgsTlv::SetL10nURI},
    {&CDnldrArgsTlv::GetCfgCookie, &CDnldrArgsTlv::SetCfgCookie},
    {&CDnldrArgsTlv::GetProxyString, &CDnldrArgsTlv::SetProxyString},
    {&CDnldrArgsTlv::GetProxyHost, &CDnldrArgsTlv::SetProxyHost},
    {&CDnldrArgsTlv::GetProxyPort, &CDnldrArgsTlv::SetProxyPort},
    {&CDnldrArgsTlv::GetProxyRealm, &CDnldrArgsTlv::SetProxyRealm},
    {&CDnldrArgsTlv::GetProxyMessage, &CDnldrArgsTlv::SetProxyMessage},
    {&CDnldrArgsTlv::GetProxyUser, &CDnldrArgsTlv::SetProxyUser},
    {&CDnldrArgsTlv::GetProxyPassword, &CDnldrArgsTlv::SetProxyPassword},
    {&CDnldrArgsTlv::GetProxyAuthority, &CDnldrArgsTlv::SetProxyAuthority},
    {&CDnldrArgsTlv::GetGatewayPrimaryIPAddress, &CDnldrArgsTlv::SetGatewayPrimaryIPAddress},
    {&CDnldrArgsTlv::GetGatewaySecondaryIPAddress, &CDnldrArgsTlv::SetGatewaySecondaryIPAddress},
    {&CDnldrArgsTlv::GetSGFriendlyHostName, &CDnldrArgsTlv::SetSGFriendlyHostName},
    {&CDnldrArgsTlv::GetExternalSSOLogoutUrl, &CDnldrArgsTlv::SetExternalSSOLogoutUrl},
    {&CDnldrArgsTlv::GetAlternativeProfileName, &CDnldrArgsTlv::SetAlternativeProfileName},
};
constexpr size_t TEXT_COUNT = sizeof(TEXTS) / sizeof(TEXTS[0]);

using RecordGetter = long (CDnldrArgsTlv::*)(CCertificateInfoTlv&) const;
using RecordSetter = long (CDnldrArgsTlv::*)(const CCertificateInfoTlv&);
using RecordHas = bool (CDnldrArgsTlv::*)() const;

// The getter and setter copy a whole record out of or into a message, while has only asks whether
// one is there.
struct RecordAccess {
    RecordGetter get;
    RecordSetter set;
    RecordHas has;
};

const RecordAccess RECORDS[] = {
    {&CDnldrArgsTlv::GetCertificateInfo, &CDnldrArgsTlv::SetCertificateInfo, &CDnldrArgsTlv::HasCertificateInfo},
    {&CDnldrArgsTlv::GetAggAuthCertificateInfo, &CDnldrArgsTlv::SetAggAuthCertificateInfo,
     &CDnldrArgsTlv::HasAggAuthCertificateInfo},
};
// Sizes the record arrays in Values, so they grow with the table.
constexpr size_t RECORD_COUNT = sizeof(RECORDS) / sizeof(RECORDS[0]);

// Everything one message gives through its getters.
struct Values {
    // A status of 0 marks the value beside it as read. With any other status the value means
    // nothing, and writeAll and checkSame both pass over it.
    long textRc[TEXT_COUNT] = {};
    std::string text[TEXT_COUNT];
    long connectionRc = 0;
    ConnectProtocolType connection = PROTOCOL_TYPE_UNKNOWN;
    long stateRc = 0;
    STATE state = STATE_UNDEFINED;
    long modeRc = 0;
    DnldrOperatingMode mode = DNLDR_OPERATING_MODE_AGGAUTH;
    long determineProxyRc = 0;
    bool determineProxy = false;
    long proxyTypeRc = 0;
    unsigned short proxyType = 0;
    long smartcardRc = 0;
    bool smartcard = false;
    bool hasRecord[RECORD_COUNT] = {};
    long recordRc[RECORD_COUNT] = {};
    // Serialised bytes of each record, which give checkSame something to compare. An entry stays
    // empty when the getter failed, and empty entries are neither written nor compared.
    std::vector<unsigned char> record[RECORD_COUNT];
};

// Every getter of a certificate record (none may fail other than with a status).
void readCertificateInfo(const CCertificateInfoTlv& info)
{
    // The getters below share these variables, so one may start with what an earlier one left
    // there. That is harmless because no result is looked at.
    std::string text;
    unsigned int store = 0;
    unsigned long providerType = 0;
    bool flag = false;
    std::vector<unsigned char> bytes;
    (void)info.GetThumbprint(text);
    (void)info.GetCertStore(store);
    (void)info.GetCertPKCS7(bytes);
    (void)info.GetContainerName(text);
    (void)info.GetProviderName(text);
    (void)info.GetProviderType(providerType);
    (void)info.GetFromSmartcard(flag);
    (void)info.GetReaderName(text);
    (void)info.GetCertStoreMultiCertAuth(text);
    (void)info.GetCertBase64(text);
    (void)info.GetCertFormat(text);
    (void)info.GetCertAuthSignatureBase64(text);
    (void)info.GetCertAuthSignatureHashAlg(text);
    (void)info.GetCertExchangedViaProtocol(flag);
    (void)info.GetKSPName(text);
    (void)info.IsSmartcardInfoPopulated();
}

// Runs on the input message and again on the rewritten one, so both results are filled in the same
// order and can be compared index by index.
Values readAll(const CDnldrArgsTlv& message)
{
    Values v;
    // Range loops over the tables: GCC's bounds check misreads an indexed member-pointer call.
    size_t i = 0;
    for (const TextAccess& access : TEXTS) {
        v.textRc[i] = (message.*access.get)(v.text[i]);
        ++i;
    }
    v.connectionRc = message.GetConnectionType(v.connection);
    v.stateRc = message.GetTunnelState(v.state);
    v.modeRc = message.GetOperatingMode(v.mode);
    v.determineProxyRc = message.GetDetermineProxy(v.determineProxy);
    v.proxyTypeRc = message.GetProxyType(v.proxyType);
    v.smartcardRc = message.GetUsingSmartcard(v.smartcard);
    i = 0;
    for (const RecordAccess& access : RECORDS) {
        v.hasRecord[i] = (message.*access.has)();
        // Declared inside the loop so that each record starts from a fresh object and carries
        // nothing over from the row before.
        CCertificateInfoTlv info;
        v.recordRc[i] = (message.*access.get)(info);
        if (v.recordRc[i] == 0) {
            readCertificateInfo(info);
            (void)info.Serialize(v.record[i]);
        }
        ++i;
    }
    return v;
}

// Writes what was read; false when a value cannot be written (too long for one attribute).
bool writeAll(const CDnldrArgsTlv& read, const Values& v, CDnldrArgsTlv& out)
{
    size_t i = 0;
    for (const TextAccess& access : TEXTS) {
        // The setter runs only for a text that was read, so an attribute that gave no value stays
        // unset in the new message.
        if (v.textRc[i] == 0 && (out.*access.set)(v.text[i]) != 0) return false;
        ++i;
    }
    if (v.connectionRc == 0 && out.SetConnectionType(v.connection) != 0) return false;
    if (v.stateRc == 0 && out.SetTunnelState(v.state) != 0) return false;
    if (v.modeRc == 0 && out.SetOperatingMode(v.mode) != 0) return false;
    if (v.determineProxyRc == 0 && out.SetDetermineProxy(v.determineProxy) != 0) return false;
    if (v.proxyTypeRc == 0 && out.SetProxyType(v.proxyType) != 0) return false;
    if (v.smartcardRc == 0 && out.SetUsingSmartcard(v.smartcard) != 0) return false;
    i = 0;
    for (const RecordAccess& access : RECORDS) {
        // The index advances here, not at the end of the loop, because the continue below would
        // skip a later increment and shift the following records.
        const size_t at = i++;
        if (v.recordRc[at] != 0 || v.record[at].empty()) continue;
        // Values holds only a record's bytes, so the record itself is fetched from the first
        // message again. That message must therefore outlive this call.
        CCertificateInfoTlv info;
        // The same getter already succeeded on this unchanged message in readAll, so a failure now
        // is a defect and not bad input.
        if ((read.*access.get)(info) != 0) __builtin_trap();
        if ((out.*access.set)(info) != 0) return false;
    }
    return true;
}

// Works in one direction: whatever the first message gave must come back, but a value that only
// the second one gives is not examined.
void checkSame(const Values& first, const Values& again)
{
    for (size_t i = 0; i < TEXT_COUNT; ++i) {
        if (first.textRc[i] != 0) continue;
        const std::string& value = first.text[i];
        // A text may return whole or cut at its first NUL. For the five bytes "ab\0cd" both those
        // five bytes and "ab" pass, while "a" or an error status traps. Without a NUL the two
        // forms are equal.
        if (again.textRc[i] != 0 || (again.text[i] != value && again.text[i] != std::string(value.c_str()))) {
            __builtin_trap();
        }
    }
    // Numbers, flags and enumerators have no shortened form, so they must match exactly.
    if ((first.connectionRc == 0 && (again.connectionRc != 0 || again.connection != first.connection)) ||
        (first.stateRc == 0 && (again.stateRc != 0 || again.state != first.state)) ||
        (first.modeRc == 0 && (again.modeRc != 0 || again.mode != first.mode)) ||
        (first.determineProxyRc == 0 &&
         (again.determineProxyRc != 0 || again.determineProxy != first.determineProxy)) ||
        (first.proxyTypeRc == 0 && (again.proxyTypeRc != 0 || again.proxyType != first.proxyType)) ||
        (first.smartcardRc == 0 && (again.smartcardRc != 0 || again.smartcard != first.smartcard))) {
        __builtin_trap();
    }
    for (size_t i = 0; i < RECORD_COUNT; ++i) {
        if (first.recordRc[i] != 0 || first.record[i].empty()) continue;
        if (again.recordRc[i] != 0 || again.record[i] != first.record[i]) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Checked before the size is narrowed to unsigned int for the message builder.
    if (size > CIpcMessage::MAX_READ_PAYLOAD_LENGTH) return 0;
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(size), IPC_MESSAGE_ID_DOWNLOADER_ARGS,
                                     IPC_MESSAGE_TYPE_DOWNLOADER, CIpcResponseInfo(), false) != 0) {
        return 0;
    }
    CIpcMessagePtr message(raw);
    // An empty input may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (size > 0) std::memcpy(message->getPayload(), data, size);

    long rc = 0;
    CDnldrArgsTlv read(rc, *message, nullptr);
    // Input that does not parse is ordinary here and ends the run quietly. The later constructor
    // checks trap instead, because they handle messages this code made itself.
    if (rc != 0) return 0;
    const Values first = readAll(read);

    CDnldrArgsTlv written(rc, nullptr);
    if (rc != 0) __builtin_trap();
    // A setter may refuse a value for its length, so a refusal ends the run without a trap.
    if (!writeAll(read, first, written)) return 0;
    CIpcMessage* serialised = nullptr;
    if (written.getIpcMessage(serialised) != 0) return 0;  // the whole message is too long
    CIpcMessagePtr wire(serialised);
    // Parses the serialised message rather than asking the written object, so that the comparison
    // covers both serialising and parsing.
    CDnldrArgsTlv reread(rc, *wire, nullptr);
    if (rc != 0) __builtin_trap();
    checkSame(first, readAll(reread));
    return 0;
}
