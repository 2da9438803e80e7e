// Opaque-data accessor over an attribute list. See CSmartTLV.h.
#include "ipc/CSmartTLV.h"

#include "common/CAppLog.h"

// Stores and reads opaque values by attribute type on top of the inherited list. It narrows the
// accessor's wider integers to what the list takes, and turns the list's short-buffer status into
// the global one, with the needed size in length.
long CSmartTLV::setDataHelper(unsigned int id, const unsigned char* data, unsigned long length)
{
    if (!data && length != 0) {
        CAPPLOG_DEBUG('E', "Buffer is NULL");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Both limits make the 16-bit casts below lossless; 65536 would otherwise become 0.
    if (length > 0xFFFF || id > 0xFFFF) {
        CAPPLOG_DEBUG('E', "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    long rc = AddAttribute(static_cast<unsigned short>(id), static_cast<unsigned short>(length),
                           data);
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CTLV::AddAttribute", rc);
    return rc;
}

long CSmartTLV::getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& length,
                              unsigned int occurrence, unsigned int /*reserved*/) const
{
    // Without a buffer the capacity counts as 0, whatever the caller passed.
    if (!buffer) length = 0;
    if (length > 0xFFFFFFFEUL) {
        CAPPLOG_DEBUG('E', "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    unsigned int len = static_cast<unsigned int>(length);
    long rc = GetInfoByType(id, buffer, len, occurrence);
    if (rc == 0) {
        length = len;
        return 0;
    }
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = len;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    CAPPLOG_RETURN_CODE('E', "CTLV::GetInfoByType", rc);
    return rc;
}
