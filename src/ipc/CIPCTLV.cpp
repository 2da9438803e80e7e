// IPC message base: construction forms, serialisation, protected values and typed values.
// See CIPCTLV.h.
#include "ipc/CIPCTLV.h"

#include <cstring>
#include <memory>
#include <new>
#include <string.h>

#include "common/CAppLog.h"
#include "ipc/TlvStatus.h"

// Turns a message object into a transportable block and back, and encrypts attribute values on the
// way when a factory supplied a protection object. Adding a value encrypts it at once, so the
// attribute list underneath holds ciphertext and getIpcMessage copies it out as it stands. Reading
// decrypts one value at a time into the caller's buffer. The string, vector and number helpers all
// rest on the AddAttribute and GetAttribute overloads here, which fall through to CTLV when there
// is no protection object. Each constructor reports through result, which must be 0 before the
// object is used.
static_assert(sizeof(wchar_t) == 4, "wide-string attributes carry 4-byte characters");

namespace {
// Owned scratch buffer that is wiped before it is freed.
class WipedBuffer
{
public:
    // A size of 0 still allocates one byte, so a null pointer can only mean that memory ran out.
    // The allocation does not throw, so the user must test ok() first.
    explicit WipedBuffer(size_t size) : m_size(size), m_data(new (std::nothrow) unsigned char[size ? size : 1]) {}
    ~WipedBuffer()
    {
        if (m_data) {
            // explicit_bzero is used because a plain memset just before the memory is freed may be
            // optimised away.
            explicit_bzero(m_data.get(), m_size);
        }
    }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    unsigned char* data() const { return m_data.get(); }
    bool ok() const { return m_data != nullptr; }

private:
    size_t m_size;
    std::unique_ptr<unsigned char[]> m_data;
};
}  // namespace

// Starts a message with no response cookie. A null factory is valid and gives an unprotected
// message with result 0.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type,
                 IDataCrypt::PFDataCryptCreate factory)
    : m_messageId(id), m_messageType(type)
{
    result = createDataCrypt(factory);
}

CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* cookie,
                 IDataCrypt::PFDataCryptCreate factory)
    : m_messageId(id), m_messageType(type)
{
    // Refused before the factory is called, so the object is left without a cookie and without a
    // protection object.
    if (!cookie) {
        result = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    m_responseCookie = cookie;
    result = createDataCrypt(factory);
}

// Builds an answer: cookie, request id and transport id are taken over from the request so that
// the answer can be matched to it, and m_isResponse is passed on when the block is built.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type,
                 const CIpcResponseInfo& request, IDataCrypt::PFDataCryptCreate factory)
    : CIpcResponseInfo(request.GetResponseCookie(), request.GetRequestId(),
                       request.GetTransportId()),
      m_messageId(id), m_messageType(type), m_isResponse(true)
{
    result = createDataCrypt(factory);
}

CIPCTLV::CIPCTLV(long& result, const CIpcMessage& message, IDataCrypt::PFDataCryptCreate factory)
    : m_messageId(message.getId()), m_messageType(message.getType())
{
    SetResponseCookieValue(message.getResponseCookie());
    m_requestId = message.getRequestId();
    m_transportId = message.getTransportId();
    // Must come before SetTLV, because createDataCrypt also calls setValuesThroughSlots and that
    // setting has to be in place when the attributes are loaded.
    result = createDataCrypt(factory);
    if (result != 0) return;
    // Only a header that lies inside its block is trusted to locate the body.
    result = message.validate();
    if (result != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::validate", result);
        return;
    }
    // A message with no body is valid: the attribute list stays empty and result stays 0.
    if (message.getPayloadLength() != 0)
        result = SetTLV(message.getPayload(), message.getPayloadLength());
}

CIPCTLV::~CIPCTLV() = default;

