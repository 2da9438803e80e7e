// XML document writer (see KVNSaxWriter.h).
#include "prefs/KVNSaxWriter.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "prefs/XmlWipe.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Decodes the UTF-8 sequence at text[i]; returns its length, or 0 when it is not a valid
// encoding of a character XML 1.0 allows (#x9, #xA, #xD, #x20-#xD7FF, #xE000-#xFFFD,
// #x10000-#x10FFFF).
size_t validXmlCharAt(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        return (b0 >= 0x20 || b0 == '\t' || b0 == '\n' || b0 == '\r') ? 1 : 0;
    }
    size_t len;
    unsigned long cp;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static const unsigned long minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len]) {
        return 0;  // overlong form
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
        return 0;
    }
    return len;
}

bool isValidXmlText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        size_t n = validXmlCharAt(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Element and attribute names come from the callers' vocabulary; this only keeps out what
// would break the markup around them.
bool isValidXmlName(const std::string& name)
{
    if (name.empty() || !isValidXmlText(name)) {
        return false;
    }
    static const char DELIMITERS[] = " \t\r\n<>&\"'=/!?";
    if (name.find_first_of(DELIMITERS, 0, sizeof(DELIMITERS) - 1) != std::string::npos) {
        return false;
    }
    unsigned char first = static_cast<unsigned char>(name[0]);
    return !(first == '-' || first == '.' || (first >= '0' && first <= '9'));
}

// Attribute values are escaped so that they read back byte for byte: white space other
// than the blank becomes a character reference, since a reader normalises it to blanks.
void appendAttributeValue(std::string& out, const std::string& value)
{
    for (char c : value) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\t': out.append("&#9;"); break;
        case '\n': out.append("&#10;"); break;
        case '\r': out.append("&#13;"); break;
        default: out.push_back(c); break;
        }
    }
}

// Creates every missing component of an absolute directory path (mode 0755 before umask).
bool makeSureDirectoryPathExists(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string prefix = path.substr(0, pos);
        struct stat st {};
        if (stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return false;
            }
            continue;
        }
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at path with data: a temporary file in the same folder is written,
// synced and renamed over the target, so readers see the old or the new file, never a
// part. An existing target keeps its permission bits; a new file gets 0644 before umask.
// Every failure (including the sync and the close) is logged and reported.
long writeFileAtomically(const std::string& path, const std::string& data)
{
    static std::atomic<unsigned long> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = (slash == std::string::npos) ? "." : path.substr(0, slash + 1);
    const std::string base = (slash == std::string::npos) ? path : path.substr(slash + 1);

    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = folder + "." + base + ".tmp" + std::to_string(getpid()) + "." +
                   std::to_string(counter.fetch_add(1));
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        int err = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "open", err, "%s: %s", tempPath.c_str(),
                              strerror(err));
        return GLOBAL_ERROR_UNEXPECTED;
    }

    const char* failed = nullptr;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        fchmod(fd, st.st_mode & 07777) != 0) {
        failed = "fchmod";
    }
    if (failed == nullptr && !writeAll(fd, data)) {
        failed = "write";
    }
    if (failed == nullptr && fsync(fd) != 0) {
        failed = "fsync";
    }
    int err = errno;
    if (close(fd) != 0 && failed == nullptr) {
        err = errno;
        failed = "close";
    }
    if (failed == nullptr && rename(tempPath.c_str(), path.c_str()) != 0) {
        err = errno;
        failed = "rename";
    }
    if (failed != nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, failed, err, "%s: %s", path.c_str(),
                              strerror(err));
        unlink(tempPath.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Make the rename itself durable; the new file is in place whatever this answers.
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        if (fsync(dirFd) != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "fsync", errno, "%s",
                                  folder.c_str());
        }
        close(dirFd);
    }
    return 0;
}

}  // namespace

KVNSaxWriter::KVNSaxWriter(const std::string& directory, const std::string& fileName,
                           const std::string& rootElementName)
    : m_rootElementName(rootElementName), m_directory(directory), m_fileName(fileName)
{
}

KVNSaxWriter::~KVNSaxWriter()
{
    wipeXmlString(m_document);
}

void KVNSaxWriter::refuse(long rc, const char* what)
{
    if (m_compositionError == 0) {
        m_compositionError = rc;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxWriter", rc, "%s cannot be written as XML",
                          what);
}

