// User authentication message. See UserAuthenticationTlv.h.
#include "ipc/UserAuthenticationTlv.h"

#include "common/CAppLog.h"

namespace {
// Maps the status of an attribute add to the status the setters of this message return. The
// setters that add an attribute pass their result through here, either directly or by way of
// setString and setBytes, so callers can treat any nonzero value as a failure.
long userAuthStatus(long rc)
{
    // TLV_ERROR_NO_MORE_DATA counts as success after an add. Without this mapping USERAUTH_STEP
    // would take it for a failure and abandon a builder halfway. Other codes pass through
    // unchanged.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}
}  // namespace

// Every value of this message is a secret or sits beside one: without protection the
// object is refused.
#define USERAUTH_CHECK_CONSTRUCTION(result, factory)                                   \
    do {                                                                               \
        if ((result) != 0) {                                                           \
            CAPPLOG_RETURN_CODE('E', "CIPCTLV", (result));                             \
        } else if ((factory) == nullptr) {                                             \
            (result) = TLV_ERROR_BAD_PARAMETER;                                        \
        }                                                                              \
    } while (false)

// Starts a new message that carries a response cookie. A constructor has no return value, so the
// outcome is in result, and the caller must test it before using the object.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, IIpcResponseCB* responseCookie,
                                             IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, IPC_MESSAGE_ID_USER_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST, responseCookie, factory)
{
    // Runs after the base class is built, so a null factory still leaves a constructed object, but
    // with result set to TLV_ERROR_BAD_PARAMETER. If the base already failed, its own code is kept
    // and the factory is not examined.
    USERAUTH_CHECK_CONSTRUCTION(result, factory);
}

// Takes the routing of an earlier request in place of a cookie. The attributes are not filled in
// here; one of the Set...Response builders does that afterwards.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, const CIpcResponseInfo& request,
                                             IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, IPC_MESSAGE_ID_USER_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST, request, factory)
{
    USERAUTH_CHECK_CONSTRUCTION(result, factory);
}

// Wraps a received message. This body does not look at the authentication kind: each reader checks
// it through requireKind, so a message of another kind is refused at the first read and not here.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, const CIpcMessage& message,
                                             IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, message, factory)
{
    USERAUTH_CHECK_CONSTRUCTION(result, factory);
}

#undef USERAUTH_CHECK_CONSTRUCTION

// ---- kinds --------------------------------------------------------------------------

long UserAuthenticationTlv::setUserAuthType(uint16_t kind)
{
    return userAuthStatus(AddAttribute(TLVTYPE_USER_AUTH_TYPE, static_cast<unsigned short>(kind)));
}

// Reads the attribute that says which exchange the message belongs to. Failures are logged here, a
// missing attribute included, and kind keeps its former value then.
long UserAuthenticationTlv::getUserAuthType(uint16_t& kind) const
{
    // The value goes into a local first, so the caller's variable changes after a successful read
    // and not before.
    unsigned short read = 0;
    long rc = GetInfoByType(TLVTYPE_USER_AUTH_TYPE, read, 0);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetInfoByType", rc);
        return rc;
    }
    kind = read;
    return 0;
}

// Answers whether the message is of the given kind. A kind that cannot be read gives false, the
// same answer as a different kind; the log entry, which names the caller, is what tells the two
// apart.
bool UserAuthenticationTlv::isType(uint16_t kind, const char* caller) const
{
    uint16_t held = 0;
    long rc = getUserAuthType(held);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F('E', "UserAuthenticationTlv::getUserAuthType", rc, "%s", caller);
        return false;
    }
    return held == kind;
}

// Guard that the readers run before they touch any other attribute. It returns 0 for a match and
// otherwise logs the given text and returns the refusal code chosen by the caller.
long UserAuthenticationTlv::requireKind(uint16_t kind, const char* text, long refusal) const
{
    uint16_t held = 0;
    // An unreadable kind and a wrong kind end in the same refusal. The read error itself does not
    // reach the caller, but getUserAuthType has logged it.
    if (getUserAuthType(held) == 0 && held == kind) return 0;
    CAPPLOG_DEBUG('E', "%s", text);
    return refusal;
}

// First step of every builder: it empties the message and then writes the kind. Anything set on
// the object before a builder is called is therefore lost, and extra attributes have to be added
// after the builder returns.
long UserAuthenticationTlv::startMessage(uint16_t kind)
{
    // Clearing must come before the kind is written. In the other order the kind would be wiped
    // too, and requireKind would refuse the message on the receiving side.
    Clear();
    long rc = setUserAuthType(kind);
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "UserAuthenticationTlv::setUserAuthType", rc);
    return rc;
}

// ---- single attributes --------------------------------------------------------------

long UserAuthenticationTlv::setString(TLVTYPE type, const std::string& value)
{
    return userAuthStatus(addStringValue(type, value));
}

