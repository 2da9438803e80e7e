// Signed-file container: open, split, fields, write. See CSignFile.h.
#include "certs/CSignFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "common/CAppLog.h"
#include "common/CBinaryFile.h"
#include "common/StatusCodes.h"
#include "common/lBase64.h"
#include "platform/CWholeFileReader.h"

// Splits a bash or XML file into a signed part and a trailing signature block, edits fixed-width
// text fields inside the signed part, and writes both back as one file. Open has to succeed first:
// it loads the bytes, takes the split point from the size field and parses what follows into
// m_codeSignTlv. GetBinary then hands out the signed bytes, GetTlv and SetTlv exchange the block,
// and Write joins the two. m_binaryLength is the shared state that ties this together: zero means
// not split yet, and otherwise it also bounds the field lookups.
#define VPN_SIGNFILE_TEN_DIGITS "1234567890"

// Matched as a bare prefix, so a first line that goes on after the interpreter path, with options
// for instance, still counts as bash.
const char CSignFile::m_szBashHeader_bash[] = "#!/bin/bash";
const char CSignFile::m_szBashHeader_sh[] = "#!/bin/sh";
const char CSignFile::m_szXmlHeader[] = "<?xml version=";
// The "=" belongs to the field name, so a value starts at the match offset plus the name's length.
const char CSignFile::m_szBashSizeVariable[] = "BASH_BASE_SIZE=";
// Zero is the unsigned state: getBinaryLength reads it as the length of the whole file.
const char CSignFile::m_szBashSizeVariableDefault[] = "0x00000000";
const char CSignFile::m_szVexloQPBaseSizeVar[] = "VEXLO_QP_BASE_SIZE=";
const char CSignFile::m_szVexloQPBaseSizeVarDefault[] = "0x00000000";
const char CSignFile::m_szVexloQPTimestampVar[] = "VEXLO_QP_TIMESTAMP=";
const char CSignFile::m_szVexloQPTimestampVarDefault[] = "0x0000000000000000";
const char CSignFile::m_szVexloQPObjnameVar[] = "VEXLO_QP_OBJNAME=";
// The digits repeated and cut after the 256th character.
const char CSignFile::m_szVexloQPObjnameVarDefault[] =
    VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS
    VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS
    VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS
    VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS
    VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS
    VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS VPN_SIGNFILE_TEN_DIGITS
    VPN_SIGNFILE_TEN_DIGITS "123456";
// Precedes the base64 text inside an XML comment; Write emits it and setSignatureBuffer searches
// for it. Bash files carry the block as raw bytes without it.
const char CSignFile::m_szVexloQPBase64SignatureVar[] = "VEXLO_QP_BASE64_SIGNATURE=";
const char CSignFile::m_szXmlCommentPrefix[] = "<!--";
const char CSignFile::m_szXmlCommentPostfix[] = "-->";

#undef VPN_SIGNFILE_TEN_DIGITS

// A field is overwritten in place at exactly its width, so a default of another length would leave
// stale characters or run into the text behind it. The size default has 10 characters: "0x" and
// eight hexadecimal digits.
static_assert(sizeof(CSignFile::m_szBashSizeVariableDefault) - 1 == CSignFile::SIZE_FIELD_WIDTH);
static_assert(sizeof(CSignFile::m_szVexloQPBaseSizeVarDefault) - 1 == CSignFile::SIZE_FIELD_WIDTH);
// "0x" and sixteen digits, 18 characters, the same shape that SetTimestamp prints.
static_assert(sizeof(CSignFile::m_szVexloQPTimestampVarDefault) - 1 ==
              CSignFile::TIMESTAMP_FIELD_WIDTH);
// 25 runs of ten digits and six more make 256 characters.
static_assert(sizeof(CSignFile::m_szVexloQPObjnameVarDefault) - 1 == CSignFile::OBJNAME_FIELD_WIDTH);