// Returns 0 with no protection object when factory is null. That absence of m_dataCrypt is what
// every method below tests to choose between plain and encrypted values.
long CIPCTLV::createDataCrypt(IDataCrypt::PFDataCryptCreate factory)
{
    if (!factory) return 0;
    IDataCrypt* created = nullptr;
    long rc = factory(created);
    // Ownership is taken before rc is tested, so an object that a failing factory still handed
    // back is released by the reset below.
    m_dataCrypt.reset(created);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "IDataCrypt::PFDataCryptCreate", rc);
        m_dataCrypt.reset();
    }
    setValuesThroughSlots(m_dataCrypt != nullptr);
    return rc;
}

// Works in two passes: a call to GetTLV with no buffer learns the size, then a block of that size
// is built and the attributes are written into its payload. out stays null on every error.
long CIPCTLV::getIpcMessage(CIpcMessage*& out)
{
    out = nullptr;
    unsigned int size = 0;
    long rc = GetTLV(nullptr, size);
    // TLV_ERROR_INSUFFICIENT_BUFFER is the expected answer to the size query, since no buffer was
    // given.
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
        return rc;
    }
    CIpcMessage* built = nullptr;
    rc = CIpcMessage::buildIpcMessage(built, size, m_messageId, m_messageType, *this, m_isResponse);
    // Takes the block over before rc is tested, so each early return below frees it.
    CIpcMessagePtr msg(built);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::buildIpcMessage", rc);
        return rc;
    }
    // With no attributes the message consists of its header alone, and there is no payload to
    // fill.
    if (size != 0) {
        unsigned int written = size;
        rc = GetTLV(msg->getPayload(), written);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
            return rc;
        }
    }
    out = msg.release();  // the caller frees it (destroyIpcMessage)
    return 0;
}

// The common path for adding a value. With protection, the value is encrypted first and the limits
// apply to the encrypted length, which is what travels. checkTotal selects the test against the
// reader's maximum message size; the typed helpers in this file pass false and so skip it.
long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data,
                           bool checkTotal)
{
    // The header, the body so far and the new attribute's own 4 bytes must fit the reader.
    const uint64_t fixed = CIpcMessage::HEADER_LENGTH + wireSize() + CSingleTLV::HEADER_SIZE;
    if (!m_dataCrypt) {
        if (checkTotal && fixed + length > CIpcMessage::MAX_READ_LENGTH)
            return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
        return CTLV::AddAttribute(type, length, data);
    }
    unsigned char* cipher = nullptr;
    unsigned int cipherLength = 0;
    long rc = m_dataCrypt->EncryptDataAlloc(data, length, cipher, cipherLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "IDataCrypt::EncryptDataAlloc", rc);
        m_dataCrypt->CryptMemFree(cipher, false);
        return rc;
    }
    // The attribute length is 16 bits and encryption may lengthen a value that fitted before.
    // Without this test the cast below would cut a length of 65540 down to 4.
    if (cipherLength > 0xFFFF) {
        CAPPLOG_DEBUG('E', "Obfuscated value is greater 64K");
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    } else if (checkTotal && fixed + cipherLength > CIpcMessage::MAX_READ_LENGTH) {
        rc = TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    } else {
        rc = CTLV::AddAttribute(type, static_cast<unsigned short>(cipherLength), cipher);
        if (rc != 0) CAPPLOG_RETURN_CODE('E', "CTLV::AddAttribute", rc);
    }
    // Reached by the refusals above as well as by success, so the encrypted copy is released once
    // on each path.
    m_dataCrypt->CryptMemFree(cipher, false);
    return rc;
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short value)
{
    // The qualified call matters: an unqualified AddAttribute(type, value) would call this method
    // again without end.
    if (!m_dataCrypt) return CTLV::AddAttribute(type, value);
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    // A protected number is stored as an ordinary value with a length, holding its two bytes in
    // host order before encryption.
    return AddAttribute(type, sizeof value, bytes, false);
}

