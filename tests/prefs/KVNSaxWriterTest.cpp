/*
 * Builds small XML documents with the writer and checks the text held in memory, the files it
 * stores and the errors it returns. A document runs from startDocument through elements and text
 * to endDocument, and writeDocument then puts the collected text on disk. A refused name or text
 * makes that last step fail until startDocument begins a new document. Tests that give "/unused/"
 * as folder look only at memory; the others work in a temporary folder, and some check the stored
 * file with xmllint and read it back through XmlHierarchicalMgr.
 */
#include "common/StatusCodes.h"
#include "prefs/KVNSaxWriter.h"
#include "prefs/XmlHierarchicalMgr.h"
#include "XmlTestSupport.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Has no line break at its end, because the break before the root comes with the root's start tag.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Names are sorted because a directory iterator gives them in no fixed order. Comparing the whole
// list also exposes a leftover temporary file, whatever its name.
std::vector<std::string> folderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A line break goes before each start tag, while an inner end tag follows directly, as in
// "</E></D>". Only the root's end tag gets its own line, from endDocument, which also ends the
// text with a break.
TEST(KVNSaxWriter, LayoutPutsEveryStartTagOnItsOwnLine)
{
    KVNSaxWriter writer("/unused/", "f.xml", "R");
    XmlAttributeList rootAttrs{{"a", "1"}};
    EXPECT_EQ(writer.startDocument(&rootAttrs), 0);
    EXPECT_EQ(writer.startElement("C", nullptr), 0);
    EXPECT_EQ(writer.characters("t"), 0);
    EXPECT_EQ(writer.endElement("C"), 0);
    // An empty attribute list must give the same plain tag as a null one.
    XmlAttributeList empty;
    EXPECT_EQ(writer.startElement("D", &empty), 0);
    EXPECT_EQ(writer.startElement("E", nullptr), 0);
    EXPECT_EQ(writer.characters("u"), 0);
    EXPECT_EQ(writer.endElement("E"), 0);
    EXPECT_EQ(writer.endElement("D"), 0);
    EXPECT_EQ(writer.endDocument(), 0);
    EXPECT_EQ(writer.getDocument(),
              DECL + "\n<R a=\"1\">\n<C>t</C>\n<D>\n<E>u</E></D>\n</R>\n");
}

TEST(KVNSaxWriter, StartDocumentTwiceKeepsOnlyTheSecond)
{
    KVNSaxWriter writer("/unused/", "f.xml", "R");
    writer.startDocument(nullptr);
    // This element is left open on purpose: the second startDocument must forget both its text and
    // the fact that it is open.
    writer.startElement("old", nullptr);
    writer.startDocument(nullptr);
    writer.endDocument();
    EXPECT_EQ(writer.getDocument(), DECL + "\n<R>\n</R>\n");
}

// A CDATA section ends at the first "]]>", so the writer cuts between "]]" and ">" and opens a new
// section. For "]]>]]>" the three sections hold "]]", ">]]" and ">", which join to the original
// text.
TEST(KVNSaxWriter, CdataWrapperSplitsAtEveryCloseSequence)
{
    KVNSaxWriter writer("/unused/", "f.xml", "R");
    const std::pair<std::string, std::string> cases[] = {
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"x]]>", "<![CDATA[x]]]]><![CDATA[>]]>"},
        {"plain <text>", "<![CDATA[plain <text>]]>"},
        {"", "<![CDATA[]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(writer.cdataWrapper(in), out) << in;
    }
}

// "<", "&" and "]]>" cause wrapping; a lone ">" and quotes do not. A carriage return is written as
// "&#13;", since a parser would turn a raw one into a line feed. References are not recognised
// inside CDATA, so for "<\r" the section is closed first.
TEST(KVNSaxWriter, TextIsWrappedOnlyWhenItNeedsIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a<b", "<![CDATA[a<b]]>"},
        {"a&b", "<![CDATA[a&b]]>"},
        {">", ">"},
        {"say \"hi\" 'x'\n", "say \"hi\" 'x'\n"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},  // raw "]]>" is not allowed in content
        {"a\r\nb", "a&#13;\nb"},
        {"<\r", "<![CDATA[<]]>&#13;"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        KVNSaxWriter writer("/unused/", "f.xml", "R");
        writer.startDocument(nullptr);
        EXPECT_EQ(writer.characters(in), 0) << in;
        // The document is read while still open, so the text stands right after the root tag with
        // nothing following it.
        EXPECT_EQ(writer.getDocument(), DECL + "\n<R>" + out) << in;
    }
}