namespace {

// Position of the first occurrence of text in [from, end) of bytes, or end.
size_t signFileFindText(const std::vector<unsigned char>& bytes, size_t from, size_t end, const char* text)
{
    // The end doubles as the "not found" answer, so callers compare the result with the end they
    // passed. That works only while their end is no larger than the buffer, because it is clamped
    // here first.
    const size_t length = std::strlen(text);
    end = std::min(end, bytes.size());
    // Handles a start past the end and a range shorter than the text, and it keeps the unsigned
    // subtraction from wrapping.
    if (from > end || end - from < length) return end;
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(from);
    auto last = bytes.begin() + static_cast<std::ptrdiff_t>(end);
    auto hit = std::search(first, last, text, text + length);
    return hit == last ? end : static_cast<size_t>(hit - bytes.begin());
}

bool signFileBeginsWith(const unsigned char* data, size_t size, const char* header)
{
    const size_t length = std::strlen(header);
    // The size test comes first, so memcmp is not reached for an empty buffer, whose data pointer
    // may be null.
    return size >= length && std::memcmp(data, header, length) == 0;
}

int signFileHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CSignFile::SignFileType CSignFile::fileType() const
{
    // Derived from the buffer's first bytes on each call, not stored, so an empty buffer gives
    // SIGN_FILE_UNKNOWN.
    const unsigned char* data = m_fileBuffer.data();
    const size_t size = m_fileBuffer.size();
    if (signFileBeginsWith(data, size, m_szBashHeader_bash) || signFileBeginsWith(data, size, m_szBashHeader_sh))
        return SIGN_FILE_BASH;
    if (signFileBeginsWith(data, size, m_szXmlHeader)) return SIGN_FILE_XML;
    return SIGN_FILE_UNKNOWN;
}

bool CSignFile::isSignable() const
{
    const SignFileType type = fileType();
    return type == SIGN_FILE_BASH || type == SIGN_FILE_XML;
}

const char* CSignFile::sizeFieldName() const
{
    // An unknown type also gets the bash name, so callers check isSignable before they rely on the
    // answer.
    return fileType() == SIGN_FILE_XML ? m_szVexloQPBaseSizeVar : m_szBashSizeVariable;
}

void CSignFile::ClearPrivateData()
{
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back. With m_binaryLength
    // at zero, GetBinary and Write refuse until another Open succeeds.
    m_fileBuffer.clear();
    m_fileBuffer.shrink_to_fit();
    m_fileLength = 0;
    m_binaryLength = 0;
}

long CSignFile::Open(const char* path)
{
    ClearPrivateData();
    const char* shownPath = path ? path : "(null)";

    unsigned char* raw = nullptr;
    unsigned int size = 0;
    long rc = CBinaryFile::Read(path ? path : "", raw, size);
    // Takes ownership before rc is looked at, so whatever array Read handed over is released on
    // the error path too.
    std::unique_ptr<unsigned char[]> contents(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CBinaryFile::Read", rc, "file %s", shownPath);
        return rc;
    }
    m_fileBuffer.assign(contents.get(), contents.get() + size);
    // Frees the first copy now, as m_fileBuffer holds the bytes and two copies of a large file
    // need not live through the parsing.
    contents.reset();
    m_fileLength = size;

    // The lambda gives the steps below one exit, so a failure in any of them reaches the single
    // cleanup after it.
    rc = [&]() -> long {
        unsigned int binaryLength = 0;
        long result = getBinaryLength(binaryLength);
        if (result != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::getBinaryLength", result);
            return result;
        }
        // Writes the resolved length back in a uniform form, which matters when the field held
        // zero: in a 5000-byte file "0x00000000" becomes "0x00001388" in the buffer, and so in the
        // bytes GetBinary returns.
        result = setBinaryLength(binaryLength);
        if (result != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::setBinaryLength", result);
            return result;
        }
        // The signed part must hold its own length field, so the signature always covers
        // the length that splits the file.
        size_t fieldOffset = 0;
        (void)getStringValueOffset(sizeFieldName(), fieldOffset);  // found just above
        const size_t fieldEnd = fieldOffset + std::strlen(sizeFieldName()) + SIZE_FIELD_WIDTH;
        // In a bash file with the size field at offset 12, the name takes 15 bytes and the value
        // 10, so the field ends at 37 and a binary length below 37 is refused. A length beyond the
        // file is refused as well, which keeps the subtraction and pointer below in range.
        if (binaryLength > m_fileLength || fieldEnd > binaryLength) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Invalid Binary Length.  Binary length: [%u], File buffer length: [%u]",
                          binaryLength, m_fileLength);
            return GLOBAL_ERROR_UNKNOWN;
        }
        // Equal lengths mean that nothing follows the signed part, so there is no block to parse.
        if (binaryLength < m_fileLength) {
            // The pointer must lie inside m_fileBuffer, because the XML path turns it back into an
            // offset.
            result = setSignatureBuffer(m_fileBuffer.data() + binaryLength,
                                        m_fileLength - binaryLength);
            if (result != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::setSignatureBuffer", result);
                return result;
            }
        }
        // Set last: until here field lookups cover the whole buffer, and from here on they stop at
        // the signed part, so text in the signature block cannot be taken for a field.
        m_binaryLength = binaryLength;
        return 0;
    }();
    if (rc != 0) ClearPrivateData();
    return rc;
}

