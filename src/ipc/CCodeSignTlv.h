// Code-sign block: the attribute list that signed scripts, XML files and programs carry
// behind their signed part. It holds a fixed marker (always the first thing a block is
// given), the signer's certificate, intermediate certificates and the signature, either
// under the general signature type or under the type of one of our own files, chosen by
// its base name. Not an IPC message: it has no header and is never protected; it only
// lives inside signed files (CSignFile writes and reads it, the file-signature verifier
// checks it). Values are raw bytes of at most 65535 each, without NUL.
// Owned by one thread at a time.
#pragma once

#include "ipc/CTLV.h"

class CCodeSignTlv : public CTLV
{
public:
    enum TLV_TYPE : unsigned int {
        // For SetSignature only: take the type from the file's name.
        TLV_TYPE_FROM_FILE = 0,
        TLV_TYPE_COOKIE = 1,
        TLV_TYPE_CERT = 2,
        TLV_TYPE_IM_CERT = 3,
        TLV_TYPE_SIGNATURE = 6,
        // Signatures of our own files, by the role of the file.
        TLV_TYPE_SIG_DOWNLOADER = 100,
        TLV_TYPE_SIG_DOWNLOADER_SCRIPT = 101,
        TLV_TYPE_SIG_AGENT = 102,
        TLV_TYPE_SIG_CLI = 103,
        TLV_TYPE_SIG_GUI = 104,
        TLV_TYPE_SIG_UNINSTALLER = 106,
        TLV_TYPE_SIG_IPSEC_LIBRARY = 107,
        TLV_TYPE_SIG_INSTALLER_SCRIPT = 108,
        TLV_TYPE_SIG_DIAG_INSTALLER_SCRIPT = 109,
        TLV_TYPE_SIG_POSTURE_INSTALLER_SCRIPT = 110,
        TLV_TYPE_SIG_NATIVE_ARCHIVE = 111,
        TLV_TYPE_SIG_SUPPORT_LIBRARY = 112,
    };

    struct FileSignTuple {
        TLV_TYPE type;
        const char* fileName;  // base name, compared ignoring case
    };

    // The marker: 43 ASCII characters, the same in every block.
    static constexpr unsigned int COOKIE_LENGTH = 43;
    static const char ms_Cookie[COOKIE_LENGTH + 1];
    static const FileSignTuple ms_FileSignTuple[];
    static const unsigned int ms_NumFileSignTuple;

    // A block holding the marker only (a failure to add it is not reported; IsValid
    // then fails).
    CCodeSignTlv();
    ~CCodeSignTlv() override = default;

    long AddCookie();
    // Removes every attribute and adds the marker again.
    long Clear();

    // Serialises the block; a null buffer with length 0 asks for the size
    // (TLV_ERROR_INSUFFICIENT_BUFFER and the length needed).
    long GetCodeSignTlv(unsigned char* buffer, unsigned int& length) const;
    // Replaces the content by the attributes parsed from bytes (all or nothing: on a parse
    // failure the block is empty, without marker).
    long SetCodeSignTlv(const unsigned char* data, unsigned int length);
    // Replaces the content by a copy of other's attributes, in order.
    long SetCodeSignTlv(const CCodeSignTlv& other);

    // 0 when the first marker attribute is exactly the 43 marker bytes. A missing marker
    // gives TLV_ERROR_NO_ATTRIBUTE, a value longer than 44 bytes
    // TLV_ERROR_INSUFFICIENT_BUFFER, any other difference (a prefix, an empty value, a
    // trailing NUL) TLV_ERROR_UNEXPECTED.
    long IsValid() const;

    // Copy the first signer (intermediate) certificate into buffer. length: in, the
    // buffer's size; out, the value's length. Too short (or null with 0, a size query):
    // TLV_ERROR_INSUFFICIENT_BUFFER and the length needed; absent: TLV_ERROR_NO_ATTRIBUTE.
    long GetCert(unsigned char* buffer, unsigned int& length) const;
    long GetImCert(unsigned char* buffer, unsigned int& length) const;
    // Append a signer (intermediate) certificate; more than 65535 bytes are refused with
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long SetCert(const unsigned char* data, unsigned int length);
    long AddImCert(const unsigned char* data, unsigned int length);

    // The first signature of a type, read like GetCert; the path is not used.
    long GetSignature(const char* path, unsigned char* buffer, unsigned int& length,
                      TLV_TYPE type) const;
    // Appends a signature under type; TLV_TYPE_FROM_FILE takes the type from the path's
    // base name (null path: TLV_ERROR_BAD_PARAMETER; a name of no row: nothing is added
    // and the answer is 0).
    long SetSignature(const char* path, const unsigned char* data, unsigned int length,
                      TLV_TYPE type);

    // The signature type of a file by its base name (the text after the last '/'),
    // ignoring case; no row: TLV_ERROR_NO_ATTRIBUTE and type unchanged.
    static long GetTlvFileTypeFromFile(const char* path, TLV_TYPE& type);

    // Signing dates are not carried: TLV_ERROR_NOT_IMPLEMENTED, nothing changes.
    long GetDate(unsigned char* buffer, unsigned int& length) const;
    long SetDate(const unsigned char* data, unsigned int length);

private:
    long addValue(TLV_TYPE type, const unsigned char* data, unsigned int length);
};
