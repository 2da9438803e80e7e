// Code-sign block: marker, certificates, signatures. See CCodeSignTlv.h.
#include "ipc/CCodeSignTlv.h"

#include <cstring>
#include <strings.h>

// Assembles and reads the attribute list that carries a file's signature. A new or cleared block
// begins with the marker, after which certificates and signatures are appended through addValue,
// which guards the 16-bit type and length fields. Readers fetch the first attribute of a type by
// GetInfoByType. A block taken from bytes or from another block brings its own marker or none, so
// IsValid should be called before its content is used. The name table lets SetSignature derive a
// signature type from a path.
const char CCodeSignTlv::ms_Cookie[COOKIE_LENGTH + 1] = "VPNAPI code-sign block: marker, format 1.00";
// The text must stay exactly 43 characters: AddCookie stores and IsValid compares that many bytes,
// leaving out the NUL that ends the array.
static_assert(sizeof(CCodeSignTlv::ms_Cookie) == CCodeSignTlv::COOKIE_LENGTH + 1);

// Our own programs, scripts and libraries, in the order the look-up tries them.
const CCodeSignTlv::FileSignTuple CCodeSignTlv::ms_FileSignTuple[] = {
    {TLV_TYPE_SIG_DOWNLOADER, "vpndownloader.exe"},
    {TLV_TYPE_SIG_AGENT, "vpnagent.exe"},
    {TLV_TYPE_SIG_DOWNLOADER, "vpndownloader"},
    {TLV_TYPE_SIG_DOWNLOADER, "vpndownloader-cli"},
    {TLV_TYPE_SIG_DOWNLOADER_SCRIPT, "vpndownloader.sh"},
    {TLV_TYPE_SIG_AGENT, "vpnagentd"},
    {TLV_TYPE_SIG_CLI, "vpn"},
    {TLV_TYPE_SIG_GUI, "vpnui"},
    {TLV_TYPE_SIG_GUI, "vpnui.app"},
    {TLV_TYPE_SIG_UNINSTALLER, "vpn_uninstall.sh"},
    {TLV_TYPE_SIG_IPSEC_LIBRARY, "libvpnipsec.so"},
    {TLV_TYPE_SIG_INSTALLER_SCRIPT, "vpn_install.sh"},
    {TLV_TYPE_SIG_DIAG_INSTALLER_SCRIPT, "vpndiag_install.sh"},
    {TLV_TYPE_SIG_POSTURE_INSTALLER_SCRIPT, "vpnposture_install.sh"},
    {TLV_TYPE_SIG_NATIVE_ARCHIVE, "vpnnative.tgz"},
    {TLV_TYPE_SIG_SUPPORT_LIBRARY, "libvpncommon.so"},
};
// Counted here because the header declares the array without a bound, so sizeof works only after
// the initialiser above.
const unsigned int CCodeSignTlv::ms_NumFileSignTuple =
    sizeof(ms_FileSignTuple) / sizeof(ms_FileSignTuple[0]);
// Adding or removing a row stops the build until this number is changed too.
static_assert(sizeof(CCodeSignTlv::ms_FileSignTuple) / sizeof(CCodeSignTlv::FileSignTuple) == 16);

CCodeSignTlv::CCodeSignTlv()
{
    (void)AddCookie();
}

long CCodeSignTlv::AddCookie()
{
    return AddAttribute(TLV_TYPE_COOKIE, COOKIE_LENGTH,
                        reinterpret_cast<const unsigned char*>(ms_Cookie));
}

long CCodeSignTlv::Clear()
{
    // The qualified name is needed: a plain Clear() would call this method again without end.
    CTLV::Clear();
    return AddCookie();
}

long CCodeSignTlv::GetCodeSignTlv(unsigned char* buffer, unsigned int& length) const
{
    return GetTLV(buffer, length);
}

long CCodeSignTlv::SetCodeSignTlv(const unsigned char* data, unsigned int length)
{
    return SetTLV(data, length);
}

