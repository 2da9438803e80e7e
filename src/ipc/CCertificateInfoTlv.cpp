// Certificate-information record. See CCertificateInfoTlv.h.
#include "ipc/CCertificateInfoTlv.h"

#include <string.h>

#include "common/CAppLog.h"

// Keeps a certificate's description as typed attributes and turns the whole record into one byte
// string and back. Each setter and getter pair ties one attribute number to one C++ type, so both
// must change together. Copying goes through the byte form: Assign serializes the source and
// parses the bytes into this record. This constructor reports through result, which the caller
// must check because the object exists even when the copy failed; an empty source counts as a
// failure.
CCertificateInfoTlv::CCertificateInfoTlv(long& result, const CCertificateInfoTlv& other)
{
    result = Assign(other);
    if (result != 0) CAPPLOG_RETURN_CODE('E', "CCertificateInfoTlv::Assign", result);
}

long CCertificateInfoTlv::Assign(const CCertificateInfoTlv& other)
{
    // Copying a record onto itself succeeds at once, even when it is empty, a case that Serialize
    // would answer with CERTIFICATEINFO_ERROR_NO_DATA.
    if (&other == this) return 0;
    std::vector<unsigned char> body;
    long rc = other.Serialize(body);
    // This record has not been touched yet, so a failure up to here leaves its attributes as they
    // were.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    rc = Deserialize(body);
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CCertificateInfoTlv::Deserialize", rc);
    // Wipes the temporary copy, which can hold certificate and signature data, whether or not
    // parsing succeeded. A memset just before the buffer is freed could be optimised away;
    // explicit_bzero is not.
    explicit_bzero(body.data(), body.size());
    return rc;
}

long CCertificateInfoTlv::Serialize(std::vector<unsigned char>& out) const
{
    // Clearing first means that every error return below leaves out empty, never with a caller's
    // old bytes.
    out.clear();
    if (GetAttributeCount() == 0) {
        CAPPLOG_DEBUG('E', "Data to serialize is empty");
        return CERTIFICATEINFO_ERROR_NO_DATA;
    }
    unsigned int size = 0;
    // A size query: without a buffer, TLV_ERROR_INSUFFICIENT_BUFFER is the expected answer and
    // size receives the length needed. For a 120-byte body, out grows to 120 bytes and the second
    // call fills it.
    long rc = GetTLV(nullptr, size);
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        try {
            out.resize(size);
        } catch (const std::exception&) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        rc = GetTLV(out.data(), size);
    }
    // Reached both when the size query failed for another reason and when the second call failed;
    // the sized buffer is dropped so that nobody takes it for a body.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
        out.clear();
    }
    return rc;
}

long CCertificateInfoTlv::Deserialize(const std::vector<unsigned char>& in)
{
    // Returns before SetTLV, so an empty vector cannot be used to empty the record.
    if (in.empty()) return 0;
    // SetTLV takes an unsigned int length. Without this test the cast below would cut a larger
    // size: 4294967301 bytes would be passed as 5.
    if (in.size() > 0xFFFFFFFFu) return TLV_ERROR_BAD_PARAMETER;
    long rc = SetTLV(in.data(), static_cast<unsigned int>(in.size()));
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CTLV::SetTLV", rc);
    return rc;
}

bool CCertificateInfoTlv::IsSmartcardInfoPopulated() const
{
    // Tests presence only, not content, and does not consult the from-smartcard flag; one missing
    // attribute of the four makes the answer false.
    return HasContainerName() && HasProviderName() && HasProviderType() && HasReaderName();
}

long CCertificateInfoTlv::SetThumbprint(const std::string& value)
{
    return SetData(ATTR_THUMBPRINT, value);
}

long CCertificateInfoTlv::GetThumbprint(std::string& value) const
{
    return getVariableData(ATTR_THUMBPRINT, value);
}

long CCertificateInfoTlv::SetCertStore(unsigned int value)
{
    return SetData(ATTR_CERT_STORE, value);
}

long CCertificateInfoTlv::GetCertStore(unsigned int& value) const
{
    return getFixedData(ATTR_CERT_STORE, value);
}

long CCertificateInfoTlv::SetCertPKCS7(const std::vector<unsigned char>& value)
{
    return SetData(ATTR_CERT_PKCS7, value);
}