long CSignFile::getBinaryLength(unsigned int& length) const
{
    if (!isSignable()) return GLOBAL_ERROR_UNKNOWN;
    std::string text;
    long rc = getStringValue(sizeFieldName(), SIZE_FIELD_WIDTH, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::getStringValue", rc);
        return rc;
    }
    unsigned long long value = 0;
    // The 32-bit maximum is what makes the narrowing cast below lossless.
    rc = convertStringToNumber(text, UINT32_MAX, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::convertStringToNumber", rc);
        return rc;
    }
    // 0 (the default value) stands for the whole file.
    length = value == 0 ? m_fileLength : static_cast<unsigned int>(value);
    return 0;
}

long CSignFile::setBinaryLength(unsigned int length)
{
    if (!isSignable()) return GLOBAL_ERROR_UNKNOWN;
    char text[SIZE_FIELD_WIDTH + 1];
    // "0x" and eight padded digits fill the 10-character field exactly; the extra byte in the
    // array is for the terminator.
    std::snprintf(text, sizeof(text), "0x%08x", length);
    return setStringValue(sizeFieldName(), SIZE_FIELD_WIDTH, text);
}

long CSignFile::setSignatureBuffer(const unsigned char* data, size_t length)
{
    // Declared outside the XML branch because data is pointed at it there and is still read by the
    // parse below.
    std::vector<unsigned char> decoded;
    if (fileType() == SIGN_FILE_XML) {
        // <!--VEXLO_QP_BASE64_SIGNATURE=base64-->, anything before the comment or after it
        // ignored.
        const size_t begin = static_cast<size_t>(data - m_fileBuffer.data());
        const size_t end = begin + length;
        // The three searches run in order, each starting after the previous match: comment
        // opening, signature tag, comment end. The tag need not directly follow the opening, and
        // the text between tag and comment end is what gets decoded.
        const size_t prefix = signFileFindText(m_fileBuffer, begin, end, m_szXmlCommentPrefix);
        if (prefix == end) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Unable to find Xml Comment prefix (\"%s\") in signature",
                          m_szXmlCommentPrefix);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const size_t tag = signFileFindText(m_fileBuffer, prefix + std::strlen(m_szXmlCommentPrefix), end,
                                    m_szVexloQPBase64SignatureVar);
        if (tag == end) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to find signature tag (\"%s\") in signature",
                          m_szVexloQPBase64SignatureVar);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const size_t text = tag + std::strlen(m_szVexloQPBase64SignatureVar);
        const size_t postfix = signFileFindText(m_fileBuffer, text, end, m_szXmlCommentPostfix);
        if (postfix == end) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Unable to find Xml Comment postfix (\"%s\") in signature",
                          m_szXmlCommentPostfix);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        std::istringstream in(std::string(m_fileBuffer.begin() + static_cast<std::ptrdiff_t>(text),
                                          m_fileBuffer.begin() + static_cast<std::ptrdiff_t>(postfix)));
        std::ostringstream out;
        long rc = lBase64::Decode(in, out);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "lBase64::Decode", rc);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const std::string bytes = out.str();
        decoded.assign(bytes.begin(), bytes.end());
        // From here both file types share one path: data and length describe the raw block,
        // whether it came from the file or from base64.
        data = decoded.data();
        length = decoded.size();
    }
    // The parser takes an unsigned int, so a larger size would be cut by the cast below.
    if (length > UINT32_MAX) return GLOBAL_ERROR_UNEXPECTED;
    // Parsed aside, so a block that does not parse leaves the held one as it was.
    static const unsigned char kNoBytes = 0;
    CCodeSignTlv parsed;
    // An empty vector's data pointer may be null, so a zero length goes with the address of a real
    // byte instead.
    long rc = parsed.SetCodeSignTlv(length > 0 ? data : &kNoBytes, static_cast<unsigned int>(length));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::SetCodeSignTlv", rc);
        return rc;
    }
    return m_codeSignTlv.SetCodeSignTlv(parsed);
}