// Adds a binary value after checking its length. An empty vector is passed on like any other; a
// caller that wants it left out must test for that itself, as SetAuthCompleteRequest does.
long UserAuthenticationTlv::setBytes(TLVTYPE type, const std::vector<unsigned char>& value)
{
    // The limit is the largest length that fits in 16 bits: 65535 bytes are accepted, while 65536
    // bytes are refused before anything is added to the message.
    if (value.size() > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return userAuthStatus(addVectorValue(type, value));
}

// Stores a certificate record as one attribute whose value is the serialized record, so the fields
// inside it do not appear as attributes of the message itself.
long UserAuthenticationTlv::setRecord(TLVTYPE type, const CCertificateInfoTlv& info)
{
    std::vector<unsigned char> body;
    long rc = info.Serialize(body);
    if (rc != 0) return rc;
    // The limit applies to the whole serialized record, not to its single fields. Fields that
    // would each fit can together exceed 65535 bytes and make the record fail.
    if (body.size() > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return setBytes(type, body);
}

// Reverse of setRecord: fetches the attribute bytes and has the record parse them. If the
// attribute cannot be fetched, info is not touched, so a caller that reuses a record object may
// still see its old content.
long UserAuthenticationTlv::getRecord(TLVTYPE type, CCertificateInfoTlv& info) const
{
    std::vector<unsigned char> body;
    long rc = getVectorValue(type, body, 0);
    if (rc != 0) {
        if (rc == TLV_ERROR_NO_ATTRIBUTE) CAPPLOG_RETURN_CODE('E', "CIPCTLV::getVectorValue", rc);
        return rc;
    }
    return info.Deserialize(body);
}

// Changes one field of a nested certificate record: reads the stored record, applies change to it
// and writes the result. This lets setCertThumbprint and setCertPKCS7 work on the same record
// while the fields already in it are carried along.
template <typename Change>
long UserAuthenticationTlv::updateRecord(TLVTYPE type, Change change)
{
    CCertificateInfoTlv record;
    std::vector<unsigned char> body;
    long rc = getVectorValue(type, body, 0);
    if (rc == 0) {
        rc = record.Deserialize(body);
    } else if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        // A record that does not exist yet is no error: the change is then applied to an empty
        // one, so the first field set also creates the record.
        rc = 0;
    }
    // Other read errors and a record that cannot be parsed stop here. Going on would write a
    // record holding just the new field in place of the content that could not be read.
    if (rc != 0) return rc;
    // The change works on the local copy, so if it fails nothing has been written to the message.
    rc = change(record);
    if (rc != 0) return rc;
    return setRecord(type, record);
}

long UserAuthenticationTlv::setAggAuthMessage(const std::string& xml)
{
    return setString(TLVTYPE_AGG_AUTH_MESSAGE, xml);
}

long UserAuthenticationTlv::getAggAuthMessage(std::string& xml) const
{
    return getStringValue(TLVTYPE_AGG_AUTH_MESSAGE, xml, 0);
}

long UserAuthenticationTlv::setCredentialsMessage(const std::string& message)
{
    return setString(TLVTYPE_CREDENTIALS_MESSAGE, message);
}

long UserAuthenticationTlv::getCredentialsMessage(std::string& message) const
{
    return getStringValue(TLVTYPE_CREDENTIALS_MESSAGE, message, 0);
}

long UserAuthenticationTlv::setCredentialsIdentity(const std::string& identity)
{
    return setString(TLVTYPE_CREDENTIALS_IDENTITY, identity);
}

long UserAuthenticationTlv::getCredentialsIdentity(std::string& identity) const
{
    return getStringValue(TLVTYPE_CREDENTIALS_IDENTITY, identity, 0);
}

long UserAuthenticationTlv::setCredentialsPassword(const std::string& password)
{
    return setString(TLVTYPE_CREDENTIALS_PASSWORD, password);
}

long UserAuthenticationTlv::getCredentialsPassword(std::string& password) const
{
    return getStringValue(TLVTYPE_CREDENTIALS_PASSWORD, password, 0);
}

long UserAuthenticationTlv::setCredentialsVerifyPassword(const std::string& password)
{
    return setString(TLVTYPE_CREDENTIALS_VERIFY_PASSWORD, password);
}

long UserAuthenticationTlv::getCredentialsVerifyPassword(std::string& password) const
{
    return getStringValue(TLVTYPE_CREDENTIALS_VERIFY_PASSWORD, password, 0);
}

long UserAuthenticationTlv::setAuthToken(const std::string& token)
{
    return setString(TLVTYPE_AUTH_TOKEN, token);
}

long UserAuthenticationTlv::getAuthToken(std::string& token) const
{
    return getStringValue(TLVTYPE_AUTH_TOKEN, token, 0);
}

long UserAuthenticationTlv::setAuthID(const std::string& id)
{
    return setString(TLVTYPE_AUTH_ID, id);
}

long UserAuthenticationTlv::getAuthID(std::string& id) const
{
    return getStringValue(TLVTYPE_AUTH_ID, id, 0);
}

long UserAuthenticationTlv::setProfileURI(const std::string& uri)
{
    return setString(TLVTYPE_PROFILE_URI, uri);
}

long UserAuthenticationTlv::getProfileURI(std::string& uri) const
{
    return getStringValue(TLVTYPE_PROFILE_URI, uri, 0);
}

long UserAuthenticationTlv::setProfileHash(const std::string& hash)
{
    return setString(TLVTYPE_PROFILE_HASH, hash);
}

long UserAuthenticationTlv::getProfileHash(std::string& hash) const
{
    return getStringValue(TLVTYPE_PROFILE_HASH, hash, 0);
}

long UserAuthenticationTlv::setPrimarySGIPAddress(const std::string& address)
{
    return setString(TLVTYPE_PRIMARY_SG_IP, address);
}

long UserAuthenticationTlv::getPrimarySGIPAddress(std::string& address) const
{
    return getStringValue(TLVTYPE_PRIMARY_SG_IP, address, 0);
}

long UserAuthenticationTlv::setSecondarySGIPAddress(const std::string& address)
{
    return setString(TLVTYPE_SECONDARY_SG_IP, address);
}

long UserAuthenticationTlv::getSecondarySGIPAddress(std::string& address) const
{
    return getStringValue(TLVTYPE_SECONDARY_SG_IP, address, 0);
}

long UserAuthenticationTlv::setCertServerAddress(const std::string& address)
{
    return setString(TLVTYPE_CERT_SERVER_ADDRESS, address);
}

long UserAuthenticationTlv::getCertServerAddress(std::string& address) const
{
    return getStringValue(TLVTYPE_CERT_SERVER_ADDRESS, address, 0);
}

long UserAuthenticationTlv::setBanner(const std::string& banner)
{
    return setString(TLVTYPE_BANNER, banner);
}

long UserAuthenticationTlv::getBanner(std::string& banner) const
{
    return getStringValue(TLVTYPE_BANNER, banner, 0);
}

long UserAuthenticationTlv::setHashData(const std::vector<unsigned char>& data)
{
    return setBytes(TLVTYPE_HASH_DATA, data);
}

long UserAuthenticationTlv::getHashData(std::vector<unsigned char>& data) const
{
    return getVectorValue(TLVTYPE_HASH_DATA, data, 0);
}

long UserAuthenticationTlv::setAuthData(const std::vector<unsigned char>& data)
{
    return setBytes(TLVTYPE_AUTH_DATA, data);
}

long UserAuthenticationTlv::getAuthData(std::vector<unsigned char>& data) const
{
    return getVectorValue(TLVTYPE_AUTH_DATA, data, 0);
}

long UserAuthenticationTlv::setCertDER(const std::vector<unsigned char>& der)
{
    return setBytes(TLVTYPE_CERT_DER, der);
}

long UserAuthenticationTlv::getCertDER(std::vector<unsigned char>& der) const
{
    return getVectorValue(TLVTYPE_CERT_DER, der, 0);
}

long UserAuthenticationTlv::setCertStoreType(uint32_t storeType)
{
    return userAuthStatus(addNumericValue(TLVTYPE_CERT_STORE_TYPE, storeType));
}

long UserAuthenticationTlv::getCertStoreType(uint32_t& storeType) const
{
    return getNumericValue(TLVTYPE_CERT_STORE_TYPE, storeType);
}

long UserAuthenticationTlv::setHashAlg(uint32_t hashAlg)
{
    return userAuthStatus(addNumericValue(TLVTYPE_HASH_ALG, hashAlg));
}

long UserAuthenticationTlv::getHashAlg(uint32_t& hashAlg) const
{
    return getNumericValue(TLVTYPE_HASH_ALG, hashAlg);
}

long UserAuthenticationTlv::setUserAcceptedBannerResult(unsigned char accepted)
{
    return userAuthStatus(addNumericValue(TLVTYPE_USER_ACCEPTED_BANNER, accepted));
}

long UserAuthenticationTlv::getUserAcceptedBannerResult(unsigned char& accepted) const
{
    return getNumericValue(TLVTYPE_USER_ACCEPTED_BANNER, accepted);
}

// The status is widened to 64 bits before it is added, because long has 32 bits on some platforms
// and 64 on others. The signed type keeps negative codes negative.
long UserAuthenticationTlv::setStatusCode(long status)
{
    return userAuthStatus(addNumericValue(TLVTYPE_STATUS_CODE, static_cast<int64_t>(status)));
}

// Reads the 64-bit form back and narrows it to long. The output is assigned on success alone, so
// callers that need a defined value after a failure must preset it.
long UserAuthenticationTlv::getStatusCode(long& status) const
{
    int64_t read = 0;
    long rc = getNumericValue(TLVTYPE_STATUS_CODE, read);
    if (rc == 0) status = static_cast<long>(read);
    return rc;
}

long UserAuthenticationTlv::setCertType(uint16_t certType)
{
    return userAuthStatus(AddAttribute(TLVTYPE_CERT_TYPE, static_cast<unsigned short>(certType)));
}

// An absent or unreadable type leaves certType as it was; GetCertThumbprintRequest therefore sets
// it to 0 beforehand.
long UserAuthenticationTlv::getCertType(uint16_t& certType) const
{
    unsigned short read = 0;
    long rc = GetInfoByType(TLVTYPE_CERT_TYPE, read, 0);
    if (rc == 0) certType = read;
    return rc;
}

long UserAuthenticationTlv::setCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord(TLVTYPE_CERTIFICATE_INFO, info);
}

