// A file is parsed with libxml2 reading its content piece by piece, a text with libxml2's
// own copy of it. Both must give the same events, the same result and the same log, also
// when the pieces split an element, an attribute, an entity or a UTF-8 sequence, and for
// malformed and truncated documents.
#include "common/LogTestSupport.h"
#include "common/StatusCodes.h"
#include "prefs/XmlParser.h"
#include "XmlTestSupport.h"

#include <string>
#include <vector>

namespace {

// libxml2 asks for this many bytes at a time; bodies are placed across such a boundary.
constexpr size_t LIBXML_READ_BYTES = 4000;

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A profile-like body with multi-byte UTF-8 (two, three and four bytes), entities and
// character references in text and attributes, CDATA, a comment and a processing
// instruction.
const std::string PROFILE_BODY =
    "<Profile><ServerList><HostEntry>"
    "<HostName>Z\xc3\xbcrich \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80</HostName>"
    "<HostAddress a=\"x&amp;y&#38;z&lt;&#x1F600;\" b='\xc3\xa9t\xc3\xa9'>vpn.example.com</HostAddress>"
    "<UserGroup>a &amp; b &lt;&gt;&quot;&apos;&#65;&#x42;</UserGroup>"
    "<![CDATA[raw <x> &amp; \xc3\xa9]]><!-- note --><?pi data?>"
    "<Empty/></HostEntry></ServerList></Profile>\n";

// count two-byte UTF-8 characters.
std::string utf8Run(size_t count)
{
    std::string run;
    for (size_t i = 0; i < count; ++i) run += "\xc3\xa9";
    return run;
}

struct Outcome
{
    long rc = 0;
    std::vector<std::string> events;
    std::vector<std::string> log;

    bool operator==(const Outcome& other) const
    {
        return rc == other.rc && events == other.events && log == other.log;
    }
};

void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "rc " << std::hex << o.rc << std::dec << ", " << o.events.size() << " events, log:";
    for (const auto& line : o.log) *os << "\n  " << line;
}

class XmlFileParseTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    Outcome parseAsText(const std::string& document)
    {
        return record([&](XmlParser& parser) { return parser.parseXml(document); });
    }

    Outcome parseAsFile(const std::string& document)
    {
        const std::string path = m_files.Path("doc.xml");
        writeTextFile(path, document);
        return record([&](XmlParser& parser) { return parser.parseFile(path); });
    }

    // The result, events and log lines of one parse.
    template <typename Parse>
    Outcome record(Parse parse)
    {
        m_store->Clear();
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        Outcome out;
        out.rc = parse(parser);
        out.events = handler.events;
        for (const auto& e : entries()) out.log.push_back(e.text);
        return out;
    }

    // The declaration, a comment that pushes body to start at offset start, and body.
    static std::string placed(const std::string& declaration, const std::string& body, size_t start)
    {
        const size_t fixed = declaration.size() + std::string("<!---->").size();
        return declaration + "<!--" + std::string(start > fixed ? start - fixed : 0, 'p') + "-->" + body;
    }

    TempDir m_files;
};

}  // namespace

// Every byte of each body in turn lies at the end of one of libxml2's pieces.
TEST_F(XmlFileParseTest, PiecesSplittingTheDocumentAnywhereGiveTheSameParse)
{
    const struct
    {
        const char* name;
        std::string declaration;
        std::string body;
        bool wellFormed;
    } cases[] = {
        {"profile", DECLARATION, PROFILE_BODY, true},
        {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
         "<r a=\"\xe9\xe8\">caf\xe9 &amp; cr\xe8me \xfc</r>\n", true},
        {"long text and attribute", DECLARATION,
         "<r v=\"" + std::string(300, 'v') + "&amp;\">" + std::string(500, 't') + "&lt;" + utf8Run(150) + "</r>",
         true},
        {"mismatched end tag", DECLARATION, "<Profile><HostEntry>x</HostName></Profile>", false},
        {"undefined entity", DECLARATION, "<r>a &nope; b</r>", false},
        {"broken UTF-8", DECLARATION, "<r>a \xc3( b \xe6\x9d</r>", false},
        {"unquoted attribute", DECLARATION, "<r a=1>x</r>", false},
        {"second root", DECLARATION, "<r/><s/>", false},
    };
    for (const auto& c : cases) {
        // The body's first byte from a few bytes past the boundary back to where its last
        // byte is a few bytes past it.
        const size_t first = LIBXML_READ_BYTES - c.body.size() - 4;
        const size_t last = LIBXML_READ_BYTES + 4;
        for (size_t start = first; start <= last; ++start) {
            const std::string document = placed(c.declaration, c.body, start);
            const Outcome text = parseAsText(document);
            ASSERT_EQ(parseAsFile(document), text) << c.name << ", body at " << start;
            ASSERT_EQ(text.rc == 0, c.wellFormed) << c.name;
        }
    }
}

// A document cut off anywhere, also inside a name, an attribute, an entity or a UTF-8
// sequence lying across a piece boundary, fails as the same text fails.
TEST_F(XmlFileParseTest, TruncatedDocumentsFailTheSameWay)
{
    const std::string document = placed(DECLARATION, PROFILE_BODY, LIBXML_READ_BYTES - PROFILE_BODY.size() / 2);
    ASSERT_EQ(parseAsFile(document).rc, 0);
    // Up to the last two bytes ("e>" of the end tag; the line end is not needed).
    for (size_t cut = LIBXML_READ_BYTES - PROFILE_BODY.size(); cut + 2 < document.size(); ++cut) {
        const std::string truncated = document.substr(0, cut);
        const Outcome text = parseAsText(truncated);
        ASSERT_EQ(text.rc, GLOBAL_ERROR_UNEXPECTED) << "cut at " << cut;
        ASSERT_EQ(parseAsFile(truncated), text) << "cut at " << cut;
    }
}

// A large document spans many pieces.
TEST_F(XmlFileParseTest, LargeDocumentParsesAsTheSameText)
{
    std::string body = "<Profile><ServerList>";
    for (int i = 0; i < 3000; ++i) {
        body += "<HostEntry><HostName>H\xc3\xa9 " + std::to_string(i) + " &amp;</HostName><HostAddress x=\"" +
                std::to_string(i) + "\">h" + std::to_string(i) + ".example</HostAddress></HostEntry>\n";
    }
    body += "</ServerList></Profile>\n";
    const std::string document = DECLARATION + body;
    ASSERT_GT(document.size(), 40 * LIBXML_READ_BYTES);
    const Outcome file = parseAsFile(document);
    EXPECT_EQ(file.rc, 0);
    EXPECT_EQ(file, parseAsText(document));
}

// A text node of more than ten megabytes (libxml2's look-up limit for input it reads
// itself) in a file within the size limit.
TEST_F(XmlFileParseTest, HugeTextNodeParsesAsTheSameText)
{
    const std::string document = DECLARATION + "<r a=\"1\">" + std::string(11 * 1024 * 1024, 'x') + "&amp;</r>\n";
    const Outcome file = parseAsFile(document);
    EXPECT_EQ(file.rc, 0);
    EXPECT_EQ(file, parseAsText(document));
}