long CSignFile::GetBinary(const unsigned char*& data, unsigned int& length) const
{
    if (m_binaryLength == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Binary length was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    // The caller gets a view into m_fileBuffer, not a copy. It lasts until the next Open or
    // ClearPrivateData, and later field setters change the bytes seen through it.
    data = m_fileBuffer.data();
    length = m_binaryLength;
    return 0;
}

long CSignFile::GetTlv(CCodeSignTlv& block) const
{
    long rc = block.SetCodeSignTlv(m_codeSignTlv);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::SetCodeSignTlv", rc);
    return rc;
}

long CSignFile::SetTlv(const CCodeSignTlv& block)
{
    long rc = m_codeSignTlv.SetCodeSignTlv(block);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::SetCodeSignTlv", rc);
    return rc;
}

long CSignFile::Write(const char* path)
{
    const char* shownPath = path ? path : "(null)";
    if (!isSignable()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to find a signable file type for file %s",
                      shownPath);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_binaryLength == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CSignFile was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }

    std::vector<unsigned char> block;
    unsigned int blockLength = 0;
    // First call asks for the size: with no buffer, the insufficient-buffer status brings back the
    // length needed. If it returns 0 instead, the block stays empty and only the signed part is
    // written.
    long rc = m_codeSignTlv.GetCodeSignTlv(nullptr, blockLength);
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        block.resize(blockLength);
        rc = m_codeSignTlv.GetCodeSignTlv(block.data(), blockLength);
        // Trims to the length the second call reported, should it be less than the first answer.
        block.resize(blockLength);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::GetCodeSignTlv", rc);
        return rc;
    }

    // Copies only the signed part, so a signature that followed it in the opened file is dropped
    // and replaced by the current block.
    std::vector<unsigned char> image(m_fileBuffer.begin(),
                                     m_fileBuffer.begin() + static_cast<std::ptrdiff_t>(m_binaryLength));
    if (!block.empty() && fileType() == SIGN_FILE_XML) {
        std::istringstream in(std::string(block.begin(), block.end()));
        std::ostringstream out;
        // Builds the form setSignatureBuffer looks for, so the block stays an XML comment behind
        // the document and a later Open can find it.
        out << m_szXmlCommentPrefix << m_szVexloQPBase64SignatureVar;
        rc = lBase64::Encode(in, out, BASE64_LINE_LENGTH);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "lBase64::Encode", rc);
            return rc;
        }
        out << m_szXmlCommentPostfix;
        const std::string wrapped = out.str();
        image.insert(image.end(), wrapped.begin(), wrapped.end());
    } else {
        image.insert(image.end(), block.begin(), block.end());
    }
    // Checked before the cast to unsigned int in the write call.
    if (image.size() > CBinaryFile::MAX_FILE_SIZE) {
        // Read could not take it back.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinaryFile::Write", GLOBAL_ERROR_UNKNOWN);
        return GLOBAL_ERROR_UNKNOWN;
    }
    rc = CBinaryFile::Write(path ? path : "", image.data(), static_cast<unsigned int>(image.size()));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CBinaryFile::Write", rc, "file %s", shownPath);
        return rc;
    }
    return 0;
}

long CSignFile::checkFieldAccess() const
{
    // Both refusals give the same code, but only the empty buffer is logged. After a successful
    // Open neither applies.
    if (m_fileBuffer.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CSignFile not initialized");
        return GLOBAL_ERROR_UNKNOWN;
    }
    return isSignable() ? 0 : GLOBAL_ERROR_UNKNOWN;
}