// Does not clear info first, unlike getAggAuthCertificateInfo. When the attribute is missing, the
// record passed in keeps what it held, so pass a fresh one or check the status.
long UserAuthenticationTlv::getCertificateInfo(CCertificateInfoTlv& info) const
{
    return getRecord(TLVTYPE_CERTIFICATE_INFO, info);
}

long UserAuthenticationTlv::setAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord(TLVTYPE_AGG_AUTH_CERTIFICATE_INFO, info);
}

// Empties info before reading, so a missing attribute leaves an empty record and not the content
// of an earlier call.
long UserAuthenticationTlv::getAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    info.Clear();
    return getRecord(TLVTYPE_AGG_AUTH_CERTIFICATE_INFO, info);
}

// The thumbprint is a field of the nested certificate record and not an attribute of its own. It
// shares that record with the PKCS#7 data, which is why it goes through updateRecord.
long UserAuthenticationTlv::setCertThumbprint(const std::string& thumbprint)
{
    return updateRecord(TLVTYPE_CERTIFICATE_INFO,
                        [&](CCertificateInfoTlv& record) { return record.SetThumbprint(thumbprint); });
}

// Can fail at two levels: the certificate record may be missing or unreadable, or the record
// itself may report an error for the thumbprint. Both come back through the same return value.
long UserAuthenticationTlv::getCertThumbprint(std::string& thumbprint) const
{
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    return rc != 0 ? rc : record.GetThumbprint(thumbprint);
}