// Tab, line feed and carriage return become references because a parser would otherwise normalise
// them to spaces in an attribute. The apostrophe can stay, as the value is enclosed in double
// quotes.
TEST(KVNSaxWriter, AttributeValuesAreEscaped)
{
    KVNSaxWriter writer("/unused/", "f.xml", "R");
    XmlAttributeList attrs{{"v", "a&b<c>\"d\"\te\nf\rg'h"}};
    writer.startDocument(&attrs);
    EXPECT_EQ(writer.getDocument(),
              DECL + "\n<R v=\"a&amp;b&lt;c&gt;&quot;d&quot;&#9;e&#10;f&#13;g'h\">");
}

// Every tricky text is written as element text and as an attribute value, checked with
// xmllint and read back unchanged through the element tree.
TEST(KVNSaxWriter, TrickyTextsReadBackUnchangedAndPassXmllint)
{
    const std::string texts[] = {
        "&", "<", "]]>", "a]]>b", "]]>]]>", "x]]", "]]", "]>", "a & b < c > d",
        "\"quoted\" and 'single'", "&amp; stays literal", "<![CDATA[x]]>", "line1\nline2",
        "cr\r\nlf", "\r", "tab\there", "  leading and trailing  ", "ü € 😀", ">", "-->",
        "<?pi?>", "<!-- c -->",
    };
    TempDir tmp;
    int index = 0;
    for (const std::string& text : texts) {
        const std::string name = "doc" + std::to_string(index++) + ".xml";
        KVNSaxWriter writer((tmp.Root() + "/"), name, "root");
        // The same list serves the root and the leaf, so each text is tested as an attribute in
        // both places and as element text.
        XmlAttributeList attrs{{"value", text}};
        ASSERT_EQ(writer.startDocument(&attrs), 0) << text;
        ASSERT_EQ(writer.startElement("leaf", &attrs), 0);
        ASSERT_EQ(writer.characters(text), 0);
        ASSERT_EQ(writer.endElement("leaf"), 0);
        ASSERT_EQ(writer.endDocument(), 0);
        ASSERT_EQ(writer.writeDocument(), 0) << text;

        EXPECT_EQ(runXmllint(tmp.Path(name)), 0) << text << "\n" << readTextFile(tmp.Path(name));
        // Starting from a non-zero value means the check passes only if the constructor sets rc to
        // 0.
        long rc = -1;
        XmlHierarchicalMgr tree(rc, tmp.Path(name), false, false);
        ASSERT_EQ(rc, 0) << text;
        ASSERT_NE(tree.m_root, nullptr);
        EXPECT_EQ(tree.m_root->getAttribute("value"), text);
        XmlHierarchicalElement* leaf = tree.getChild("leaf", "", "");
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->m_value, text);
        EXPECT_EQ(leaf->getAttribute("value"), text);
    }
}

// No single piece contains "]]>", but written one after another they would form it. The writer
// therefore has to take into account how the previous text ended. In the last sequence, the "<"
// also forces the first piece into CDATA.
TEST(KVNSaxWriter, CloseSequenceSplitAcrossCallsStaysWellFormed)
{
    const std::vector<std::vector<std::string>> sequences = {
        {"a]]", ">b"}, {"a]", "]>b"}, {"]", "]", ">"}, {"x<]]", ">"},
    };
    TempDir tmp;
    int index = 0;
    for (const auto& pieces : sequences) {
        const std::string name = "split" + std::to_string(index++) + ".xml";
        KVNSaxWriter writer((tmp.Root() + "/"), name, "r");
        writer.startDocument(nullptr);
        std::string joined;
        for (const auto& p : pieces) {
            EXPECT_EQ(writer.characters(p), 0);
            joined += p;
        }
        writer.endDocument();
        ASSERT_EQ(writer.writeDocument(), 0);
        EXPECT_EQ(runXmllint(tmp.Path(name)), 0) << readTextFile(tmp.Path(name));
        long rc = -1;
        XmlHierarchicalMgr tree(rc, tmp.Path(name), false, false);
        ASSERT_EQ(rc, 0);
        // The extra line feed is the one endDocument puts before the root's end tag; it becomes
        // part of the root's text.
        EXPECT_EQ(tree.m_root->m_value, joined + "\n");
    }
}