long CSignFile::SetTimestamp(unsigned long long timestamp)
{
    long rc = checkFieldAccess();
    if (rc != 0) return rc;
    char text[TIMESTAMP_FIELD_WIDTH + 1];
    // Printed as two 32-bit halves, high half first: 4294967297 is 0x100000001 and becomes
    // "0x0000000100000001". This changes bytes of the signed part, so it has to happen before a
    // signature over GetBinary's bytes is made.
    std::snprintf(text, sizeof(text), "0x%08x%08x", static_cast<unsigned int>(timestamp >> 32),
                  static_cast<unsigned int>(timestamp & 0xFFFFFFFFu));
    rc = setStringValue(m_szVexloQPTimestampVar, TIMESTAMP_FIELD_WIDTH, text);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::setStringValue", rc);
    return rc;
}

long CSignFile::GetTimestamp(unsigned long long& timestamp) const
{
    long rc = checkFieldAccess();
    if (rc != 0) return rc;
    std::string text;
    rc = getStringValue(m_szVexloQPTimestampVar, TIMESTAMP_FIELD_WIDTH, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::getStringValue", rc);
        return rc;
    }
    unsigned long long value = 0;
    // Sixteen digits can fill all 64 bits, hence the full-range maximum. The caller's timestamp is
    // assigned only after the conversion succeeds.
    rc = convertStringToNumber(text, UINT64_MAX, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::convertStringToNumber", rc);
        return rc;
    }
    timestamp = value;
    return 0;
}

long CSignFile::SetObjname(const std::string& name)
{
    long rc = checkFieldAccess();
    if (rc != 0) return rc;
    // A name longer than 256 characters is refused, not cut; a shorter one is padded with spaces.
    // Like the timestamp, it belongs to the signed bytes.
    rc = setStringValue(m_szVexloQPObjnameVar, OBJNAME_FIELD_WIDTH, name);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::setStringValue", rc);
    return rc;
}

long CSignFile::GetObjname(std::string& name) const
{
    long rc = checkFieldAccess();
    if (rc != 0) return rc;
    std::string text;
    rc = getStringValue(m_szVexloQPObjnameVar, OBJNAME_FIELD_WIDTH, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::getStringValue", rc);
        return rc;
    }
    name = std::move(text);
    return 0;
}

size_t CSignFile::fieldSearchEnd() const
{
    // A zero m_binaryLength means Open is still working out the split, so the whole buffer is
    // searched. The minimum keeps the bound inside the buffer.
    return m_binaryLength != 0 ? std::min<size_t>(m_binaryLength, m_fileBuffer.size()) : m_fileBuffer.size();
}

long CSignFile::getStringValueOffset(const char* name, size_t& offset) const
{
    const size_t end = fieldSearchEnd();
    // The first occurrence wins, wherever it stands, so the same text earlier in the file, in a
    // comment for instance, would be taken as the field. The offset is that of the name, not of
    // the value.
    const size_t found = signFileFindText(m_fileBuffer, 0, end, name);
    if (found == end) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to find %s", name);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    offset = found;
    return 0;
}

long CSignFile::getStringValue(const char* name, size_t width, std::string& value) const
{
    if (m_fileBuffer.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    size_t offset = 0;
    long rc = getStringValueOffset(name, offset);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CSignFile::getStringValueOffset", rc,
                              "for %s", name);
        return rc;
    }
    const size_t start = offset + std::strlen(name);
    // The full width must be present even when the value is shorter, since the search below runs
    // over that many bytes.
    if (start + width > fieldSearchEnd()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CSignFile::getStringValue - Insufficient data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    const auto first = m_fileBuffer.begin() + static_cast<std::ptrdiff_t>(start);
    // The value ends at the first space, which undoes the padding of setStringValue. A field
    // without a space gives all width characters; one that starts with a space gives an empty
    // string.
    const auto last = std::find(first, first + static_cast<std::ptrdiff_t>(width), ' ');
    value.assign(first, last);
    return 0;
}

long CSignFile::setStringValue(const char* name, size_t width, const std::string& value)
{
    if (m_fileBuffer.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    size_t offset = 0;
    long rc = getStringValueOffset(name, offset);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CSignFile::getStringValueOffset", rc,
                              "for %s", name);
        return rc;
    }
    const size_t start = offset + std::strlen(name);
    // Both limits are tested before any byte is written, so a refused value leaves the field as it
    // was.
    if (start + width > fieldSearchEnd() || value.size() > width) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "CSignFile::setStringValue - Insufficient or unexpected data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    auto field = m_fileBuffer.begin() + static_cast<std::ptrdiff_t>(start);
    std::copy(value.begin(), value.end(), field);
    // Padding to the full width removes the rest of a longer old value and keeps the buffer's size
    // and the later offsets unchanged. The name "tool" is stored as four letters and 252 spaces.
    std::fill(field + static_cast<std::ptrdiff_t>(value.size()),
              field + static_cast<std::ptrdiff_t>(width), static_cast<unsigned char>(' '));
    return 0;
}

