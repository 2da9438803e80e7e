// Proxy description and its credentials; see ProxyIfc.h. Encryption and decryption
// failures are logged where they happen (setEncrypted, getDecrypted).
#include "ipc/ProxyIfc.h"

#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "ipc/CDnldrArgsTlv.h"
#include "ipc/CStartParameters.h"
#include "ipc/TlvStatus.h"
#include "model/ApiUtil.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <array>
#include <list>
#include <cstring>

// Holds a proxy's address, realm, message and credentials, and moves them between credential
// prompts, start parameters and downloader arguments. A credential is encrypted on its way in by
// storeCredential and decrypted on its way out by decryptField, so the object's fields hold cipher
// bytes and plain text passes only through locals. The prompt builder names its entries with the
// tags below, and the same tags find the answers when the prompt comes back. Everything rests on
// the protection object: storing makes a missing one on demand, while reading without one yields
// an empty credential.
const std::string ProxyIfc::ContinueTag = "Continue";
const std::string ProxyIfc::HostDataTag = "proxyhostdata";
const std::string ProxyIfc::UserTag = "proxyuser";
const std::string ProxyIfc::PswdTag = "proxypswd";
const std::string ProxyIfc::AuthorityTag = "proxyauthority";
const std::string ProxyIfc::RealmTag = "proxyrealm";
// This label and the password and authority ones are also the lookup keys given to
// MsgCatalog::translate, so rewording one changes the key as well.
const std::string ProxyIfc::UserLabel = "Proxy User:";
const std::string ProxyIfc::PswdLabel = "Proxy Password:";
const std::string ProxyIfc::AuthorityLabel = "Domain/Authority:";
const std::string ProxyIfc::RealmLabel = "Authentication Realm:";
// A constant pointer to a literal, not a std::string: it is ready before any dynamic
// initialization, so m_message can start from it even in an object built that early.
const char* const ProxyIfc::DefaultMessage = "Please enter the requested proxy credentials.";

namespace {
const char* const PROXY_CREDENTIALS_KEY = "Proxy Credentials";
// The trailing blanks belong to the lookup key. The host data is appended directly to the
// translation, so they are what separates the two when the text comes back unchanged.
const char* const PROXY_SERVER_KEY = "Proxy Server:   ";
const char* const PROXY_REALM_KEY = "Proxy Realm:    ";

// A prompt entry whose value is a decrypted credential; the plain copy handed to the entry
// is zero-filled afterwards (the entry keeps and wipes its own).
PromptEntry* newCredentialEntry(const std::string& name, const std::string& label, PromptType type,
                                const ProxyIfc::UnprotectedCredential& value)
{
    std::string plain(value.c_str(), value.length());
    auto* entry = new PromptEntry(name, label, type, plain, PromptEntryBase::EmptyLabelValues);
    ApiUtil::WipeString(plain);
    return entry;
}
}  // namespace

ProxyIfc::ProxyIfc(ProxyType type, bool agentRequest) : m_proxyType(type), m_agentRequest(agentRequest)
{
    // The status is dropped on purpose of use: an object without protection is still valid, and
    // storeCredential tries again when the first credential arrives.
    createCrypto();
}

// Starts from the default member values and leaves the rest to the assignment, so a member added
// to the class has to be copied in operator= to reach both.
ProxyIfc::ProxyIfc(const ProxyIfc& other)
{
    *this = other;
}

ProxyIfc& ProxyIfc::operator=(const ProxyIfc& other)
{
    // Without this check a self-assignment would throw away a working protection object, and a
    // failure to make the next one would leave the stored credentials unreadable.
    if (this == &other) {
        return *this;
    }
    // The protection object is made anew and not shared, which keeps the copies independent. If
    // that fails the cipher forms are still copied, but they read as empty until a later store
    // makes an object.
    createCrypto();
    m_realm = other.m_realm;
    m_message = other.m_message;
    // Every protection object of the process uses the same keys: the cipher forms stay
    // readable through the copy's own object.
    m_encryptedUser = other.m_encryptedUser;
    m_encryptedPswd = other.m_encryptedPswd;
    m_encryptedAuthority = other.m_encryptedAuthority;
    m_host = other.m_host;
    m_port = other.m_port;
    m_proxyType = other.m_proxyType;
    m_agentRequest = other.m_agentRequest;
    return *this;
}

