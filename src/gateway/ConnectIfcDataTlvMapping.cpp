// The attempt record on the agent link: ConnectIfcData to the connect-interface message
// and back. Both run on the agent link's copy of the record, never on the connection
// manager's own: populateTlvFromData on the connect thread inside the request, and
// populateDataFromTlv on the IPC thread when the agent's answer arrives, while the connect
// thread waits; the agent link holds its lock around each.
//
// Everything read from the agent is bounded by what the message actually carries: the
// credential count against the name and value attributes present, the reply body and the
// proxy credentials by their own attribute lengths.
#include "gateway/ConnectIfcData.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/ProxyIfc.h"
#include "ipc/TlvStatus.h"

#include <cstring>
#include <list>
#include <string.h>

namespace {

// Capacity of the buffer a protected proxy credential is read into.
constexpr uint32_t TLVMAP_PROXY_CIPHER_CAPACITY = 512;

// A text that held a secret: wiped when it goes out of scope.
class WipedText
{
public:
    WipedText() = default;
    // Every early return inside the TLVMAP macros also runs this destructor, so a failed write or
    // read wipes the text just as a completed one does.
    ~WipedText() { SecureString<std::string>::Reset(m_text); }
    // Copying is barred so that the secret keeps a single owner; an instance is used in the scope
    // that declares it and handed on only through get().
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    // Returns a reference on purpose: getters fill the wrapped string in place, and the string
    // they fill is the one the destructor wipes. A copy taken from it falls outside that
    // protection.
    std::string& get() { return m_text; }

private:
    std::string m_text;
};

}  // namespace

// One write of populateTlvFromData: a failure is logged with the message operation's name
// and returned at once.
#define TLVMAP_WRITE(expr, callee)                                     \
    do {                                                               \
        const long writeRc = (expr);                                   \
        if (writeRc != 0) {                                            \
            CAPPLOG_RETURN_CODE('E', (callee), writeRc);               \
            return writeRc;                                            \
        }                                                              \
    } while (false)

// One read of populateDataFromTlv: an absent attribute leaves the field at its reset value;
// any other failure is logged and returned.
#define TLVMAP_READ(expr, callee)                                      \
    do {                                                               \
        const long readRc = (expr);                                    \
        if (readRc != 0 && readRc != TLV_ERROR_NO_ATTRIBUTE) {         \
            CAPPLOG_RETURN_CODE('E', (callee), readRc);                \
            return readRc;                                             \
        }                                                              \
    } while (false)

