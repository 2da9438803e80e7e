#include "common/StatusCodes.h"
#include "prefs/KVNSaxParser.h"
#include "prefs/XmlParser.h"
#include "XmlTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

using Events = std::vector<std::string>;

struct SaxCase {
    const char* name;
    const char* document;
    Events expected;
};

void PrintTo(const SaxCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaxTrace : public ::testing::TestWithParam<SaxCase> {};

TEST_P(SaxTrace, EventsArriveInDocumentOrder)
{
    RecordingXmlMgr handler;
    XmlParser parser(&handler);
    EXPECT_EQ(parser.parseXml(GetParam().document), 0);
    EXPECT_EQ(handler.events, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SaxTrace,
    ::testing::Values(
        SaxCase{"AttributesThenText", "<a x=\"1\" y=\"2\">t</a>",
                {"add a", "attr x=1", "attr y=2", "text t", "end a"}},
        SaxCase{"LeadingBlankLinesBeforeDeclaration",
                "\n\r\n \t<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", {"add r", "end r"}},
        SaxCase{"BlankRunsAroundEmptyChild", "<r>\n  <c/>\n</r>",
                {"add r", "text \n  ", "add c", "end c", "text \n", "end r"}},
        SaxCase{"PredefinedEntitiesDecoded", "<r>a &amp; b &lt;&gt;&quot;&apos;&#65;</r>",
                {"add r", "text a & b <>\"'A", "end r"}},
        SaxCase{"CdataHoldsTagAsText", "<r><![CDATA[<x>&amp;]]></r>",
                {"add r", "text <x>&amp;", "end r"}},
        SaxCase{"AttributeValueDecodedAndNormalised", "<r v=\"a&lt;&quot;&#10;b\tc\"/>",
                {"add r", "attr v=a<\"\nb c", "end r"}},
        SaxCase{"NamespaceDeclarationsAreAttributes",
                "<p:r xmlns=\"urn:x\" xmlns:p=\"urn:p\" p:q=\"1\"/>",
                {"add p:r", "attr xmlns=urn:x", "attr xmlns:p=urn:p", "attr p:q=1", "end p:r"}},
        SaxCase{"CommentsAndProcessingInstructionsIgnored", "<r><!--c--><?pi x?>v</r>",
                {"add r", "text v", "end r"}},
        SaxCase{"AttributeValuesOfFallingLength",
                "<r a=\"a much longer value than the rest\" b=\"x&amp;y\" c=\"\" d=\"z\"/>",
                {"add r", "attr a=a much longer value than the rest", "attr b=x&y", "attr c=", "attr d=z",
                 "end r"}},
        // An ampersand in an attribute value, written either way, arrives as the character,
        // wherever it stands and however many follow each other; the text of a reference
        // written out with an escaped ampersand stays that text.
        SaxCase{"AttributeAmpersandsDecoded",
                "<r a=\"&amp;\" b=\"&amp;&#38;&amp;\" c=\"x&amp;y&#38;z\" d=\"&amp;tail\" e=\"head&#38;\""
                " f=\"&amp;#38;\" g=\"&amp;amp;\" h=\"&#38;&#38;#38;&lt;\"/>",
                {"add r", "attr a=&", "attr b=&&&", "attr c=x&y&z", "attr d=&tail", "attr e=head&",
                 "attr f=&#38;", "attr g=&amp;", "attr h=&&#38;<", "end r"}},
        SaxCase{"NestedElements", "<r><a><b>1</b></a><c k=\"\"/></r>",
                {"add r", "add a", "add b", "text 1", "end b", "end a", "add c", "attr k=", "end c",
                 "end r"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlParser, TextWithEntityArrivesInPiecesThatJoinToDecodedText)
{
    RecordingXmlMgr handler;
    XmlParser parser(&handler);
    ASSERT_EQ(parser.parseXml("<r>left &amp; right</r>"), 0);
    EXPECT_GE(handler.textPieces, 1);
    EXPECT_EQ(handler.events, (Events{"add r", "text left & right", "end r"}));
}

struct RefusalCase {
    const char* name;
    std::string source;
    XmlParserInputType type;
};

TEST(XmlParser, LongAttributeOfAmpersandsDecodesWhole)
{
    // Runs of ampersands between pieces of text of growing length, as a long value of a
    // generated profile or form may hold them.
    std::string written;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string piece(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26));
        written += piece + (i % 3 == 0 ? "&#38;" : "&amp;");
        expected += piece + "&";
    }
    RecordingXmlMgr handler;
    XmlParser parser(&handler);
    ASSERT_EQ(parser.parseXml("<r v=\"" + written + "\"/>"), 0);
    ASSERT_EQ(handler.events.size(), 3u);
    EXPECT_TRUE(handler.events[1] == "attr v=" + expected) << "decoded length " << handler.events[1].size() - 7
                                                           << ", expected " << expected.size();
}

TEST(XmlParser, RefusedSourcesGiveUnexpectedWithoutEvents)
{
    const RefusalCase cases[] = {
        {"empty text", "", XML_PARSER_INPUT_TEXT},
        {"only blanks", " \t\r\n\n ", XML_PARSER_INPUT_TEXT},
        {"empty path", "", XML_PARSER_INPUT_FILE},
        {"missing file", "/nonexistent/dir/file.xml", XML_PARSER_INPUT_FILE},
        {"bad input type", "<r/>", static_cast<XmlParserInputType>(7)},
    };
    for (const auto& c : cases) {
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.invokeParser(c.source, false, c.type), GLOBAL_ERROR_UNEXPECTED) << c.name;
        EXPECT_TRUE(handler.events.empty()) << c.name;
    }
}

// A text counts up to its first NUL, wherever the text lies; what follows is not read.
TEST(XmlParser, TextEndsAtItsFirstNul)
{
    const std::string texts[] = {std::string("<r>v</r>\0<broken", 16), std::string("  \n<r>v</r>\0\0", 13)};
    for (const std::string& text : texts) {
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.parseXml(text), 0);
        EXPECT_EQ(handler.events, (Events{"add r", "text v", "end r"}));
    }
    RecordingXmlMgr handler;
    XmlParser parser(&handler);
    EXPECT_EQ(parser.parseXml(std::string(" \0<r/>", 6)), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(handler.events.empty());
}

TEST(XmlParser, NoHandlerIsRefused)
{
    XmlParser parser(nullptr);
    EXPECT_EQ(parser.parseXml("<r/>"), GLOBAL_ERROR_UNEXPECTED);
}

TEST(XmlParser, DocumentCutOffKeepsEarlierEventsAndFails)
{
    RecordingXmlMgr handler;
    XmlParser parser(&handler);
    EXPECT_EQ(parser.parseXml("<r><a>1</a><b>2"), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_GE(handler.events.size(), 5u);
    EXPECT_EQ(Events(handler.events.begin(), handler.events.begin() + 5),
              (Events{"add r", "add a", "text 1", "end a", "add b"}));
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "end r"), 0);
}

TEST(XmlParser, MalformedDocumentsFail)
{
    const char* docs[] = {"<r>", "<r></s>", "<r a=1/>", "not xml", "<r/><s/>", "<r>&undefined;</r>",
                          "<r a=\"1\" a=\"2\"/>"};
    for (const char* d : docs) {
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.parseXml(d), GLOBAL_ERROR_UNEXPECTED) << d;
    }
}