long CSignFile::convertStringToNumber(const std::string& text, unsigned long long maximum,
                                      unsigned long long& value)
{
    // Hexadecimal digits with an optional 0x; every character must be part of the number.
    size_t i = 0;
    // The prefix is skipped but does not count as a digit, so "0x" alone fails. Without it the
    // text is still hexadecimal: "10" gives 16.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    bool any = false;
    unsigned long long result = 0;
    for (; i < text.size(); ++i) {
        const int digit = signFileHexDigit(text[i]);
        // Tests before multiplying, so the sum cannot wrap. With maximum 0xFFFFFFFF, 0x0FFFFFFF
        // followed by "f" passes as exactly the maximum, while 0x10000000 followed by "0" is
        // refused. The maximum must be at least 15, or the subtraction itself would wrap.
        if (digit < 0 || result > (maximum - static_cast<unsigned long long>(digit)) / 16) {
            // Discards the digits read so far, so "12g4" is an error and not 0x12.
            any = false;
            break;
        }
        result = result * 16 + static_cast<unsigned long long>(digit);
        any = true;
    }
    if (!any) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to extract value from string");
        return GLOBAL_ERROR_UNKNOWN;
    }
    value = result;
    return 0;
}

CSignFile::HeaderProbe CSignFile::probeHeader(const char* path, const char* const* headers,
                                              size_t headerCount, size_t probeLength)
{
    CWholeFileReader::Options options;
    // Only the start of the file is wanted, however large the file is. The probe length must cover
    // the longest header, or that header could not match.
    options.maxSize = probeLength;
    options.truncate = true;
    std::string head;
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, head);
    if (!read.ok()) {
        // Groups the steps before any content is read, a path that is not a regular file among
        // them, so the callers can log an opening failure apart from a reading failure.
        const bool opening = read.step == CWholeFileReader::Step::OPEN ||
                             read.step == CWholeFileReader::Step::FSTAT ||
                             read.step == CWholeFileReader::Step::NOT_REGULAR;
        return opening ? HeaderProbe::OPEN_FAILED : HeaderProbe::READ_FAILED;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    for (size_t i = 0; i < headerCount; ++i) {
        // A file shorter than a header does not match it, which gives NO_MATCH and not an error.
        if (signFileBeginsWith(bytes, head.size(), headers[i])) return HeaderProbe::MATCH;
    }
    return HeaderProbe::NO_MATCH;
}

bool CSignFile::IsBashFile(const char* path)
{
    // Works from the path alone, with no Open needed and this object's buffer left untouched. A
    // failure to read is logged and answered with false, the same as a file of another type.
    if (!path) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    static const char* const kHeaders[] = {m_szBashHeader_bash, m_szBashHeader_sh};
    // One byte more than the longest header, as the probe has always read; a file that
    // holds the header alone still counts.
    switch (probeHeader(path, kHeaders, 2, sizeof(m_szBashHeader_bash))) {
    case HeaderProbe::MATCH:
        return true;
    case HeaderProbe::NO_MATCH:
        return false;
    case HeaderProbe::OPEN_FAILED:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to open file %s", path);
        return false;
    case HeaderProbe::READ_FAILED:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to read from file %s", path);
        return false;
    }
    return false;
}

bool CSignFile::IsXmlFile(const char* path)
{
    if (!path) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    static const char* const kHeaders[] = {m_szXmlHeader};
    // The header must stand at the very first byte: a byte-order mark or blank line before the XML
    // declaration gives false, which agrees with how fileType judges a loaded buffer.
    switch (probeHeader(path, kHeaders, 1, sizeof(m_szXmlHeader))) {
    case HeaderProbe::MATCH:
        return true;
    case HeaderProbe::NO_MATCH:
        return false;
    case HeaderProbe::OPEN_FAILED:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "fopen failed: File [%s]", path);
        return false;
    case HeaderProbe::READ_FAILED:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "fread failed: File [%s]", path);
        return false;
    }
    return false;
}
