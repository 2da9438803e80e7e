// Base of every IPC message class: an attribute list joined with the message's identity
// (id, type, response flag) and routing (CIpcResponseInfo). It turns the list into a
// CIpcMessage and back, adds and reads strings, byte vectors and numbers, and, when built
// with a protection factory, protects every attribute value with an IDataCrypt so secrets
// never cross the local link in clear.
//
// Pattern of the message classes: public single inheritance, no data members; constructors
// take a long& result first and build on one of the four forms below (no response expected,
// request, response to a received request, received message); one setter and one getter per
// attribute; an absent attribute reads as TLV_ERROR_NO_ATTRIBUTE.
// Objects are not shared between threads.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "crypt/IDataCrypt.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/CTLV.h"
#include "ipc/IpcMessageIds.h"

class IIpcResponseCB;

class CIPCTLV : protected CTLV, public CIpcResponseInfo
{
public:
    // Form 1: a message that expects no response (routing all zero).
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type,
            IDataCrypt::PFDataCryptCreate factory);
    // Form 2: a request; the cookie (non-null) routes the response back.
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* cookie,
            IDataCrypt::PFDataCryptCreate factory);
    // Form 3: the response to a received request (routing copied, response flag set).
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type,
            const CIpcResponseInfo& request, IDataCrypt::PFDataCryptCreate factory);
    // Form 4: a received message; the body is accepted whole or not at all.
    CIPCTLV(long& result, const CIpcMessage& message, IDataCrypt::PFDataCryptCreate factory);
    ~CIPCTLV() override;

    CIPCTLV(const CIPCTLV&) = delete;
    CIPCTLV& operator=(const CIPCTLV&) = delete;

    // Serialises into a new message owned by the caller (destroyIpcMessage).
    long getIpcMessage(CIpcMessage*& out);

    // Slots 2-4 and 6, protecting values when the message is protected.
    long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                      unsigned char* buffer) const override;
    long GetAttribute(unsigned int index, unsigned short& type,
                      unsigned short& value) const override;
    long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                      const unsigned char** value) const override;
    long AddAttribute(unsigned short type, unsigned short value) override;

    // Appends a length-prefixed value (protected when the message is); with checkTotal,
    // refuses a value that would make the message larger than any reader accepts.
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* data,
                      bool checkTotal);

    long addStringValue(unsigned short type, const std::string& value);
    long addStringValue(unsigned short type, const std::wstring& value);
    long addVectorValue(unsigned short type, const std::vector<unsigned char>& value);
    long getStringValue(unsigned int type, std::string& value, unsigned int occurrence) const;
    long getStringValue(unsigned int type, std::wstring& value, unsigned int occurrence) const;
    long getVectorValue(unsigned short type, std::vector<unsigned char>& value,
                        unsigned int occurrence) const;

    // Fixed-size numbers in host order as length-prefixed values. The getter requires the
    // stored value to have exactly the number's size and leaves the output unchanged
    // otherwise.
    template <typename T>
    long addNumericValue(unsigned short type, const T& value)
    {
        static_assert(std::is_arithmetic_v<T>);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        return AddAttribute(type, static_cast<unsigned short>(sizeof(T)), bytes, false);
    }
    template <typename T>
    long getNumericValue(unsigned int type, T& value, unsigned int occurrence = 0) const
    {
        static_assert(std::is_arithmetic_v<T>);
        unsigned char bytes[sizeof(T)] = {};
        unsigned int length = sizeof(T);
        long rc = GetInfoByType(type, bytes, length, occurrence);
        if (rc != 0) return rc;
        if (length != sizeof(T)) return TLV_ERROR_INVALID_BUFFER;
        std::memcpy(&value, bytes, sizeof(T));
        return 0;
    }

    IPC_MESSAGE_ID GetMessageId() const { return m_messageId; }
    IPC_MESSAGE_TYPE GetMessageType() const { return m_messageType; }
    bool IsResponseMessage() const { return m_isResponse; }
    bool IsProtected() const { return m_dataCrypt != nullptr; }

    // Read access to the attribute list.
    using CTLV::GetAttributeCount;
    using CTLV::GetInfoByType;
    using CTLV::GetNextAttribute;
    using CTLV::GetType;
    using CTLV::GetTypeCount;
    using CTLV::HasAttribute;
    using CTLV::IsBasicValue;
    using CTLV::NextTLV;

private:
    // The list's unprotected byte form stays out of reach: byte values go through the
    // protecting form above.
    using CTLV::AddAttribute;

    long createDataCrypt(IDataCrypt::PFDataCryptCreate factory);

    IPC_MESSAGE_ID m_messageId;
    IPC_MESSAGE_TYPE m_messageType;
    bool m_isResponse = false;
    DataCryptPtr m_dataCrypt;
};