long KVNSaxWriter::startDocument(const XmlAttributeList* rootAttributes)
{
    wipeXmlString(m_document);
    m_compositionError = 0;
    m_document.assign(XML_DECLARATION);
    return startElement(m_rootElementName, rootAttributes);
}

long KVNSaxWriter::startElement(const std::string& name, const XmlAttributeList* attributes)
{
    const std::string& elementName = name;
    if (!isValidXmlName(elementName)) {
        refuse(GLOBAL_ERROR_BAD_PARAMETER, "element name");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string tag = "\n<" + elementName;
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            std::string attrName(attribute.first.c_str());
            std::string attrValue(attribute.second);
            if (!isValidXmlName(attribute.first) || !isValidXmlText(attrValue)) {
                wipeXmlString(attrValue);
                wipeXmlString(tag);
                refuse(GLOBAL_ERROR_BAD_PARAMETER, "attribute");
                return GLOBAL_ERROR_BAD_PARAMETER;
            }
            tag.append(" ").append(attrName).append("=\"");
            appendAttributeValue(tag, attrValue);
            tag.append("\"");
            wipeXmlString(attrValue);
        }
    }
    tag.append(">");
    m_document.append(tag);
    wipeXmlString(tag);
    return 0;
}

long KVNSaxWriter::characters(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    if (!isValidXmlText(text)) {  // also refuses an embedded NUL
        refuse(GLOBAL_ERROR_BAD_PARAMETER, "text");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // A reader turns a raw carriage return into a line feed, even inside CDATA, so each one
    // is written as a character reference between the pieces around it.
    size_t start = 0;
    while (start <= text.size()) {
        size_t cr = text.find('\r', start);
        size_t end = (cr == std::string::npos) ? text.size() : cr;
        std::string piece = text.substr(start, end - start);
        if (piece.find_first_of("&<") != std::string::npos || piece.find("]]>") != std::string::npos) {
            std::string wrapped = cdataWrapper(piece);
            m_document.append(wrapped);
            wipeXmlString(wrapped);
        } else {
            // A ">" right behind "]]" left by an earlier call would close nothing and
            // make the document ill formed.
            for (char c : piece) {
                if (c == '>' && m_document.size() >= 2 &&
                    m_document.compare(m_document.size() - 2, 2, "]]") == 0) {
                    m_document.append("&gt;");
                } else {
                    m_document.push_back(c);
                }
            }
        }
        wipeXmlString(piece);
        if (cr == std::string::npos) {
            break;
        }
        m_document.append("&#13;");
        start = cr + 1;
    }
    return 0;
}

long KVNSaxWriter::endElement(const std::string& name)
{
    std::string elementName(name.c_str());
    if (!isValidXmlName(elementName)) {
        refuse(GLOBAL_ERROR_BAD_PARAMETER, "element name");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_document.append("</").append(elementName).append(">");
    return 0;
}

long KVNSaxWriter::endDocument()
{
    m_document.append("\n</").append(m_rootElementName.c_str()).append(">\n");
    return 0;
}

long KVNSaxWriter::writeDocument()
{
    if (m_compositionError != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxWriter::writeDocument",
                              m_compositionError, "document holds refused content; not stored");
        return m_compositionError;
    }
    if (!makeSureDirectoryPathExists(m_directory)) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "KVNSaxWriter::writeDocument",
                               static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED),
                               "Error creating needed directory", nullptr);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string path = m_directory + m_fileName;
    std::string contents(m_document.c_str());
    long rc = writeFileAtomically(path, contents);
    wipeXmlString(contents);
    return rc;
}

const std::string& KVNSaxWriter::getDocument()
{
    return m_document;
}

std::string KVNSaxWriter::cdataWrapper(const std::string& text) const
{
    std::string rest(text.c_str());
    std::string result;
    size_t p;
    while ((p = rest.find("]]>")) != std::string::npos) {
        result.append("<![CDATA[").append(rest, 0, p + 2).append("]]>");
        explicit_bzero(rest.data(), p + 2);
        rest.erase(0, p + 2);
    }
    result.append("<![CDATA[").append(rest).append("]]>");
    wipeXmlString(rest);
    return result;
}