TEST(KVNSaxWriter, ForbiddenCharactersAndBadNamesAreRefusedAndNothingIsStored)
{
    // Control characters and bytes that do not form valid XML text. The first needs its length of
    // 3, because the NUL would otherwise end the string after "a".
    const std::string badTexts[] = {
        std::string("a\0b", 3), "bell\x07", "\x1b[0m", "\xff", "\xc3", "\xc0\xaf",
        "\xed\xa0\x80", "\xef\xbf\xbe",
    };
    TempDir tmp;
    for (const std::string& bad : badTexts) {
        KVNSaxWriter writer((tmp.Root() + "/"), "bad.xml", "r");
        writer.startDocument(nullptr);
        EXPECT_EQ(writer.characters(bad), GLOBAL_ERROR_BAD_PARAMETER);
        writer.endDocument();
        // The refused text leaves no trace in the document, which looks complete. The refusal is
        // still remembered, so writeDocument must fail and create no file.
        EXPECT_EQ(writer.getDocument(), DECL + "\n<r>\n</r>\n");
        EXPECT_NE(writer.writeDocument(), 0);
        EXPECT_FALSE(std::filesystem::exists(tmp.Path("bad.xml")));

        KVNSaxWriter attrWriter((tmp.Root() + "/"), "bad.xml", "r");
        XmlAttributeList attrs{{"v", bad}};
        // Attributes of the root are checked as well, so startDocument itself can report the
        // error.
        EXPECT_EQ(attrWriter.startDocument(&attrs), GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_NE(attrWriter.writeDocument(), 0);
    }
    const std::string badNames[] = {"", "a b", "a<b", "a\"", "1abc", "a=b", "a/b"};
    for (const std::string& name : badNames) {
        KVNSaxWriter writer((tmp.Root() + "/"), "bad.xml", "r");
        writer.startDocument(nullptr);
        EXPECT_EQ(writer.startElement(name, nullptr), GLOBAL_ERROR_BAD_PARAMETER) << name;
        XmlAttributeList attrs{{name, "v"}};
        EXPECT_EQ(writer.startElement("ok", &attrs), GLOBAL_ERROR_BAD_PARAMETER) << name;
        EXPECT_NE(writer.writeDocument(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.Path("bad.xml")));

    // A new document on the same writer starts clean.
    KVNSaxWriter writer((tmp.Root() + "/"), "good.xml", "r");
    // The refusal caused by the next line must not outlive the second startDocument, or the final
    // write would fail.
    writer.startDocument(nullptr);
    writer.characters("\x01");
    writer.startDocument(nullptr);
    writer.endDocument();
    EXPECT_EQ(writer.writeDocument(), 0);
}

TEST(KVNSaxWriter, WriteDocumentCreatesFoldersAndReplacesFileAtomically)
{
    TempDir tmp;
    // None of the three folders exists yet. The closing slash is needed because the file name is
    // appended directly to this text.
    const std::string dir = tmp.Path("a/b/c") + "/";
    KVNSaxWriter writer(dir, "prefs.xml", "r");
    writer.startDocument(nullptr);
    writer.characters("one");
    writer.endDocument();
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_EQ(readTextFile(dir + "prefs.xml"), DECL + "\n<r>one\n</r>\n");

    // The existing file's permission bits are kept; no temporary file stays behind.
    ASSERT_EQ(chmod((dir + "prefs.xml").c_str(), 0600), 0);
    writer.startDocument(nullptr);
    writer.characters("two");
    writer.endDocument();
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_EQ(readTextFile(dir + "prefs.xml"), DECL + "\n<r>two\n</r>\n");
    struct stat st {};
    ASSERT_EQ(stat((dir + "prefs.xml").c_str(), &st), 0);
    // The mask drops the file-type bits. 0600 differs from the 0644 that a new file gets in the
    // next test, so permissions lost during the replacement would show.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"prefs.xml"}));
    // The document stays in memory and can be written again.
    EXPECT_EQ(writer.writeDocument(), 0);
}

TEST(KVNSaxWriter, NewFileAndFoldersGetMachineWideModes)
{
    TempDir tmp;
    // The mask applies to the whole process and decides which permission bits new files lose, so
    // it is fixed here to make the expected modes predictable.
    const mode_t saved = umask(022);
    const std::string dir = tmp.Path("x/y") + "/";
    KVNSaxWriter writer(dir, "new.xml", "r");
    writer.startDocument(nullptr);
    writer.endDocument();
    const long rc = writer.writeDocument();
    // Restored before the result is asserted, because a failed ASSERT leaves the test at once and
    // later tests would inherit the mask.
    umask(saved);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir + "new.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    for (const std::string& folder : {tmp.Path("x"), tmp.Path("x/y")}) {
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
    }
}

// Folder and file name are joined as plain text: "dir" and "file.xml" give "dirfile.xml" next to
// the folder, which is created all the same.
TEST(KVNSaxWriter, DirectoryWithoutTrailingSlashStoresBesideIt)
{
    TempDir tmp;
    KVNSaxWriter writer(tmp.Path("dir"), "file.xml", "r");
    writer.startDocument(nullptr);
    writer.endDocument();
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("dir")));
    EXPECT_TRUE(std::filesystem::exists(tmp.Path("dirfile.xml")));
}