// On entry length is the capacity of buffer, on success the size of the value. The protected path
// decrypts the whole value even when only the size is asked for, so a size query followed by a
// read decrypts twice.
long CIPCTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                           unsigned char* buffer) const
{
    if (!m_dataCrypt) return CTLV::GetAttribute(index, type, length, buffer);
    const unsigned char* cipher = nullptr;
    unsigned short cipherLength = 0;
    long rc = CTLV::GetAttribute(index, type, cipherLength, &cipher);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTLV::GetAttribute", rc);
        return rc;
    }
    unsigned char* plain = nullptr;
    unsigned int plainLength = 0;
    rc = m_dataCrypt->DecryptDataAlloc(cipher, cipherLength, plain, plainLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "IDataCrypt::DecryptDataAlloc", rc);
        m_dataCrypt->CryptMemFree(plain, true);
        return rc;
    }
    // With capacity 0 and a 12-byte value, length becomes 12 and the caller gets
    // TLV_ERROR_INSUFFICIENT_BUFFER, the signal to call again with room. The 64K test is needed
    // only in this branch, because length itself cannot exceed 65535.
    if (length < plainLength) {
        if (plainLength > 0xFFFF) {
            CAPPLOG_DEBUG('E', "unobfuscated value is greater 64K");
            rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        } else {
            length = static_cast<unsigned short>(plainLength);
            rc = TLV_ERROR_INSUFFICIENT_BUFFER;
        }
    } else if (plainLength > 0 && !buffer) {
        // The caller claimed enough room but gave no buffer. An empty value needs none and goes on
        // to succeed with length 0.
        rc = TLV_ERROR_BAD_PARAMETER;
    } else {
        if (plainLength > 0) std::memcpy(buffer, plain, plainLength);
        length = static_cast<unsigned short>(plainLength);
    }
    // Releases the decrypted text on each outcome of the size tests. The flag is true for
    // decrypted data and false for ciphertext throughout this class.
    m_dataCrypt->CryptMemFree(plain, true);
    return rc;
}

long CIPCTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const
{
    if (!m_dataCrypt) return CTLV::GetAttribute(index, type, value);
    unsigned char bytes[sizeof value] = {};
    unsigned short length = sizeof value;
    long rc = GetAttribute(index, type, length, bytes);
    // The two-byte buffer was too small, so the value is longer than a number. A shorter one is
    // caught by the length test below. Both report TLV_ERROR_NOT_TV_FIELD and leave value
    // unchanged.
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) return TLV_ERROR_NOT_TV_FIELD;
    if (rc != 0) return rc;
    if (length != sizeof value) return TLV_ERROR_NOT_TV_FIELD;
    std::memcpy(&value, bytes, sizeof value);
    return 0;
}

long CIPCTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                           const unsigned char** value) const
{
    // Protected values can only be copied out.
    if (m_dataCrypt) return TLV_ERROR_NOT_IMPLEMENTED;
    return CTLV::GetAttribute(index, type, length, value);
}

long CIPCTLV::addStringValue(unsigned short type, const std::string& value)
{
    // The NUL is stored too, so 65534 characters take 65535 bytes, the most a 16-bit length can
    // hold.
    if (value.size() > 65534) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<unsigned short>(value.size() + 1),
                        reinterpret_cast<const unsigned char*>(value.c_str()), false);
}

long CIPCTLV::addStringValue(unsigned short type, const std::wstring& value)
{
    // Counted in 64 bits so that a huge string cannot wrap past the test. 16382 characters need
    // 16383 * 4 = 65532 bytes and pass; one more needs 65536 and is refused.
    const uint64_t bytes = (static_cast<uint64_t>(value.size()) + 1) * sizeof(wchar_t);
    if (bytes >= 65535) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<unsigned short>(bytes),
                        reinterpret_cast<const unsigned char*>(value.c_str()), false);
}

// An empty vector is stored as an attribute of length 0, so it is present but has no bytes.
long CIPCTLV::addVectorValue(unsigned short type, const std::vector<unsigned char>& value)
{
    if (value.size() > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<unsigned short>(value.size()),
                        value.empty() ? nullptr : value.data(), false);
}