// Writes into the same certificate record as setCertThumbprint. Calling setCertificateInfo instead
// would store a whole record built by the caller, without merging in the fields set here.
long UserAuthenticationTlv::setCertPKCS7(const std::vector<unsigned char>& pkcs7)
{
    return updateRecord(TLVTYPE_CERTIFICATE_INFO,
                        [&](CCertificateInfoTlv& record) { return record.SetCertPKCS7(pkcs7); });
}

long UserAuthenticationTlv::getCertPKCS7(std::vector<unsigned char>& pkcs7) const
{
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    return rc != 0 ? rc : record.GetCertPKCS7(pkcs7);
}

// Same method as setCertThumbprint, but on the aggregate-authentication record. The two records
// are separate attributes, so both thumbprints can be present in one message.
long UserAuthenticationTlv::setAggAuthCertThumbprint(const std::string& thumbprint)
{
    return updateRecord(TLVTYPE_AGG_AUTH_CERTIFICATE_INFO,
                        [&](CCertificateInfoTlv& record) { return record.SetThumbprint(thumbprint); });
}

// The output is emptied first, so after a failure the caller does not see an old thumbprint.
// getCertThumbprint has no such step.
long UserAuthenticationTlv::getAggAuthCertThumbprint(std::string& thumbprint) const
{
    thumbprint.clear();
    CCertificateInfoTlv record;
    long rc = getAggAuthCertificateInfo(record);
    return rc != 0 ? rc : record.GetThumbprint(thumbprint);
}

// ---- builders and readers -------------------------------------------------------------

// One step of a builder or reader: the first failure is logged with the operation's name
// and returned.
// A refused kind is logged by requireKind itself.
#define USERAUTH_KIND(expr)                                  \
    do {                                                     \
        const long kindRc = (expr);                          \
        if (kindRc != 0) return kindRc;                      \
    } while (false)

// Evaluates expr once and returns from the enclosing method on failure, so it fits only methods
// that return long. The do-while form makes it a single statement that can stand in an if or else
// branch. The value is held in stepRc so that a caller's own variable named rc can be passed as
// expr.
#define USERAUTH_STEP(expr, callee)                          \
    do {                                                     \
        const long stepRc = (expr);                          \
        if (stepRc != 0) {                                   \
            CAPPLOG_RETURN_CODE('E', (callee), stepRc);      \
            return stepRc;                                   \
        }                                                    \
    } while (false)

// Common body of the responses that carry a status and nothing else. They use the same kind as the
// request and the data response, so the kind alone does not tell a receiver which of these it
// holds.
long UserAuthenticationTlv::buildStatusMessage(uint16_t kind, long status)
{
    USERAUTH_STEP(startMessage(kind), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setStatusCode(status), "UserAuthenticationTlv::setStatusCode");
    return 0;
}

// Counterpart of buildStatusMessage. A message of the right kind without a status attribute also
// fails here, and status then keeps the value the caller gave it.
long UserAuthenticationTlv::readStatusMessage(uint16_t kind, const char* text, long& status) const
{
    USERAUTH_KIND(requireKind(kind, text));
    USERAUTH_STEP(getStatusCode(status), "UserAuthenticationTlv::getStatusCode");
    return 0;
}