TEST(KVNSaxWriter, WriteFailuresAreReported)
{
    TempDir tmp;
    {
        // A relative folder is refused, even though the document itself is complete.
        KVNSaxWriter writer("relative/dir/", "f.xml", "r");
        writer.startDocument(nullptr);
        writer.endDocument();
        EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    }
    {
        // A regular file stands where a parent folder is needed, so "sub" cannot be created.
        writeTextFile(tmp.Path("plainfile"), "x");
        KVNSaxWriter writer(tmp.Path("plainfile") + "/sub/", "f.xml", "r");
        writer.startDocument(nullptr);
        writer.endDocument();
        EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    }
    {
        // The target is a directory: the rename fails and the temporary file is removed.
        std::filesystem::create_directory(tmp.Path("w"));
        std::filesystem::create_directory(tmp.Path("w/target.xml"));
        KVNSaxWriter writer(tmp.Path("w") + "/", "target.xml", "r");
        writer.startDocument(nullptr);
        writer.endDocument();
        EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
        // Only the directory that blocked the rename may remain.
        EXPECT_EQ(folderEntries(tmp.Path("w")), (std::vector<std::string>{"target.xml"}));
    }
}

TEST(KVNSaxWriter, FailedWriteLeavesTheOldFileInPlace)
{
    // A file-size limit makes the write itself fail (EFBIG); the child reports the outcome.
    TempDir tmp;
    writeTextFile(tmp.Path("keep.xml"), "old");
    // The limit is set in a child because it applies to a whole process, and an ordinary process
    // cannot raise its hard limit again.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal would kill the child. When it is ignored, the write returns an
        // error that the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        // Both limits are 64 bytes, well below the document with its 1000 characters of text.
        struct rlimit limit {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        KVNSaxWriter writer((tmp.Root() + "/"), "keep.xml", "r");
        writer.startDocument(nullptr);
        writer.characters(std::string(1000, 'x'));
        writer.endDocument();
        // Leaves without running destructors, such as that of tmp, whose folder the parent still
        // inspects, and without returning into the test runner. Code 0 means the expected error
        // came back.
        _exit(writer.writeDocument() == GLOBAL_ERROR_UNEXPECTED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells a child that ended by itself from one killed by a signal, whose exit code would mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The three old bytes must survive, which shows that the new text was not written straight
    // into the existing file.
    EXPECT_EQ(readTextFile(tmp.Path("keep.xml")), "old");
    EXPECT_EQ(folderEntries((tmp.Root() + "/")), (std::vector<std::string>{"keep.xml"}));
}