namespace {
// Reads a string value of CharT units: the text up to the first NUL, with the last unit
// forced to NUL. Units are copied out with memcpy: the buffer need not be aligned for CharT.
// The text of units CharT units at p, up to the first NUL among all but the last one.
template <typename CharT>
size_t textUnits(const unsigned char* p, size_t units)
{
    // Also keeps units - 1 from wrapping round to a huge bound below.
    if (units == 0) return 0;
    if constexpr (sizeof(CharT) == 1) {
        // The last unit counts as the terminator whatever it holds: four bytes "abcd" without a
        // NUL give 3, the same as "abc" with one.
        return strnlen(reinterpret_cast<const char*>(p), units - 1);
    } else {
        size_t count = 0;
        for (; count + 1 < units; ++count) {
            CharT c;
            std::memcpy(&c, p + count * sizeof(CharT), sizeof c);
            if (c == 0) break;
        }
        return count;
    }
}

// Tries the value in place first, which needs no scratch copy. The protected form answers
// TLV_ERROR_NOT_IMPLEMENTED, and only then is the size asked for and the text decrypted into a
// buffer that is wiped. value is empty unless text was read.
template <typename CharT>
long getText(const CIPCTLV& tlv, unsigned int type, std::basic_string<CharT>& value,
             unsigned int occurrence)
{
    value.clear();
    // An unprotected value is read where it lies; a protected one only as a copy.
    const unsigned char* inPlace = nullptr;
    unsigned int inPlaceLength = 0;
    long rc = tlv.GetInfoByType(type, inPlace, inPlaceLength, occurrence);
    if (rc == 0) {
        // The division drops trailing bytes that do not make a whole unit: 10 bytes of wide text
        // are 2 units.
        const size_t count = textUnits<CharT>(inPlace, inPlaceLength / sizeof(CharT));
        try {
            if constexpr (sizeof(CharT) == 1) {
                value.clear();
                value.append(reinterpret_cast<const CharT*>(inPlace), count);
            } else {
                // Wide units may lie unaligned in the body: copied as bytes.
                value.resize(count);
                if (count > 0) std::memcpy(value.data(), inPlace, count * sizeof(CharT));
            }
        } catch (const std::exception&) {
            value.clear();
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        return 0;
    }
    // Other codes, such as the one for an absent attribute, are final and go to the caller.
    if (rc != TLV_ERROR_NOT_IMPLEMENTED) return rc;
    unsigned int length = 0;
    rc = tlv.GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    // A result of 0 for the size query means there is nothing to copy; it is returned as success
    // with value already empty.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    WipedBuffer buffer(length);
    if (!buffer.ok()) return TLV_ERROR_MEMALLOC_FAILED;
    rc = tlv.GetInfoByType(type, buffer.data(), length, occurrence);
    const size_t units = length / sizeof(CharT);
    if (rc == 0 && units > 0) {
        const CharT nul = 0;
        // Forcing the last unit to NUL is what ends the loop below, which has no bound of its own.
        // It gives the same text as textUnits does for a value read in place.
        std::memcpy(buffer.data() + (units - 1) * sizeof(CharT), &nul, sizeof nul);
        size_t count = 0;
        for (;;) {
            CharT c;
            std::memcpy(&c, buffer.data() + count * sizeof(CharT), sizeof c);
            if (c == 0) break;
            ++count;
        }
        try {
            value.resize(count);
        } catch (const std::exception&) {
            value.clear();
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        std::memcpy(value.data(), buffer.data(), count * sizeof(CharT));
    }
    return rc;
}
}  // namespace

long CIPCTLV::getStringValue(unsigned int type, std::string& value, unsigned int occurrence) const
{
    return getText(*this, type, value, occurrence);
}

long CIPCTLV::getStringValue(unsigned int type, std::wstring& value, unsigned int occurrence) const
{
    return getText(*this, type, value, occurrence);
}

// Asks for the size, then reads into a vector of that size. The bytes are returned as stored, with
// no terminator added or removed.
long CIPCTLV::getVectorValue(unsigned short type, std::vector<unsigned char>& value,
                             unsigned int occurrence) const
{
    value.clear();
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    // Success here means an empty value and returns the cleared vector; other codes are real
    // errors.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    try {
        value.resize(length);
    } catch (const std::exception&) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    rc = GetInfoByType(type, value.data(), length, occurrence);
    // The second call sets length to the size actually delivered, so the vector is fitted to that.
    if (rc == 0) value.resize(length);
    return rc;
}