// Writes the record attribute by attribute and returns the first nonzero code, so after a failure
// the message holds only what was written up to that point. It also changes the record:
// m_pPVHEvent is cleared on the way, which is why it must run on a copy whose posture event is
// still held elsewhere.
long ConnectIfcData::populateTlvFromData(CConnectIfcDataTLV& tlv)
{
    TLVMAP_WRITE(tlv.SetConnectMessageResult(m_connectMessageResult), "CConnectIfcDataTLV::SetConnectMessageResult");
    TLVMAP_WRITE(tlv.SetPID(m_pid), "CConnectIfcDataTLV::SetPID");
    TLVMAP_WRITE(tlv.SetLastConnectError(m_lastError), "CConnectIfcDataTLV::SetLastConnectError");
    TLVMAP_WRITE(tlv.SetConfigCookie(m_configCookie), "CConnectIfcDataTLV::SetConfigCookie");
    TLVMAP_WRITE(tlv.SetAuthCookie(m_authCookie), "CConnectIfcDataTLV::SetAuthCookie");
    TLVMAP_WRITE(tlv.SetResponseString(m_responseString), "CConnectIfcDataTLV::SetResponseString");
    TLVMAP_WRITE(tlv.SetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::SetCertMatchPattern");
    TLVMAP_WRITE(tlv.SetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::SetEnrollmentCAHref");
    // The enumerations travel as 16-bit numbers; populateDataFromTlv casts them back to the same
    // types, so both ends must agree on the numeric values.
    TLVMAP_WRITE(tlv.SetResponseType(static_cast<uint16_t>(m_responseType)), "CConnectIfcDataTLV::SetResponseType");
    TLVMAP_WRITE(tlv.SetOpCode(static_cast<uint16_t>(m_opcode)), "CConnectIfcDataTLV::SetOpCode");
    TLVMAP_WRITE(tlv.SetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::SetServerCertThumbprint");
    TLVMAP_WRITE(tlv.SetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::SetClientCertThumbprint");
    // The certificate object itself is not sent. The message carries its thumbprint and, when an
    // object is set, the store type. This attribute goes one way: populateDataFromTlv has no read
    // for it.
    if (m_pClientAuthCert != nullptr) {
        TLVMAP_WRITE(tlv.SetClientCertStoreType(m_pClientAuthCert->GetStoreType()),
                     "CConnectIfcDataTLV::SetClientCertStoreType");
    }

    TLVMAP_WRITE(tlv.SetClientAuthCertNeeded(m_clientAuthCertNeeded), "CConnectIfcDataTLV::SetClientAuthCertNeeded");
    // Both URLs go out as full text with the HTTPS protocol and are parsed again on the way back
    // by assigning the text to the URL fields.
    TLVMAP_WRITE(tlv.SetPeerUrl(m_url.getURL(URL::PROTOCOL_HTTPS)), "CConnectIfcDataTLV::SetPeerUrl");
    TLVMAP_WRITE(tlv.SetOrigPeerUrl(m_origURL.getURL(URL::PROTOCOL_HTTPS)), "CConnectIfcDataTLV::SetOrigPeerUrl");
    // An address that is not set is written as an empty text rather than left out. The reading
    // side matches this: it skips setIPAddress for an empty text, so "no address" survives the
    // round trip without being parsed as an address.
    TLVMAP_WRITE(tlv.SetPeerPrimaryIPAddress(hasPrimaryHostAddr() ? m_primaryHostAddr.getIPAddrStr() : ""),
                 "CConnectIfcDataTLV::SetPeerPrimaryIPAddress");
    TLVMAP_WRITE(tlv.SetPeerSecondaryIPAddress(hasSecondaryHostAddr() ? m_secondaryHostAddr.getIPAddrStr() : ""),
                 "CConnectIfcDataTLV::SetPeerSecondaryIPAddress");
    TLVMAP_WRITE(tlv.SetUsePeerPrimaryIPAddress(m_usePeerPrimaryIPAddress),
                 "CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress");
    TLVMAP_WRITE(tlv.SetVpnTunnelScope(m_vpnTunnelScope), "CConnectIfcDataTLV::SetVpnTunnelScope");
    TLVMAP_WRITE(tlv.SetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::SetProxyString");
    TLVMAP_WRITE(tlv.SetGroupURLCookie(m_groupURLCookie), "CConnectIfcDataTLV::SetGroupURLCookie");

    // Names and values form two separate attribute lists, tied together only by position: the n-th
    // name belongs to the n-th value. Each pass must therefore add exactly one of both, in the
    // same order, because the reader fetches them by a common index.
    for (const auto& [name, value] : m_credentials) {
        TLVMAP_WRITE(tlv.AddCredentialsName(name), "CConnectIfcDataTLV::AddCredentialsName");
        // The attribute layer takes a plain string: the copy is wiped once it is protected.
        WipedText plainValue;
        // The length is passed along with the pointer so that a value containing a zero byte is
        // copied whole instead of being cut at that byte.
        plainValue.get().assign(value.c_str(), value.length());
        TLVMAP_WRITE(tlv.AddCredentialsValue(plainValue.get()), "CConnectIfcDataTLV::AddCredentialsValue");
    }
    // The count attribute is 16 bits wide. Without this test 65,537 credentials would be cast to a
    // count of 1, and the reader would take one pair and ignore the rest.
    if (m_credentials.size() > 0xFFFF) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    TLVMAP_WRITE(tlv.SetCredentialsCount(static_cast<uint16_t>(m_credentials.size())),
                 "CConnectIfcDataTLV::SetCredentialsCount");

    TLVMAP_WRITE(tlv.SetContentType(static_cast<uint16_t>(m_contentType)), "CConnectIfcDataTLV::SetContentType");
    // Without a body no attribute is written at all, and the reader then sees
    // TLV_ERROR_NO_ATTRIBUTE and keeps its own blob as reset() left it.
    if (hasResponseBlob()) {
        // The length parameter is 16 bits, so the largest body that fits is 65,535 bytes. One of
        // 65,536 bytes would be cast to length 0; it is refused instead of being sent shortened.
        if (m_responseBlob.size() > 0xFFFF) {
            CAPPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::SetDataBlobBuffer", TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
            return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        }
        TLVMAP_WRITE(tlv.SetDataBlobBuffer(static_cast<uint16_t>(m_responseBlob.size()), m_responseBlob.data()),
                     "CConnectIfcDataTLV::SetDataBlobBuffer");
    }
    TLVMAP_WRITE(tlv.SetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::SetDestFilePath");
    TLVMAP_WRITE(tlv.SetPVHToken(m_pvhToken), "CConnectIfcDataTLV::SetPVHToken");
    TLVMAP_WRITE(tlv.SetPVHTicket(m_pvhTicket), "CConnectIfcDataTLV::SetPVHTicket");
    TLVMAP_WRITE(tlv.SetPVHStubUrl(m_pvhStubUrl), "CConnectIfcDataTLV::SetPVHStubUrl");
    TLVMAP_WRITE(tlv.SetPVHStartUrl(m_pvhStartUrl), "CConnectIfcDataTLV::SetPVHStartUrl");
    TLVMAP_WRITE(tlv.SetPVHTokenVerified(m_pvhTokenVerified), "CConnectIfcDataTLV::SetPVHTokenVerified");
    TLVMAP_WRITE(tlv.SetProcessedPVHData(m_processedPVHData), "CConnectIfcDataTLV::SetProcessedPVHData");
    TLVMAP_WRITE(tlv.SetPVHEventFired(m_pvhEventFired), "CConnectIfcDataTLV::SetPVHEventFired");
    TLVMAP_WRITE(tlv.SetVerifyPVHTokenOnly(m_verifyPVHTokenOnly), "CConnectIfcDataTLV::SetVerifyPVHTokenOnly");
    // The posture event stays with the record this copy was made from.
    m_pPVHEvent = nullptr;

    // With no proxy object none of the proxy attributes are written. The reader takes the missing
    // host as the sign that there is no proxy to rebuild.
    if (m_pProxy) {
        ProxyIfc& proxy = *m_pProxy;
        TLVMAP_WRITE(tlv.SetProxyHost(proxy.m_host), "CConnectIfcDataTLV::SetProxyHost");
        TLVMAP_WRITE(tlv.SetProxyPort(proxy.m_port), "CConnectIfcDataTLV::SetProxyPort");
        TLVMAP_WRITE(tlv.SetProxyRealm(proxy.m_realm), "CConnectIfcDataTLV::SetProxyRealm");
        TLVMAP_WRITE(tlv.SetProxyMessage(proxy.m_message), "CConnectIfcDataTLV::SetProxyMessage");
        TLVMAP_WRITE(tlv.SetProxyType(static_cast<uint16_t>(proxy.m_proxyType)), "CConnectIfcDataTLV::SetProxyType");
        // Only the cipher form the proxy keeps goes out, and only for a credential that is
        // set; the clear text is looked at for that test alone and wipes itself.
        if (proxy.getProxyUser().length() != 0) {
            // The cipher is binary and may contain zero bytes, so its length comes from the proxy
            // and is never measured on the data. The password and authority below follow the same
            // pattern.
            const unsigned char* cipher = proxy.getEncryptedProxyUser();
            TLVMAP_WRITE(tlv.SetProxyEnPrincipal(static_cast<uint16_t>(proxy.getEncryptedProxyUserLength()), cipher),
                         "CConnectIfcDataTLV::SetProxyEnPrincipal");
        }
        if (proxy.getProxyPswd().length() != 0) {
            const unsigned char* cipher = proxy.getEncryptedProxyPswd();
            TLVMAP_WRITE(tlv.SetProxyEnPassword(static_cast<uint16_t>(proxy.getEncryptedProxyPswdLength()), cipher),
                         "CConnectIfcDataTLV::SetProxyEnPassword");
        }
        if (proxy.getProxyAuthority().length() != 0) {
            const unsigned char* cipher = proxy.getEncryptedProxyAuthority();
            TLVMAP_WRITE(
                tlv.SetProxyEnAuthority(static_cast<uint16_t>(proxy.getEncryptedProxyAuthorityLength()), cipher),
                "CConnectIfcDataTLV::SetProxyEnAuthority");
        }
    }

    TLVMAP_WRITE(tlv.SetProtocolType(m_protocolType), "CConnectIfcDataTLV::SetProtocolType");
    TLVMAP_WRITE(tlv.SetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::SetProtocolVersion");
    // This enumeration uses a 32-bit attribute, unlike the 16-bit ones above; the reader fetches
    // it into a uint32_t to match.
    TLVMAP_WRITE(tlv.SetIKEAuthMethod(static_cast<uint32_t>(m_ikeAuthMethod)), "CConnectIfcDataTLV::SetIKEAuthMethod");
    TLVMAP_WRITE(tlv.SetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::SetIKEIdentity");
    TLVMAP_WRITE(tlv.SetAggAuthRequest(m_aggAuthRequest), "CConnectIfcDataTLV::SetAggAuthRequest");
    TLVMAP_WRITE(tlv.SetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::SetAggAuthFlag");
    TLVMAP_WRITE(tlv.SetIsSBL(m_isSBL), "CConnectIfcDataTLV::SetIsSBL");
    // One call writes both public keys, while the reader fetches them with two separate getters,
    // GetStrapPubKey and GetStrapDHPubKey.
    TLVMAP_WRITE(tlv.SetStrapPubKey(m_strapPubKey, m_strapDHPubKey), "CConnectIfcDataTLV::SetStrapPubKey");
    TLVMAP_WRITE(tlv.SetSGFriendlyHostName(m_sgFriendlyHostName), "CConnectIfcDataTLV::SetSGFriendlyHostName");
    return 0;
}

namespace {

// Reads one protected proxy credential into a text that wipes itself; absent: empty, 0.
long readProxyCredential(const CConnectIfcDataTLV& tlv,
                         long (CConnectIfcDataTLV::*getter)(uint32_t&, unsigned char*) const,
                         ProxyIfc::UnprotectedCredential& plain, bool& present)
{
    // Tells the caller which step failed. With a nonzero result, false means the attribute could
    // not be fetched, and true means it was fetched but could not be unprotected, a failure
    // already logged here.
    present = false;
    unsigned char cipher[TLVMAP_PROXY_CIPHER_CAPACITY] = {};
    // Works in both directions: going in it is the room in the buffer, 512 bytes, and coming out
    // it is the number of cipher bytes, which is what the unprotect call must be given.
    uint32_t length = sizeof cipher;
    long rc = (tlv.*getter)(length, cipher);
    if (rc == 0) {
        present = true;
        rc = ProxyIfc::getUnencryptedProxyString(length, cipher, plain);
        if (rc != 0) CAPPLOG_RETURN_CODE('E', "ConnectIfcData::getUnencryptedProxyString", rc);
    }
    // Reached on success and on failure alike, because the function has no earlier return.
    // explicit_bzero is used because a plain memset on a buffer that is about to go out of scope
    // may be optimized away.
    explicit_bzero(cipher, sizeof cipher);
    return rc;
}

// Fields that reset() leaves alone keep their copied value when the agent does not send them.
long readKept(const CConnectIfcDataTLV& tlv, long (CConnectIfcDataTLV::*getter)(std::string&) const,
              std::string& field)
{
    // The getter fills a local text, so whatever it does to its argument on a failure or an absent
    // attribute cannot reach the field. The code is passed on unchanged, and TLVMAP_READ at the
    // call decides whether it counts as an error.
    std::string value;
    const long rc = (tlv.*getter)(value);
    if (rc == 0) field.swap(value);
    return rc;
}

}  // namespace

// Fills the record in place and stops at the first real error. Because the old content is reset
// before anything is read, an error return leaves a mixture: agent values up to the failing
// attribute, reset or kept values after it. Such a record is not a usable answer.
long ConnectIfcData::populateDataFromTlv(CConnectIfcDataTLV& tlv)
{
    // Must come first. The reads below treat an absent attribute as "leave the field alone", so
    // without the reset a value from the previous state of the record would pass for part of this
    // answer.
    reset();

    {
        // The getter needs an exact 64-bit variable, so the value goes through a local. Seeding it
        // with the current field makes the assignment back harmless when the attribute is absent.
        int64_t result = m_connectMessageResult;
        TLVMAP_READ(tlv.GetConnectMessageResult(result), "CConnectIfcDataTLV::GetConnectMessageResult");
        m_connectMessageResult = result;
    }
    {
        int32_t pid = m_pid;
        TLVMAP_READ(tlv.GetPID(pid), "CConnectIfcDataTLV::GetPID");
        m_pid = pid;
    }
    TLVMAP_READ(tlv.GetLastConnectError(m_lastError), "CConnectIfcDataTLV::GetLastConnectError");
    TLVMAP_READ(tlv.GetConfigCookie(m_configCookie), "CConnectIfcDataTLV::GetConfigCookie");
    // reset() wiped both secrets; the reader writes into the emptied fields.
    TLVMAP_READ(tlv.GetAuthCookie(m_authCookie), "CConnectIfcDataTLV::GetAuthCookie");
    TLVMAP_READ(tlv.GetResponseString(m_responseString), "CConnectIfcDataTLV::GetResponseString");
    TLVMAP_READ(tlv.GetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::GetCertMatchPattern");
    TLVMAP_READ(tlv.GetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::GetEnrollmentCAHref");
    {
        uint16_t value = static_cast<uint16_t>(m_responseType);
        TLVMAP_READ(tlv.GetResponseType(value), "CConnectIfcDataTLV::GetResponseType");
        m_responseType = static_cast<ResponseType>(value);
        // The shared variable must be loaded again before the second read. If the response type
        // arrived as 3 and the operation code were absent, the operation would otherwise become 3
        // as well.
        value = static_cast<uint16_t>(m_opcode);
        TLVMAP_READ(tlv.GetOpCode(value), "CConnectIfcDataTLV::GetOpCode");
        m_opcode = static_cast<Operation>(value);
    }
    // An answer without thumbprints keeps the ones the record already had, since reset() does not
    // clear them; the same helper serves the IKE identity and the aggregate authentication flag
    // further down.
    TLVMAP_READ(readKept(tlv, &CConnectIfcDataTLV::GetServerCertThumbprint, m_serverCertThumbprint), "CConnectIfcDataTLV::GetServerCertThumbprint");
    TLVMAP_READ(readKept(tlv, &CConnectIfcDataTLV::GetClientCertThumbprint, m_clientCertThumbprint), "CConnectIfcDataTLV::GetClientCertThumbprint");
    TLVMAP_READ(tlv.GetClientAuthCertNeeded(m_clientAuthCertNeeded), "CConnectIfcDataTLV::GetClientAuthCertNeeded");
    {
        std::string url;
        TLVMAP_READ(tlv.GetPeerUrl(url), "CConnectIfcDataTLV::GetPeerUrl");
        // Unlike most fields, the URL is assigned even when the attribute is absent; it is then
        // set from an empty text.
        m_url = url;
        // Emptied so that an absent original URL does not silently take over the peer URL just
        // read.
        url.clear();
        TLVMAP_READ(tlv.GetOrigPeerUrl(url), "CConnectIfcDataTLV::GetOrigPeerUrl");
        m_origURL = url;
    }
    {
        std::string address;
        TLVMAP_READ(tlv.GetPeerPrimaryIPAddress(address), "CConnectIfcDataTLV::GetPeerPrimaryIPAddress");
        if (!address.empty()) {
            // Text that does not parse as an address ends the whole read with the parser's code;
            // the attributes after it are not looked at.
            const long rc = m_primaryHostAddr.setIPAddress(address.c_str());
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F('E', "CIPAddr::setIPAddress", rc, "invalid primary IP address %s",
                                      address.c_str());
                return rc;
            }
        }
        // Without this, an answer holding only a primary address would give the secondary the same
        // one.
        address.clear();
        TLVMAP_READ(tlv.GetPeerSecondaryIPAddress(address), "CConnectIfcDataTLV::GetPeerSecondaryIPAddress");
        if (!address.empty()) {
            const long rc = m_secondaryHostAddr.setIPAddress(address.c_str());
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F('E', "CIPAddr::setIPAddress", rc, "invalid secondary IP address %s",
                                      address.c_str());
                return rc;
            }
        }
    }
    TLVMAP_READ(tlv.GetUsePeerPrimaryIPAddress(m_usePeerPrimaryIPAddress),
                "CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress");
    {
        VPN_TUNNEL_SCOPE scope = m_vpnTunnelScope;
        // The code is kept in a variable because TLVMAP_READ lets an absent attribute pass, and
        // the line after it still has to tell "absent" from "read". The protocol fields below use
        // the same form.
        const long rc = tlv.GetVpnTunnelScope(scope);
        TLVMAP_READ(rc, "CConnectIfcDataTLV::GetVpnTunnelScope");
        if (rc == 0) m_vpnTunnelScope = scope;
    }
    TLVMAP_READ(tlv.GetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::GetProxyString");
    TLVMAP_READ(tlv.GetGroupURLCookie(m_groupURLCookie), "CConnectIfcDataTLV::GetGroupURLCookie");

    {
        // Stays 0 when the attribute is absent; the check then passes, the loop does not run, and
        // no credentials are added even if names or values are present.
        uint16_t count = 0;
        TLVMAP_READ(tlv.GetCredentialsCount(count), "CConnectIfcDataTLV::GetCredentialsCount");
        // The count is the agent's claim; the pairs must be there to back it.
        if (count > tlv.GetCredentialsNameCount() || count > tlv.GetCredentialsValueCount()) {
            // A count of 3 with 3 names but only 2 values is refused before anything is added, so
            // no name can end up with a missing value. A count below the number present is
            // accepted, and the surplus pairs are ignored.
            CAPPLOG_RETURN_CODE_F('E', "CConnectIfcDataTLV::GetCredentialsCount", TLV_ERROR_UNEXPECTED,
                                  "credential count %u, %u names and %u values present",
                                  static_cast<unsigned int>(count), tlv.GetCredentialsNameCount(),
                                  tlv.GetCredentialsValueCount());
            return TLV_ERROR_UNEXPECTED;
        }
        for (unsigned int n = 0; n < count; ++n) {
            std::string name;
            // Declared inside the loop so that each plain value is wiped before the next one is
            // read, and also when one of the reads returns early.
            WipedText value;
            TLVMAP_READ(tlv.GetCredentialsName(name, n), "CConnectIfcDataTLV::GetCredentialsName");
            TLVMAP_READ(tlv.GetCredentialsValue(value.get(), n), "CConnectIfcDataTLV::GetCredentialsValue");
            addCredential(name, SecureString<std::string>(value.get().c_str(), value.get().length()));
        }
    }
    {
        uint16_t value = static_cast<uint16_t>(m_contentType);
        TLVMAP_READ(tlv.GetContentType(value), "CConnectIfcDataTLV::GetContentType");
        m_contentType = static_cast<ContentType>(value);
    }
    {
        // Asked with no buffer, a present blob answers with its length.
        uint32_t length = 0;
        // The first call only measures. TLV_ERROR_INSUFFICIENT_BUFFER is the expected answer for a
        // present body and leads to the second call; any other code skips it and is judged by the
        // test after this block.
        long rc = tlv.GetDataBlobBuffer(length, nullptr);
        if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
            ResponseBlob blob(length);
            rc = tlv.GetDataBlobBuffer(length, blob.data());
            if (rc == 0) {
                // The second call reports the length again, and the blob is cut to it so that no
                // unused tail counts as body.
                blob.resize(length);
                // The record takes the blob only once it has been read completely; after a failed
                // second call m_responseBlob is still as reset() left it.
                m_responseBlob.swap(blob);
            }
        }
        // Judges both calls, since rc holds whichever came last. An insufficient buffer reported
        // by the second call, with the measured size already supplied, is therefore an error.
        if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::GetDataBlobBuffer", rc);
            return rc;
        }
    }
    TLVMAP_READ(tlv.GetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::GetDestFilePath");
    TLVMAP_READ(tlv.GetPVHToken(m_pvhToken), "CConnectIfcDataTLV::GetPVHToken");
    TLVMAP_READ(tlv.GetPVHTicket(m_pvhTicket), "CConnectIfcDataTLV::GetPVHTicket");
    TLVMAP_READ(tlv.GetPVHStubUrl(m_pvhStubUrl), "CConnectIfcDataTLV::GetPVHStubUrl");
    TLVMAP_READ(tlv.GetPVHStartUrl(m_pvhStartUrl), "CConnectIfcDataTLV::GetPVHStartUrl");
    {
        // Four flags pass through one 32-bit variable, loaded from its own field before each read.
        // An absent attribute then writes the field's own value back instead of the flag read just
        // before it.
        int32_t value = m_pvhTokenVerified;
        TLVMAP_READ(tlv.GetPVHTokenVerified(value), "CConnectIfcDataTLV::GetPVHTokenVerified");
        m_pvhTokenVerified = value;
        value = m_processedPVHData;
        TLVMAP_READ(tlv.GetProcessedPVHData(value), "CConnectIfcDataTLV::GetProcessedPVHData");
        m_processedPVHData = value;
        value = m_pvhEventFired;
        TLVMAP_READ(tlv.GetPVHEventFired(value), "CConnectIfcDataTLV::GetPVHEventFired");
        m_pvhEventFired = value;
        value = m_verifyPVHTokenOnly;
        TLVMAP_READ(tlv.GetVerifyPVHTokenOnly(value), "CConnectIfcDataTLV::GetVerifyPVHTokenOnly");
        m_verifyPVHTokenOnly = value;
    }
    {
        ConnectProtocolType type = m_protocolType;
        long rc = tlv.GetProtocolType(type);
        TLVMAP_READ(rc, "CConnectIfcDataTLV::GetProtocolType");
        if (rc == 0) m_protocolType = type;
        ProtocolVersion version = m_protocolVersion;
        rc = tlv.GetProtocolVersion(version);
        TLVMAP_READ(rc, "CConnectIfcDataTLV::GetProtocolVersion");
        if (rc == 0) m_protocolVersion = version;
        // Starts at 0 rather than at the current method, so the rc test two steps below is
        // essential: without it an absent attribute would overwrite m_ikeAuthMethod with 0.
        uint32_t method = 0;
        rc = tlv.GetIKEAuthMethod(method);
        TLVMAP_READ(rc, "CConnectIfcDataTLV::GetIKEAuthMethod");
        if (rc == 0) m_ikeAuthMethod = static_cast<USER_AUTH_METHOD>(method);
    }
    TLVMAP_READ(readKept(tlv, &CConnectIfcDataTLV::GetIKEIdentity, m_ikeIdentity), "CConnectIfcDataTLV::GetIKEIdentity");
    {
        // The saved request may carry a password: the old one is wiped first.
        WipedText request;
        const long rc = tlv.GetAggAuthRequest(request.get());
        TLVMAP_READ(rc, "CConnectIfcDataTLV::GetAggAuthRequest");
        // Called only for a request that really arrived; otherwise the record keeps the one it
        // has, rather than having it replaced by an empty text.
        if (rc == 0) setAggAuthRequest(request.get());
    }
    TLVMAP_READ(readKept(tlv, &CConnectIfcDataTLV::GetAggAuthFlag, m_aggAuthFlag), "CConnectIfcDataTLV::GetAggAuthFlag");
    TLVMAP_READ(tlv.GetIsSBL(m_isSBL), "CConnectIfcDataTLV::GetIsSBL");

    {
        std::string host;
        TLVMAP_READ(tlv.GetProxyHost(host), "CConnectIfcDataTLV::GetProxyHost");
        // The host decides whether a proxy exists. Without one, the port, realm, type and
        // credentials are not read, and m_pProxy stays as reset() left it.
        if (!host.empty()) {
            // Built on the side and moved into the record at the very end. Any error return in
            // between destroys the unfinished object, so the record never holds a proxy with half
            // its credentials.
            auto proxy = std::make_unique<ProxyIfc>(PROXY_TYPE_BASIC, false);
            std::string text;
            TLVMAP_READ(tlv.GetProxyPort(text), "CConnectIfcDataTLV::GetProxyPort");
            proxy->m_host = host;
            proxy->m_port = text;
            TLVMAP_READ(tlv.GetProxyRealm(proxy->m_realm), "CConnectIfcDataTLV::GetProxyRealm");
            // The variable has just carried the port; left as it was, an absent message would turn
            // a port such as 8080 into the proxy's message text.
            text.clear();
            TLVMAP_READ(tlv.GetProxyMessage(text), "CConnectIfcDataTLV::GetProxyMessage");
            proxy->setProxyMessage(text);
            // Seeded from the new proxy, so an absent type attribute leaves the type it was
            // constructed with.
            uint16_t type = static_cast<uint16_t>(proxy->m_proxyType);
            TLVMAP_READ(tlv.GetProxyType(type), "CConnectIfcDataTLV::GetProxyType");
            proxy->m_proxyType = static_cast<ProxyType>(type);

            // One row for each protected credential: where to fetch it, where to store it, and the
            // name to log. The three share one loop, so the handling of absence, errors and wiping
            // cannot drift apart between them.
            struct Credential {
                long (CConnectIfcDataTLV::*getter)(uint32_t&, unsigned char*) const;
                long (ProxyIfc::*setter)(const std::string&);
                const char* callee;
            };
            const Credential credentials[] = {
                {&CConnectIfcDataTLV::GetProxyEnPrincipal, &ProxyIfc::setProxyUser,
                 "CConnectIfcDataTLV::GetProxyEnPrincipal"},
                {&CConnectIfcDataTLV::GetProxyEnPassword, &ProxyIfc::setProxyPswd,
                 "CConnectIfcDataTLV::GetProxyEnPassword"},
                {&CConnectIfcDataTLV::GetProxyEnAuthority, &ProxyIfc::setProxyAuthority,
                 "CConnectIfcDataTLV::GetProxyEnAuthority"},
            };
            for (const Credential& credential : credentials) {
                ProxyIfc::UnprotectedCredential plain;
                bool present = false;
                const long rc = readProxyCredential(tlv, credential.getter, plain, present);
                // Each credential is optional by itself: a proxy with a user but no authority
                // skips only the latter. This matches the writer, which leaves out credentials
                // that are empty.
                if (rc == TLV_ERROR_NO_ATTRIBUTE) continue;
                if (rc != 0) {
                    // Logs only a failed fetch; readProxyCredential has already logged a failed
                    // unprotect, and this test keeps that from appearing twice.
                    if (!present) CAPPLOG_RETURN_CODE('E', credential.callee, rc);
                    return rc;
                }
                // The setters take a plain std::string, so one more clear copy is needed for the
                // call. It is wiped at the end of each pass.
                WipedText clear;
                clear.get().assign(plain.c_str(), plain.length());
                (proxy.get()->*credential.setter)(clear.get());
            }
            m_pProxy = std::move(proxy);
        }
    }

    TLVMAP_READ(tlv.GetStrapPubKey(m_strapPubKey), "CConnectIfcDataTLV::GetStrapPubKey");
    TLVMAP_READ(tlv.GetStrapDHPubKey(m_strapDHPubKey), "CConnectIfcDataTLV::GetStrapDHPubKey");
    TLVMAP_READ(tlv.GetSGFriendlyHostName(m_sgFriendlyHostName), "CConnectIfcDataTLV::GetSGFriendlyHostName");
    // Success means that nothing failed, not that everything was sent: absent attributes are not
    // reported, and a caller that depends on one has to check the field.
    return 0;
}

#undef TLVMAP_WRITE
#undef TLVMAP_READ