TEST(XmlParser, InternalEntitiesAreNotSubstituted)
{
    // A declared internal entity would expand to SECRET; the parser never substitutes it,
    // and the nested "billion laughs" form ends quickly with an error.
    const std::string declared =
        "<!DOCTYPE r [<!ENTITY e \"SECRET\">]><r>&e;</r>";
    std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i) {
        std::string prev(1, static_cast<char>('a' + i - 1));
        std::string cur(1, static_cast<char>('a' + i));
        laughs += "<!ENTITY " + cur + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&" + prev + ";";
        laughs += "\">";
    }
    laughs += "]><r>&j;</r>";
    for (const std::string& doc : {declared, laughs}) {
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        parser.parseXml(doc);
        for (const auto& e : handler.events) {
            EXPECT_EQ(e.find("SECRET"), std::string::npos);
            EXPECT_LT(e.size(), 100u);
        }
    }
}

TEST(XmlParser, ExternalEntitiesAndDtdsAreNotLoaded)
{
    TempDir tmp;
    writeTextFile(tmp.Path("secret.txt"), "SECRET");
    writeTextFile(tmp.Path("ext.dtd"), "<!ENTITY e \"SECRET\">");
    const std::string docs[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + tmp.Path("secret.txt") + "\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"file://" + tmp.Path("ext.dtd") + "\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + tmp.Path("ext.dtd") + "\"> %p;]><r>&e;</r>",
    };
    for (const auto& doc : docs) {
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        parser.parseXml(doc);
        for (const auto& e : handler.events) {
            EXPECT_EQ(e.find("SECRET"), std::string::npos) << doc;
        }
    }
}