ProxyIfc::~ProxyIfc() = default;

// Makes a fresh protection object, dropping the old one first. CDataCrypt reports its status
// through the constructor argument, so an object can exist and still be unusable; it becomes a
// member only with status 0. A non-null m_pDataCrypt therefore means a successful construction,
// which the null checks in this class and hasDataCrypt rely on.
long ProxyIfc::createCrypto()
{
    m_pDataCrypt.reset();
    long rc = 0;
    auto crypt = std::make_unique<CDataCrypt>(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CDataCrypt::CDataCrypt", rc);
        return rc;
    }
    m_pDataCrypt = std::move(crypt);
    return 0;
}

// The entry for storing a credential from outside. It differs from setEncrypted only in making a
// missing protection object first; encryptedField calls setEncrypted directly, since it has
// already made sure of one.
long ProxyIfc::storeCredential(const std::string& value, std::vector<unsigned char>& field)
{
    // An object made before the process's protection keys existed gets its protection now;
    // a credential is never dropped while success is reported.
    if (!m_pDataCrypt) {
        const long rc = createCrypto();
        if (rc != 0) {
            // The former credential goes too, so a failed store cannot leave an old value that
            // looks like the new one.
            field.clear();
            return rc;
        }
    }
    return setEncrypted(value, field);
}

// Encrypts in two calls: the first, with no output buffer, yields the size needed, the second
// fills a buffer of that size. The field is emptied before anything else, so after a failure it is
// empty and never holds the previous credential or half a cipher form.
long ProxyIfc::setEncrypted(const std::string& value, std::vector<unsigned char>& field)
{
    field.clear();
    if (!m_pDataCrypt) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    const auto* plain = reinterpret_cast<const unsigned char*>(value.c_str());
    // The terminating NUL is encrypted along with the text: "bob" gives 4 plain bytes and the
    // empty text gives 1. So even an empty credential has something to encrypt.
    const auto plainLength = static_cast<unsigned int>(value.length() + 1);
    unsigned int needed = 0;
    long rc = m_pDataCrypt->EncryptData(plain, plainLength, nullptr, needed);
    // With a null buffer, "insufficient buffer" is the expected answer. Anything else, 0 included,
    // means no usable size was given, so it ends here as an unexpected error.
    if (rc != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::EncryptData", rc);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    field.assign(needed, 0);
    rc = m_pDataCrypt->EncryptData(plain, plainLength, field.data(), needed);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::EncryptData", rc);
        field.clear();
        return rc;
    }
    return 0;
}

// Decrypts one cipher form into out. The plain buffer is allocated by the protection object and
// has to go back to the same object through CryptMemFree, after out has been built from it. A
// failed release is returned as an error although out is already filled; decryptField then hands
// out an empty credential.
long ProxyIfc::getDecrypted(const std::vector<unsigned char>& field, UnprotectedCredential& out) const
{
    if (!m_pDataCrypt) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    char* plain = nullptr;
    unsigned int plainLength = 0;
    long rc = m_pDataCrypt->DecryptStringAlloc(field.data(), size(field), plain, plainLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::DecryptStringAlloc", rc);
        return rc;
    }
    out = UnprotectedCredential(plain);
    rc = m_pDataCrypt->CryptMemFree(plain, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::CryptMemFree", rc);
        return rc;
    }
    return 0;
}