long UserAuthenticationTlv::SetAggAuthRequest(const std::string& xml)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_AGG_AUTH), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setAggAuthMessage(xml), "UserAuthenticationTlv::setAggAuthMessage");
    return 0;
}

long UserAuthenticationTlv::GetAggAuthRequest(std::string& xml) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_AGG_AUTH, "Trying to process GetAggAuthRequest with a non-AggAuth Tlv"));
    USERAUTH_STEP(getAggAuthMessage(xml), "UserAuthenticationTlv::getAggAuthMessage");
    return 0;
}

// Builds the aggregate-authentication reply. The three flags are not stored as such: a requested
// certificate is marked by an empty thumbprint in its record, and the banner result is written
// only when the banner was declined. With (xml, true, false, false) the message holds the XML, a
// certificate record with an empty thumbprint and a banner value of 0.
long UserAuthenticationTlv::SetAggAuthResponse(const std::string& xml, bool clientCertRequested, bool bannerAccepted,
                                               bool secondCertUsed)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_AGG_AUTH), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setAggAuthMessage(xml), "UserAuthenticationTlv::setAggAuthMessage");
    if (clientCertRequested) {
        // The empty string is deliberate: what counts for the reader is that the thumbprint field
        // exists, not what it contains.
        USERAUTH_STEP(setCertThumbprint(std::string()), "UserAuthenticationTlv::setCertThumbprint");
    }
    if (secondCertUsed) {
        USERAUTH_STEP(setAggAuthCertThumbprint(std::string()), "UserAuthenticationTlv::setAggAuthCertThumbprint");
    }
    // Acceptance is the default on the reading side, so nothing is written for it. A change to
    // this default has to be made in GetAggAuthResponse as well.
    if (!bannerAccepted) {
        USERAUTH_STEP(setUserAcceptedBannerResult(0), "UserAuthenticationTlv::setUserAcceptedBannerResult");
    }
    return 0;
}

// Rebuilds the three flags from the presence of attributes. A message made by SetAggAuthRequest
// has the same kind and passes too: it holds the XML alone, so it reads as no certificate
// requested, banner accepted and no second certificate used.
long UserAuthenticationTlv::GetAggAuthResponse(std::string& xml, bool& clientCertRequested, bool& bannerAccepted,
                                               bool& secondCertUsed) const
{
    // A refused kind or missing XML thus leaves all three flags false. A later failure can leave
    // them partly filled: if the second record cannot be parsed, the first flag may already be
    // true while bannerAccepted is still false.
    clientCertRequested = bannerAccepted = secondCertUsed = false;
    USERAUTH_KIND(requireKind(USERAUTHTYPE_AGG_AUTH, "Trying to process GetAggAuthResponse with a non-AggAuth Tlv"));
    USERAUTH_STEP(getAggAuthMessage(xml), "UserAuthenticationTlv::getAggAuthMessage");
    // A record is "requested" when it carries a thumbprint field, an empty one included.
    const TLVTYPE records[] = {TLVTYPE_CERTIFICATE_INFO, TLVTYPE_AGG_AUTH_CERTIFICATE_INFO};
    // The order must match the records array, since the loop pairs the two by index: 0 is the
    // client certificate, 1 the second certificate.
    bool* flags[] = {&clientCertRequested, &secondCertUsed};
    for (int i = 0; i < 2; ++i) {
        CCertificateInfoTlv record;
        std::vector<unsigned char> body;
        long rc = getVectorValue(records[i], body, 0);
        // No record means not requested, and the flag keeps its false from the start of the
        // method. Reading through getCertificateInfo instead would log an error for this normal
        // case.
        if (rc == TLV_ERROR_NO_ATTRIBUTE) continue;
        if (rc == 0) rc = record.Deserialize(body);
        // Catches both a failed fetch and a failed parse, since rc holds whichever came last. A
        // damaged record ends the read and is not taken as "not requested".
        USERAUTH_STEP(rc, "UserAuthenticationTlv::getCertificateInfo");
        *flags[i] = record.HasThumbprint();
    }
    unsigned char banner = 1;
    long rc = getUserAcceptedBannerResult(banner);
    // A missing banner attribute is the normal form of "accepted", so it must not reach the error
    // branch. Other failures are returned, and bannerAccepted then stays false.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        banner = 1;
    } else {
        USERAUTH_STEP(rc, "UserAuthenticationTlv::getUserAcceptedBannerResult");
    }
    // Any nonzero byte counts as accepted; SetAggAuthResponse itself writes no value but 0.
    bannerAccepted = banner != 0;
    return 0;
}

long UserAuthenticationTlv::SetAggAuthFailureResponse(long status)
{
    return buildStatusMessage(USERAUTHTYPE_AGG_AUTH, status);
}