TEST(XmlParser, OversizedTextIsRefused)
{
    std::string doc = "<r>" + std::string(KVNSaxParser::MAX_DOCUMENT_BYTES, 'x') + "</r>";
    RecordingXmlMgr handler;
    XmlParser parser(&handler);
    EXPECT_EQ(parser.parseXml(doc), XML_ERROR_DOCUMENT_TOO_LARGE);
    EXPECT_TRUE(handler.events.empty());
}

TEST(XmlParser, ParsesFilesAndRefusesOversizedAndSpecialFiles)
{
    TempDir tmp;
    writeTextFile(tmp.Path("ok.xml"), "<?xml version=\"1.0\"?>\n<r a=\"1\">v</r>\n");
    {
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.parseFile(tmp.Path("ok.xml")), 0);
        EXPECT_EQ(handler.events, (Events{"add r", "attr a=1", "text v", "end r"}));
        // The same parser object can be used again.
        EXPECT_EQ(parser.parseFile(tmp.Path("ok.xml")), 0);
        EXPECT_EQ(handler.events.size(), 8u);
    }
    {
        // A sparse file one byte over the limit.
        const std::string big = tmp.Path("big.xml");
        writeTextFile(big, "<r>");
        ASSERT_EQ(truncate(big.c_str(), KVNSaxParser::MAX_DOCUMENT_BYTES + 1), 0);
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.parseFile(big), XML_ERROR_DOCUMENT_TOO_LARGE);
        EXPECT_TRUE(handler.events.empty());
    }
    {
        // A FIFO without writer would block a plain open; it is refused at once.
        const std::string fifo = tmp.Path("fifo.xml");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.parseFile(fifo), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_EQ(parser.parseFile((tmp.Root() + "/")), GLOBAL_ERROR_UNEXPECTED);
    }
    {
        // Leading blanks are skipped only for texts; in a file they make the declaration illegal.
        writeTextFile(tmp.Path("blank.xml"), "\n<?xml version=\"1.0\"?><r/>");
        RecordingXmlMgr handler;
        XmlParser parser(&handler);
        EXPECT_EQ(parser.parseFile(tmp.Path("blank.xml")), GLOBAL_ERROR_UNEXPECTED);
        writeTextFile(tmp.Path("empty.xml"), "");
        EXPECT_EQ(parser.parseFile(tmp.Path("empty.xml")), GLOBAL_ERROR_UNEXPECTED);
    }
}

TEST(XmlParser, ThreadsParseTheirOwnDocumentsAtTheSameTime)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 50;
    std::vector<int> good(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &good] {
            const std::string id = std::to_string(t);
            for (int i = 0; i < ROUNDS; ++i) {
                RecordingXmlMgr handler;
                XmlParser parser(&handler);
                if (parser.parseXml("<r t=\"" + id + "\">v" + id + "</r>") == 0 &&
                    handler.events == Events{"add r", "attr t=" + id, "text v" + id, "end r"}) {
                    ++good[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(good[t], ROUNDS);
}