// Turns every failure into an empty credential, so the public getters cannot tell "never set" from
// "cannot be decrypted"; only the log does. An empty field returns early because it is a normal
// state, not worth a decryption error in the log.
ProxyIfc::UnprotectedCredential ProxyIfc::decryptField(const std::vector<unsigned char>& field) const
{
    UnprotectedCredential out;
    if (field.empty()) {
        return out;
    }
    if (getDecrypted(field, out) != 0) {
        return UnprotectedCredential();
    }
    return out;
}

long ProxyIfc::setProxyUser(const std::string& user)
{
    return storeCredential(user, m_encryptedUser);
}

long ProxyIfc::setProxyPswd(const std::string& password)
{
    return storeCredential(password, m_encryptedPswd);
}

long ProxyIfc::setProxyAuthority(const std::string& authority)
{
    return storeCredential(authority, m_encryptedAuthority);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyUser() const
{
    return decryptField(m_encryptedUser);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyPswd() const
{
    return decryptField(m_encryptedPswd);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyAuthority() const
{
    return decryptField(m_encryptedAuthority);
}

// With type NTLM, authority "CORP" and user "bob" this gives CORP\bob; with an empty authority, or
// with another type, just bob. The parts are joined inside the credential type, so no ordinary
// string holds the result.
ProxyIfc::UnprotectedCredential ProxyIfc::getProxyQualifiedUser() const
{
    UnprotectedCredential user = getProxyUser();
    if (m_proxyType != PROXY_TYPE_NTLM) {
        return user;
    }
    UnprotectedCredential qualified = getProxyAuthority();
    if (qualified.length() == 0) {
        return user;
    }
    qualified += "\\";
    qualified += user;
    return qualified;
}

// Not const, because a field never set is filled here with the cipher form of the empty text. The
// pointer leads into the vector itself and is valid only until that field is next stored, assigned
// or destroyed.
const unsigned char* ProxyIfc::encryptedField(std::vector<unsigned char>& field)
{
    if (!m_pDataCrypt) {
        return nullptr;
    }
    if (field.empty()) {
        if (setEncrypted(std::string(), field) != 0) {
            return nullptr;
        }
    }
    return field.data();
}

// Call this before getEncryptedProxyUserLength: for a user never set the length is 0 until this
// call has filled the field. The same order holds for the password and the authority.
const unsigned char* ProxyIfc::getEncryptedProxyUser()
{
    return encryptedField(m_encryptedUser);
}

const unsigned char* ProxyIfc::getEncryptedProxyPswd()
{
    return encryptedField(m_encryptedPswd);
}

const unsigned char* ProxyIfc::getEncryptedProxyAuthority()
{
    return encryptedField(m_encryptedAuthority);
}

void ProxyIfc::setProxyMessage(const std::string& message)
{
    if (!message.empty()) {
        m_message = message;
    }
}

std::string ProxyIfc::getProxyHostData() const
{
    return m_port.empty() ? m_host : m_host + ":" + m_port;
}

// Rebuilds the prompt from nothing for this proxy's type. A type other than basic or NTLM gets no
// entries, but still the message, the button name and the prompt type.
void ProxyIfc::setConnectPromptInfo(ConnectPromptInfo& prompt)
{
    // Taken before the reset, so that a message already in the prompt survives it and wins over
    // the proxy's own.
    const std::string current = prompt.getMessage();
    prompt.reset();
    prompt.setMessage(current.empty() ? m_message : current);
    prompt.setAgentRequest(m_agentRequest);
    if (m_proxyType == PROXY_TYPE_BASIC) {
        configureBasicProxy(prompt);
    } else if (m_proxyType == PROXY_TYPE_NTLM) {
        configureNtlmProxy(prompt);
    }
    prompt.setSubmitButtonName(MsgCatalog::translate(ContinueTag.c_str()));
    prompt.setConnectPromptType(PROXY);
}

void ProxyIfc::configureBasicProxy(ConnectPromptInfo& prompt)
{
    // Without a host the header is a general title; with host "proxy1" and port "8080" the label
    // ends in "proxy1:8080".
    const std::string hostLabel = MsgCatalog::translate(m_host.empty() ? PROXY_CREDENTIALS_KEY : PROXY_SERVER_KEY);
    prompt.addPromptEntry(new PromptEntry(HostDataTag, hostLabel + getProxyHostData(), Prompt_Header, "",
                                          PromptEntryBase::EmptyLabelValues));
    if (!m_realm.empty()) {
        prompt.addPromptEntry(new PromptEntry(RealmTag, MsgCatalog::translate(PROXY_REALM_KEY) + m_realm,
                                              Prompt_Header, "", PromptEntryBase::EmptyLabelValues));
    }
    prompt.addPromptEntry(
        newCredentialEntry(UserTag, MsgCatalog::translate(UserLabel.c_str()), Prompt_Input, getProxyUser()));
    // The stored password never goes into a prompt handed to the application: the user
    // types it again.
    prompt.addPromptEntry(new PromptEntry(PswdTag, MsgCatalog::translate(PswdLabel.c_str()), Prompt_Password, "",
                                          PromptEntryBase::EmptyLabelValues));
}

void ProxyIfc::configureNtlmProxy(ConnectPromptInfo& prompt)
{
    // NTLM asks for all that basic does, with the authority entry added last. A change to the
    // basic entries therefore shows in both prompts.
    configureBasicProxy(prompt);
    prompt.addPromptEntry(newCredentialEntry(AuthorityTag, MsgCatalog::translate(AuthorityLabel.c_str()),
                                             Prompt_Input, getProxyAuthority()));
}

// Reads the answers back by tag and stores them encrypted. Entries with other names, such as the
// host and realm headers, are skipped.
void ProxyIfc::transferFromConnectPromptInfo(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    // The stored password is never shown in the prompt, so its entry comes back empty when
    // the user left it alone: that keeps the stored one, unless the user name changed with it.
    bool keepPassword = false;
    if (const PromptEntry* password = prompt.getPromptEntry(PswdTag);
        password != nullptr && password->getTrueValue().empty() && !m_encryptedPswd.empty()) {
        const PromptEntry* user = prompt.getPromptEntry(UserTag);
        // The stored user has to be read before the loop, which overwrites it. With "bob" stored
        // and the password left empty, an answer of "bob" keeps the password, while "ann" replaces
        // it with the empty text, so bob's password is not sent with ann's name.
        const UnprotectedCredential storedUser = getProxyUser();
        keepPassword = user == nullptr || user->getTrueValue() == storedUser.c_str();
    }
    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        std::vector<unsigned char>* field = nullptr;
        if (name == UserTag) {
            field = &m_encryptedUser;
        } else if (name == PswdTag) {
            if (keepPassword) {
                continue;
            }
            field = &m_encryptedPswd;
        } else if (name == AuthorityTag) {
            field = &m_encryptedAuthority;
        } else {
            continue;
        }
        (void)storeCredential(entry->getTrueValue(), *field);  // a failure is logged there
    }
}

// Adds the values in a fixed order and stops at the first failure. What was added before it stays
// in the message, so a message with a non-zero status must not be taken as unchanged.
long ProxyIfc::transferToDnldrArgsTlv(CDnldrArgsTlv& tlv) const
{
    const auto text = [](long (CDnldrArgsTlv::*set)(const std::string&), const char* name, CDnldrArgsTlv& message,
                         const std::string& value) -> long {
        // An empty value counts as success and adds no attribute, which lets the calls below be
        // chained without testing each value.
        if (value.empty()) return 0;
        const long rc = (message.*set)(value);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, name, rc);
        return rc;
    };
    long rc = text(&CDnldrArgsTlv::SetProxyHost, "CDnldrArgsTlv::SetProxyHost", tlv, m_host);
    if (rc == 0) rc = text(&CDnldrArgsTlv::SetProxyPort, "CDnldrArgsTlv::SetProxyPort", tlv, m_port);
    if (rc == 0) rc = text(&CDnldrArgsTlv::SetProxyRealm, "CDnldrArgsTlv::SetProxyRealm", tlv, m_realm);
    // The type is a number, so emptiness cannot decide whether it is sent; the realm does.
    // PROXY_TYPE_BASIC is 0 and is sent like the others.
    if (rc == 0 && !m_realm.empty()) {
        const unsigned short type = static_cast<unsigned short>(m_proxyType);
        rc = tlv.SetProxyType(type);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyType", rc);
    }
    if (rc == 0) rc = text(&CDnldrArgsTlv::SetProxyMessage, "CDnldrArgsTlv::SetProxyMessage", tlv, m_message);
    if (rc != 0) return rc;

    const UnprotectedCredential user = getProxyUser();
    const UnprotectedCredential pswd = getProxyPswd();
    const UnprotectedCredential authority = getProxyAuthority();
    // Tested before the protection check, so a proxy without credentials can go into an
    // unprotected message and still succeed.
    const bool anyCredential = *user.c_str() != '\0' || *pswd.c_str() != '\0' || *authority.c_str() != '\0';
    if (!anyCredential) return 0;
    if (!tlv.IsProtected()) {
        // The credentials never cross the local link in clear.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProxyIfc::transferToDnldrArgsTlv", TLV_ERROR_BAD_PARAMETER);
        return TLV_ERROR_BAD_PARAMETER;
    }
    // The setters take a std::string, so the credential needs a plain copy for the call. It is
    // reset before returning, whether or not the setter succeeded.
    const auto secret = [&text, &tlv](long (CDnldrArgsTlv::*set)(const std::string&), const char* name,
                                      const UnprotectedCredential& value) {
        std::string copy(value.c_str());
        const long result = text(set, name, tlv, copy);
        UnprotectedCredential::Reset(copy);
        return result;
    };
    rc = secret(&CDnldrArgsTlv::SetProxyUser, "CDnldrArgsTlv::SetProxyUser", user);
    if (rc == 0) rc = secret(&CDnldrArgsTlv::SetProxyPassword, "CDnldrArgsTlv::SetProxyPassword", pswd);
    if (rc == 0) rc = secret(&CDnldrArgsTlv::SetProxyAuthority, "CDnldrArgsTlv::SetProxyAuthority", authority);
    return rc;
}

long ProxyIfc::transferFromStartParams(const CStartParameters& params)
{
    // An absent attribute is an empty value; any other failure of a getter ends the transfer.
    const auto read = [](long rc, const char* getter) {
        // Turns "absent" into 0, so a caller that must know whether the attribute was there has to
        // look at the status before passing it in.
        if (rc == TLV_ERROR_NO_ATTRIBUTE) return 0L;
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, getter, rc);
        return rc;
    };
    std::string host;
    long rc = read(params.GetProxyHost(host), "CStartParameters::GetProxyHost");
    if (rc != 0 || host.empty()) return rc;
    std::string port;
    if ((rc = read(params.GetProxyPort(port), "CStartParameters::GetProxyPort")) != 0) return rc;
    // Host and port are stored only after both were read, so the pair never mixes an old port with
    // a new host. From here on a failure leaves the values already stored in place.
    m_host = host;
    m_port = port;
    std::string realm;
    if ((rc = read(params.GetProxyRealm(realm), "CStartParameters::GetProxyRealm")) != 0) return rc;
    m_realm = realm;
    std::string message;
    if ((rc = read(params.GetProxyMessage(message), "CStartParameters::GetProxyMessage")) != 0) return rc;
    setProxyMessage(message);
    unsigned short type = 0;
    rc = params.GetProxyType(type);
    // Looks at the raw status first, because read() is about to turn "absent" into 0; this way an
    // absent type is surely 0, whatever the getter did to the variable.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) type = 0;
    if ((rc = read(rc, "CStartParameters::GetProxyType")) != 0) return rc;
    m_proxyType = static_cast<ProxyType>(type);

    using CipherGetter = long (CStartParameters::*)(unsigned short&, unsigned char*) const;
    using Setter = long (ProxyIfc::*)(const std::string&);
    using PlainGetter = long (CStartParameters::*)(std::string&) const;
    // One row per credential, tying its two getters to its setter and its field. Both loops run
    // over the same rows, so a new credential needs one row and no new code.
    struct Item
    {
        CipherGetter cipher;
        const char* cipherName;
        PlainGetter plain;
        const char* plainName;
        Setter set;
        std::vector<unsigned char> ProxyIfc::*field;
    };
    const Item items[] = {
        {&CStartParameters::GetProxyEnUser, "CStartParameters::GetProxyEnUser", &CStartParameters::GetProxyUser,
         "CStartParameters::GetProxyUser", &ProxyIfc::setProxyUser, &ProxyIfc::m_encryptedUser},
        {&CStartParameters::GetProxyEnPswd, "CStartParameters::GetProxyEnPswd", &CStartParameters::GetProxyPswd,
         "CStartParameters::GetProxyPswd", &ProxyIfc::setProxyPswd, &ProxyIfc::m_encryptedPswd},
        {&CStartParameters::GetProxyEnAuthority, "CStartParameters::GetProxyEnAuthority",
         &CStartParameters::GetProxyAuthority, "CStartParameters::GetProxyAuthority", &ProxyIfc::setProxyAuthority,
         &ProxyIfc::m_encryptedAuthority},
    };
    for (const Item& item : items) {
        std::array<unsigned char, 512> buffer{};
        // Carries the buffer's capacity in and the length of the cipher form out, so it has to be
        // set again for each item.
        unsigned short length = static_cast<unsigned short>(buffer.size());
        rc = (params.*item.cipher)(length, buffer.data());
        // Worked out before read() maps an absent attribute to 0; afterwards an absent and a
        // present cipher form would look the same.
        const bool present = rc == 0 && length != 0;
        if ((rc = read(rc, item.cipherName)) != 0) {
            explicit_bzero(buffer.data(), buffer.size());
            return rc;
        }
        if (present) {
            UnprotectedCredential plain;
            rc = getUnencryptedProxyString(length, buffer.data(), plain);
            explicit_bzero(buffer.data(), buffer.size());
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProxyIfc::getUnencryptedProxyString", rc);
                return rc;
            }
            // The received cipher form is not kept as it came: it is decrypted, then encrypted
            // again by the setter with this object's own protection.
            std::string copy(plain.c_str());
            (this->*item.set)(copy);
            UnprotectedCredential::Reset(copy);
        }
    }
    // Plain attributes only for what the cipher forms left empty.
    for (const Item& item : items) {
        // The decrypted text is tested, not the field's size: the cipher form of an empty text is
        // itself not empty.
        if (*decryptField(this->*item.field).c_str() != '\0') continue;
        std::string plain;
        rc = read((params.*item.plain)(plain), item.plainName);
        if (rc != 0) {
            UnprotectedCredential::Reset(plain);
            return rc;
        }
        (this->*item.set)(plain);
        UnprotectedCredential::Reset(plain);
    }
    return 0;
}

long ProxyIfc::getUnencryptedProxyString(unsigned int cipherLength, const unsigned char* cipher,
                                         UnprotectedCredential& out)
{
    // Emptied first, so after any failure the caller holds an empty credential and not what out
    // held before.
    out = UnprotectedCredential();
    if (cipherLength == 0 || cipher == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    // A local protection object is used because the method is static. The plain buffer it
    // allocates is released through it below, before it goes out of scope.
    CDataCrypt crypt(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CDataCrypt::CDataCrypt", rc);
        return rc;
    }
    char* plain = nullptr;
    unsigned int plainLength = 0;
    rc = crypt.DecryptStringAlloc(cipher, cipherLength, plain, plainLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::DecryptStringAlloc", rc);
        return rc;
    }
    out = UnprotectedCredential(plain);
    crypt.CryptMemFree(plain, true);
    return 0;
}