long UserAuthenticationTlv::GetAggAuthFailureResponse(long& status) const
{
    return readStatusMessage(USERAUTHTYPE_AGG_AUTH, "Trying to process GetAggAuthFailureResponse with a non-AggAuth Tlv",
                             status);
}

// Carries the prompt text and the values to fill in. All four strings are added even when empty,
// because the matching reader treats each of them as required.
long UserAuthenticationTlv::SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                                     const std::string& password, const std::string& verifyPassword)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_EAP_CREDENTIALS), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setCredentialsMessage(message), "UserAuthenticationTlv::setCredentialsMessage");
    USERAUTH_STEP(setCredentialsIdentity(identity), "UserAuthenticationTlv::setCredentialsIdentity");
    USERAUTH_STEP(setCredentialsPassword(password), "UserAuthenticationTlv::setCredentialsPassword");
    USERAUTH_STEP(setCredentialsVerifyPassword(verifyPassword), "UserAuthenticationTlv::setCredentialsVerifyPassword");
    return 0;
}

// Stops at the first value that cannot be read. The outputs before it are already filled by then,
// so on a nonzero status the caller should discard them all.
long UserAuthenticationTlv::GetEapCredentialsRequest(std::string& message, std::string& identity,
                                                     std::string& password, std::string& verifyPassword) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_EAP_CREDENTIALS,
                              "Trying to process GetEapCredentialsRequest with a non-EapCredentials Tlv"));
    USERAUTH_STEP(getCredentialsMessage(message), "UserAuthenticationTlv::getCredentialsMessage");
    USERAUTH_STEP(getCredentialsIdentity(identity), "UserAuthenticationTlv::getCredentialsIdentity");
    USERAUTH_STEP(getCredentialsPassword(password), "UserAuthenticationTlv::getCredentialsPassword");
    USERAUTH_STEP(getCredentialsVerifyPassword(verifyPassword), "UserAuthenticationTlv::getCredentialsVerifyPassword");
    return 0;
}

// The reply has the same kind as the request but leaves out the prompt text and the verify
// password. GetEapCredentialsRequest is therefore not the reader for it.
long UserAuthenticationTlv::SetEapCredentialsResponse(const std::string& identity, const std::string& password)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_EAP_CREDENTIALS), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setCredentialsIdentity(identity), "UserAuthenticationTlv::setCredentialsIdentity");
    USERAUTH_STEP(setCredentialsPassword(password), "UserAuthenticationTlv::setCredentialsPassword");
    return 0;
}

// Needs just the identity and the password, which the request contains as well. A request of this
// kind would also be accepted here, so the caller has to know which direction it is reading.
long UserAuthenticationTlv::GetEapCredentialsResponse(std::string& identity, std::string& password) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_EAP_CREDENTIALS,
                              "Trying to process GetEapCredentialsResponse with a non-EapCredentials Tlv"));
    USERAUTH_STEP(getCredentialsIdentity(identity), "UserAuthenticationTlv::getCredentialsIdentity");
    USERAUTH_STEP(getCredentialsPassword(password), "UserAuthenticationTlv::getCredentialsPassword");
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintRequest(uint16_t certType)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_CERT_THUMBPRINT), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setCertType(certType), "UserAuthenticationTlv::setCertType");
    return 0;
}

// Passes its own refusal code to requireKind, TLV_ERROR_UNEXPECTED, where the other readers rely
// on the default. Callers that compare the status for a wrong kind must allow for this difference.
long UserAuthenticationTlv::GetCertThumbprintRequest(uint16_t& certType) const
{
    certType = 0;
    USERAUTH_KIND(requireKind(USERAUTHTYPE_CERT_THUMBPRINT,
                              "Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv",
                              TLV_ERROR_UNEXPECTED));
    USERAUTH_STEP(getCertType(certType), "UserAuthenticationTlv::getCertType");
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintResponse(const CCertificateInfoTlv& info)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_CERT_THUMBPRINT), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setCertificateInfo(info), "UserAuthenticationTlv::setCertificateInfo");
    return 0;
}

// A failure reply has the same kind but holds a status and no record, so it passes the kind check
// and then fails at the certificate record. GetCertThumbprintFailureResponse reads that form.
long UserAuthenticationTlv::GetCertThumbprintResponse(CCertificateInfoTlv& info) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_CERT_THUMBPRINT,
                              "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv"));
    USERAUTH_STEP(getCertificateInfo(info), "UserAuthenticationTlv::getCertificateInfo");
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintFailureResponse(long status)
{
    return buildStatusMessage(USERAUTHTYPE_CERT_THUMBPRINT, status);
}

long UserAuthenticationTlv::GetCertThumbprintFailureResponse(long& status) const
{
    return readStatusMessage(USERAUTHTYPE_CERT_THUMBPRINT,
                             "Trying to process GetCertThumbprintFailureResponse with a non-CertThumbprint Tlv",
                             status);
}

