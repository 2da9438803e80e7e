// Signed-file container: a shell script or XML file whose ordinary text (the signed part)
// is followed by a signature block holding a serialised code-sign block, raw for a script
// and as base64 inside an XML comment for an XML file. Three fixed-width fields inside the
// signed part carry its length, a signing timestamp and an object name:
//
//   NAME=<value padded with spaces to the field's width>
//
// The signed-length field names the first N bytes of the file as the signed part; Open
// rewrites it in its canonical form ("0x%08x" of N), so what is signed is a text that
// carries its own exact length. The file-signature verifier uses the reading side; Write
// and the setters produce signed files.
//
// The whole file is held in memory (read within CBinaryFile's size limit); fields are found
// by a plain scan from the start of the signed part and must end inside it, whatever the
// file holds. An object is used by one thread; the verifier makes one for each check.
#pragma once

#include <string>
#include <vector>

#include "certs/ISignFileInterface.h"
#include "ipc/CCodeSignTlv.h"

class CSignFile : public ISignFileInterface
{
public:
    // ELF files are never classified as signable on this platform.
    enum SignFileType { SIGN_FILE_UNKNOWN = 0, SIGN_FILE_ELF = 1, SIGN_FILE_BASH = 2, SIGN_FILE_XML = 3 };

    static const char m_szBashHeader_bash[];
    static const char m_szBashHeader_sh[];
    static const char m_szXmlHeader[];
    static const char m_szBashSizeVariable[];
    static const char m_szBashSizeVariableDefault[];
    static const char m_szVexloQPBaseSizeVar[];
    static const char m_szVexloQPBaseSizeVarDefault[];
    static const char m_szVexloQPTimestampVar[];
    static const char m_szVexloQPTimestampVarDefault[];
    static const char m_szVexloQPObjnameVar[];
    static const char m_szVexloQPObjnameVarDefault[];
    static const char m_szVexloQPBase64SignatureVar[];
    static const char m_szXmlCommentPrefix[];
    static const char m_szXmlCommentPostfix[];

    // Field widths: each default value is exactly as long as its field.
    static constexpr size_t SIZE_FIELD_WIDTH = 10;
    static constexpr size_t TIMESTAMP_FIELD_WIDTH = 18;
    static constexpr size_t OBJNAME_FIELD_WIDTH = 256;
    // Base64 line length of an XML signature block.
    static constexpr int BASE64_LINE_LENGTH = 76;

    CSignFile() = default;
    ~CSignFile() override = default;
    CSignFile(const CSignFile&) = delete;
    CSignFile& operator=(const CSignFile&) = delete;

    // Reads a file and splits it. Status 0; CBinaryFile's status when it cannot be read;
    // GLOBAL_ERROR_UNKNOWN for a file that is neither a script nor XML, or whose signed
    // length is unreadable or larger than the file; GLOBAL_ERROR_BAD_HANDLE without the
    // signed-length field; GLOBAL_ERROR_UNEXPECTED for an XML block that is not wrapped as
    // written; the code-sign block's parse status. A failure leaves the object empty and
    // the held block unchanged; the held block is replaced only by a file that has one.
    long Open(const char* path) override;
    // GLOBAL_ERROR_NOT_INITIALIZED while nothing is open.
    long GetBinary(const unsigned char*& data, unsigned int& length) const override;
    long GetTlv(CCodeSignTlv& block) const override;
    long SetTlv(const CCodeSignTlv& block) override;
    // Writes the signed part and the held block (atomically, through CBinaryFile). A block
    // without any attribute writes the signed part alone.
    long Write(const char* path) override;
    // The fields of the buffer in memory (Write stores them); a field write that does not
    // fit leaves the buffer unchanged.
    long SetTimestamp(unsigned long long timestamp) override;
    long GetTimestamp(unsigned long long& timestamp) const override;
    long SetObjname(const std::string& name) override;
    long GetObjname(std::string& name) const override;

    // Frees the buffer; both lengths become 0; the held block stays.
    void ClearPrivateData();

    // Whether a file on disk begins with a script (XML) header; a file that holds no more
    // than the header counts. False, logged, when the file cannot be read.
    static bool IsBashFile(const char* path);
    static bool IsXmlFile(const char* path);

private:
    SignFileType fileType() const;
    bool isSignable() const;
    // The field names of the buffer's kind.
    const char* sizeFieldName() const;

    long getBinaryLength(unsigned int& length) const;
    long setBinaryLength(unsigned int length);
    long setSignatureBuffer(const unsigned char* data, size_t length);
    long checkFieldAccess() const;

    // Where fields may lie: the signed part once the file is open (the signature block is
    // not covered by the signature, so a field there is never read or written), the whole
    // buffer while Open looks for the signed-length field itself.
    size_t fieldSearchEnd() const;
    long getStringValueOffset(const char* name, size_t& offset) const;
    long getStringValue(const char* name, size_t width, std::string& value) const;
    long setStringValue(const char* name, size_t width, const std::string& value);
    static long convertStringToNumber(const std::string& text, unsigned long long maximum,
                                      unsigned long long& value);
    enum class HeaderProbe { MATCH, NO_MATCH, OPEN_FAILED, READ_FAILED };
    // Reads up to probeLength bytes of a file and compares them with the headers.
    static HeaderProbe probeHeader(const char* path, const char* const* headers,
                                   size_t headerCount, size_t probeLength);

    std::vector<unsigned char> m_fileBuffer;  // empty: nothing open
    unsigned int m_fileLength = 0;
    unsigned int m_binaryLength = 0;  // N, the signed part's length; 0 while nothing is open
    CCodeSignTlv m_codeSignTlv;
};