long CCertificateInfoTlv::GetCertPKCS7(std::vector<unsigned char>& value) const
{
    return getVariableData(ATTR_CERT_PKCS7, value);
}

long CCertificateInfoTlv::SetContainerName(const std::string& value)
{
    return SetData(ATTR_CONTAINER_NAME, value);
}

long CCertificateInfoTlv::GetContainerName(std::string& value) const
{
    return getVariableData(ATTR_CONTAINER_NAME, value);
}

long CCertificateInfoTlv::SetProviderName(const std::string& value)
{
    return SetData(ATTR_PROVIDER_NAME, value);
}

long CCertificateInfoTlv::GetProviderName(std::string& value) const
{
    return getVariableData(ATTR_PROVIDER_NAME, value);
}

long CCertificateInfoTlv::SetProviderType(unsigned long value)
{
    return SetData(ATTR_PROVIDER_TYPE, value);
}

long CCertificateInfoTlv::GetProviderType(unsigned long& value) const
{
    return getFixedData(ATTR_PROVIDER_TYPE, value);
}

long CCertificateInfoTlv::SetFromSmartcard(bool value)
{
    return SetData(ATTR_FROM_SMARTCARD, value);
}

long CCertificateInfoTlv::GetFromSmartcard(bool& value) const
{
    // Preset so that a caller who ignores the return code does not read an uninitialised flag when
    // the attribute is absent. HasFromSmartcard tells an absent flag from a stored false.
    value = false;
    return getFixedData(ATTR_FROM_SMARTCARD, value);
}

long CCertificateInfoTlv::SetReaderName(const std::string& value)
{
    return SetData(ATTR_READER_NAME, value);
}

long CCertificateInfoTlv::GetReaderName(std::string& value) const
{
    return getVariableData(ATTR_READER_NAME, value);
}

long CCertificateInfoTlv::SetCertStoreMultiCertAuth(const std::string& value)
{
    // This textual store is attribute 10, separate from the numeric store in attribute 2; setting
    // one does not fill the other.
    return SetData(ATTR_CERT_STORE_MULTI_CERT_AUTH, value);
}

long CCertificateInfoTlv::GetCertStoreMultiCertAuth(std::string& value) const
{
    return getVariableData(ATTR_CERT_STORE_MULTI_CERT_AUTH, value);
}

long CCertificateInfoTlv::SetCertBase64(const std::string& value)
{
    return SetData(ATTR_CERT_BASE64, value);
}

long CCertificateInfoTlv::GetCertBase64(std::string& value) const
{
    return getVariableData(ATTR_CERT_BASE64, value);
}

long CCertificateInfoTlv::SetCertFormat(const std::string& value)
{
    return SetData(ATTR_CERT_FORMAT, value);
}

long CCertificateInfoTlv::GetCertFormat(std::string& value) const
{
    return getVariableData(ATTR_CERT_FORMAT, value);
}

long CCertificateInfoTlv::SetCertAuthSignatureBase64(const std::string& value)
{
    return SetData(ATTR_CERT_AUTH_SIGNATURE_BASE64, value);
}

long CCertificateInfoTlv::GetCertAuthSignatureBase64(std::string& value) const
{
    return getVariableData(ATTR_CERT_AUTH_SIGNATURE_BASE64, value);
}

long CCertificateInfoTlv::SetCertAuthSignatureHashAlg(const std::string& value)
{
    return SetData(ATTR_CERT_AUTH_SIGNATURE_HASH_ALG, value);
}

long CCertificateInfoTlv::GetCertAuthSignatureHashAlg(std::string& value) const
{
    return getVariableData(ATTR_CERT_AUTH_SIGNATURE_HASH_ALG, value);
}

long CCertificateInfoTlv::SetCertExchangedViaProtocol(bool value)
{
    return SetData(ATTR_CERT_EXCHANGED_VIA_PROTOCOL, value);
}

long CCertificateInfoTlv::GetCertExchangedViaProtocol(bool& value) const
{
    // Same preset as in GetFromSmartcard: the flag starts as false before the look-up.
    value = false;
    return getFixedData(ATTR_CERT_EXCHANGED_VIA_PROTOCOL, value);
}

long CCertificateInfoTlv::SetKSPName(const std::string& value)
{
    return SetData(ATTR_KSPNAME, value);
}

long CCertificateInfoTlv::GetKSPName(std::string& value) const
{
    return getVariableData(ATTR_KSPNAME, value);
}