// Names the signing certificate by thumbprint and store type and adds the data with its hash
// algorithm. The thumbprint ends up inside the certificate record, the other three are attributes
// of the message.
long UserAuthenticationTlv::SetCertSigningRequest(const std::string& thumbprint, uint32_t storeType,
                                                  const std::vector<unsigned char>& data, uint32_t hashAlg)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_CERT_SIGNING), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setCertThumbprint(thumbprint), "UserAuthenticationTlv::setCertThumbprint");
    USERAUTH_STEP(setCertStoreType(storeType), "UserAuthenticationTlv::setCertStoreType");
    USERAUTH_STEP(setHashData(data), "UserAuthenticationTlv::setHashData");
    USERAUTH_STEP(setHashAlg(hashAlg), "UserAuthenticationTlv::setHashAlg");
    return 0;
}

long UserAuthenticationTlv::GetCertSigningRequest(std::string& thumbprint, uint32_t& storeType,
                                                  std::vector<unsigned char>& data, uint32_t& hashAlg) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_CERT_SIGNING, "GetCertSigningRequest not valid for non Cert Signing Tlv"));
    USERAUTH_STEP(getCertThumbprint(thumbprint), "UserAuthenticationTlv::getCertThumbprint");
    USERAUTH_STEP(getCertStoreType(storeType), "UserAuthenticationTlv::getCertStoreType");
    USERAUTH_STEP(getHashData(data), "UserAuthenticationTlv::getHashData");
    USERAUTH_STEP(getHashAlg(hashAlg), "UserAuthenticationTlv::getHashAlg");
    return 0;
}

// The signature travels in the same attribute that carries the data to be signed in the request.
// The two forms share a kind, so reading a request with GetCertSigningResponse would return the
// input data as the signature.
long UserAuthenticationTlv::SetCertSigningResponse(const std::vector<unsigned char>& signature,
                                                   const CCertificateInfoTlv& info)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_CERT_SIGNING), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setHashData(signature), "UserAuthenticationTlv::setHashData");
    USERAUTH_STEP(setCertificateInfo(info), "UserAuthenticationTlv::setCertificateInfo");
    return 0;
}

long UserAuthenticationTlv::GetCertSigningResponse(std::vector<unsigned char>& signature,
                                                   CCertificateInfoTlv& info) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_CERT_SIGNING, "GetCertSigningResponse not valid for non Cert Signing Tlv"));
    USERAUTH_STEP(getHashData(signature), "UserAuthenticationTlv::getHashData");
    USERAUTH_STEP(getCertificateInfo(info), "UserAuthenticationTlv::getCertificateInfo");
    return 0;
}

long UserAuthenticationTlv::SetCertSigningFailureResponse(long status)
{
    return buildStatusMessage(USERAUTHTYPE_CERT_SIGNING, status);
}

long UserAuthenticationTlv::GetCertSigningFailureResponse(long& status) const
{
    return readStatusMessage(USERAUTHTYPE_CERT_SIGNING,
                             "Trying to process GetCertSigningFailureResponse with a non-CertSigning Tlv", status);
}

// Full form of the completion message. Apart from the authentication data, every value is written
// even when empty, so that the full reader finds each one it asks for.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& token, const std::string& id,
                                                   const std::vector<unsigned char>& data,
                                                   const std::string& profileUri, const std::string& profileHash,
                                                   const std::string& primaryAddress,
                                                   const std::string& secondaryAddress, const std::string& banner)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_AUTH_COMPLETE), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setAuthToken(token), "UserAuthenticationTlv::setAuthToken");
    USERAUTH_STEP(setAuthID(id), "UserAuthenticationTlv::setAuthID");
    // Empty data is left out altogether, and the reader turns the missing attribute back into an
    // empty vector. The two sides must be changed together.
    if (!data.empty()) {
        USERAUTH_STEP(setAuthData(data), "UserAuthenticationTlv::setAuthData");
    }
    USERAUTH_STEP(setProfileURI(profileUri), "UserAuthenticationTlv::setProfileURI");
    USERAUTH_STEP(setProfileHash(profileHash), "UserAuthenticationTlv::setProfileHash");
    USERAUTH_STEP(setPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::setPrimarySGIPAddress");
    USERAUTH_STEP(setSecondarySGIPAddress(secondaryAddress), "UserAuthenticationTlv::setSecondarySGIPAddress");
    USERAUTH_STEP(setBanner(banner), "UserAuthenticationTlv::setBanner");
    return 0;
}

// Short form with the two gateway addresses and no token, identifier, profile or banner. It has
// the same kind as the full form, and its counterpart is the reader with two parameters.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& primaryAddress,
                                                   const std::string& secondaryAddress)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_AUTH_COMPLETE), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::setPrimarySGIPAddress");
    USERAUTH_STEP(setSecondarySGIPAddress(secondaryAddress), "UserAuthenticationTlv::setSecondarySGIPAddress");
    return 0;
}