long CCodeSignTlv::SetCodeSignTlv(const CCodeSignTlv& other)
{
    return SetTLV(other);
}

long CCodeSignTlv::IsValid() const
{
    // One byte of room beyond the marker tells a longer value apart from an exact one.
    unsigned char value[COOKIE_LENGTH + 1] = {};
    unsigned int length = sizeof(value);
    // A 44-byte value still fits and is refused by its length below; with 45 bytes this call
    // itself fails and its code is passed on.
    long rc = GetInfoByType(TLV_TYPE_COOKIE, value, length, 0);
    if (rc != 0) return rc;
    // Only the whole marker counts: a prefix (the empty value included) or the marker with
    // anything after it is not a marker.
    if (length != COOKIE_LENGTH || std::memcmp(value, ms_Cookie, COOKIE_LENGTH) != 0)
        return TLV_ERROR_UNEXPECTED;
    return 0;
}

long CCodeSignTlv::addValue(TLV_TYPE type, const unsigned char* data, unsigned int length)
{
    // Both checks must precede the casts to unsigned short. Otherwise 65541 bytes would be stored
    // as 5, and type 65538 would become 2, a signer certificate.
    if (length > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    if (type > 0xFFFF) return TLV_ERROR_INVALID_TYPE;
    return AddAttribute(static_cast<unsigned short>(type), static_cast<unsigned short>(length),
                        data);
}

long CCodeSignTlv::GetCert(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(TLV_TYPE_CERT, buffer, length, 0);
}

long CCodeSignTlv::GetImCert(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(TLV_TYPE_IM_CERT, buffer, length, 0);
}

long CCodeSignTlv::SetCert(const unsigned char* data, unsigned int length)
{
    return addValue(TLV_TYPE_CERT, data, length);
}

long CCodeSignTlv::AddImCert(const unsigned char* data, unsigned int length)
{
    // Repeated calls append further certificates, while GetImCert returns only the first.
    return addValue(TLV_TYPE_IM_CERT, data, length);
}

long CCodeSignTlv::GetSignature(const char* /*path*/, unsigned char* buffer, unsigned int& length,
                                TLV_TYPE type) const
{
    // The type is used as given; TLV_TYPE_FROM_FILE is not resolved here, so a caller holding only
    // a path gets the type from GetTlvFileTypeFromFile first.
    return GetInfoByType(type, buffer, length, 0);
}

long CCodeSignTlv::SetSignature(const char* path, const unsigned char* data, unsigned int length,
                                TLV_TYPE type)
{
    if (type == TLV_TYPE_FROM_FILE) {
        if (!path) return TLV_ERROR_BAD_PARAMETER;
        // On a match this overwrites the local type, which addValue then uses. An answer of 0
        // therefore does not prove that a signature was added.
        if (GetTlvFileTypeFromFile(path, type) != 0) return 0;  // not one of our files
    }
    return addValue(type, data, length);
}

long CCodeSignTlv::GetTlvFileTypeFromFile(const char* path, TLV_TYPE& type)
{
    if (!path) return TLV_ERROR_BAD_PARAMETER;
    // "/tmp/VpnAgentD" gives the name "VpnAgentD", which matches "vpnagentd" and yields type 102.
    // Without a slash the whole path is the name; a path ending in a slash leaves an empty name,
    // which matches no row.
    const char* slash = std::strrchr(path, '/');
    const char* baseName = slash ? slash + 1 : path;
    for (unsigned int i = 0; i < ms_NumFileSignTuple; ++i) {
        if (::strcasecmp(baseName, ms_FileSignTuple[i].fileName) == 0) {
            type = ms_FileSignTuple[i].type;
            return 0;
        }
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

long CCodeSignTlv::GetDate(unsigned char* /*buffer*/, unsigned int& /*length*/) const
{
    // A size query gets this code as well, not TLV_ERROR_INSUFFICIENT_BUFFER.
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::SetDate(const unsigned char* /*data*/, unsigned int /*length*/)
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}