long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& token, std::string& id,
                                                   std::vector<unsigned char>& data, std::string& profileUri,
                                                   std::string& profileHash, std::string& primaryAddress,
                                                   std::string& secondaryAddress, std::string& banner) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_AUTH_COMPLETE, "GetAuthCompleteRequest not valid for non Auth Complete Tlv"));
    USERAUTH_STEP(getAuthToken(token), "UserAuthenticationTlv::getAuthToken");
    USERAUTH_STEP(getAuthID(id), "UserAuthenticationTlv::getAuthID");
    // Held in a variable and not passed straight to USERAUTH_STEP, because a missing attribute has
    // to be told apart from a real failure before the step macro would return it.
    const long rc = getAuthData(data);
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        data.clear();  // optional: added only when not empty
    } else {
        USERAUTH_STEP(rc, "UserAuthenticationTlv::getAuthData");
    }
    USERAUTH_STEP(getProfileURI(profileUri), "UserAuthenticationTlv::getProfileURI");
    USERAUTH_STEP(getProfileHash(profileHash), "UserAuthenticationTlv::getProfileHash");
    USERAUTH_STEP(getPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::getPrimarySGIPAddress");
    USERAUTH_STEP(getSecondarySGIPAddress(secondaryAddress), "UserAuthenticationTlv::getSecondarySGIPAddress");
    USERAUTH_STEP(getBanner(banner), "UserAuthenticationTlv::getBanner");
    return 0;
}

// Asks for the two addresses alone, which both forms of the builder write, so it can read the full
// message as well as the short one.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_AUTH_COMPLETE, "GetAuthCompleteRequest not valid for non Auth Complete Tlv"));
    USERAUTH_STEP(getPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::getPrimarySGIPAddress");
    USERAUTH_STEP(getSecondarySGIPAddress(secondaryAddress), "UserAuthenticationTlv::getSecondarySGIPAddress");
    return 0;
}

long UserAuthenticationTlv::SetAuthCompleteResponse(long status)
{
    return buildStatusMessage(USERAUTHTYPE_AUTH_COMPLETE, status);
}

long UserAuthenticationTlv::GetAuthCompleteResponse(long& status) const
{
    return readStatusMessage(USERAUTHTYPE_AUTH_COMPLETE, "GetAuthCompleteResponse not valid for non Auth  Complete Tlv",
                             status);
}

// The PKCS#7 data is placed in the certificate record through updateRecord. As startMessage has
// just emptied the message, that record starts out empty and holds nothing else.
long UserAuthenticationTlv::SetServerCertRequest(const std::string& serverAddress,
                                                 const std::vector<unsigned char>& pkcs7)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_SERVER_CERT), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setCertServerAddress(serverAddress), "UserAuthenticationTlv::setCertServerAddress");
    USERAUTH_STEP(setCertPKCS7(pkcs7), "UserAuthenticationTlv::setCertPKCS7");
    return 0;
}

long UserAuthenticationTlv::GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_SERVER_CERT,
                              "Trying to process GetServerCertRequest with a non-Server Cert Tlv"));
    USERAUTH_STEP(getCertServerAddress(serverAddress), "UserAuthenticationTlv::getCertServerAddress");
    USERAUTH_STEP(getCertPKCS7(pkcs7), "UserAuthenticationTlv::getCertPKCS7");
    return 0;
}

long UserAuthenticationTlv::SetServerCertResponse(long status)
{
    return buildStatusMessage(USERAUTHTYPE_SERVER_CERT, status);
}

long UserAuthenticationTlv::GetServerCertResponse(long& status) const
{
    return readStatusMessage(USERAUTHTYPE_SERVER_CERT,
                             "Trying to process GetServerCertResponse with a non-Server Cert Tlv", status);
}

// The kind is the whole request: there are no parameters, so no matching reader is needed and a
// receiver can recognise the message by its kind.
long UserAuthenticationTlv::SetAggAuthCertThumbprintRequest()
{
    return startMessage(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT);
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& info)
{
    USERAUTH_STEP(startMessage(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT), "UserAuthenticationTlv::setUserAuthType");
    USERAUTH_STEP(setAggAuthCertificateInfo(info), "UserAuthenticationTlv::setAggAuthCertificateInfo");
    return 0;
}

// The getter empties info before it reads, but the kind check comes earlier. A message of the
// wrong kind therefore leaves info unchanged, while a missing record leaves it empty.
long UserAuthenticationTlv::GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& info) const
{
    USERAUTH_KIND(requireKind(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT,
                              "GetAggAuthCertThumbprintResponse not valid for non agg auth cert thumbprint Tlv"));
    USERAUTH_STEP(getAggAuthCertificateInfo(info), "UserAuthenticationTlv::getAggAuthCertificateInfo");
    return 0;
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse(long status)
{
    return buildStatusMessage(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, status);
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse(long& status) const
{
    // Preset so that a refused kind or a missing status attribute leaves an error code in status
    // and not whatever the caller's variable held. The other status readers leave it unchanged in
    // these cases.
    status = TLV_ERROR_UNKNOWN;
    return readStatusMessage(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT,
                             "GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv",
                             status);
}

#undef USERAUTH_STEP
#undef USERAUTH_KIND
