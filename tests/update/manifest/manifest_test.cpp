/*
 * Tests the manifest parser and the two readers that find update entries by position rather than
 * by name. ParseManifest builds a document whose root node lists top-level nodes; GetEntryCount
 * and GetEntryAttr take the root element as document child 1 and the entry list as that element's
 * child 1. Failures surface as ManifestError with a kind and a byte offset. Try turns a throw into
 * its kind and Show renders either outcome as a string, so one EXPECT_EQ compares values and
 * errors alike. Describe flattens a node list so each parse case is checked by one string.
 */
#include "update/manifest/manifest.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <variant>

#include "tests/support/ansi_locale.h"
#include "update/manifest/manifest_document.h"
#include "update/text/text.h"

namespace {

using Kind = ManifestError::Kind;

// Turns each kind into its name so failure messages print names instead of enum numbers.
const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::UnexpectedEnd:
        return "UnexpectedEnd";
    case Kind::BadName:
        return "BadName";
    case Kind::BadMarkup:
        return "BadMarkup";
    case Kind::BadElement:
        return "BadElement";
    case Kind::BadAttribute:
        return "BadAttribute";
    case Kind::BadReference:
        return "BadReference";
    case Kind::BadEndTag:
        return "BadEndTag";
    case Kind::BadDeclaration:
        return "BadDeclaration";
    case Kind::MissingPosition:
        return "MissingPosition";
    case Kind::IndexOutOfRange:
        return "IndexOutOfRange";
    case Kind::MissingAttribute:
        return "MissingAttribute";
    }
    // Reached only for a value outside the listed enumerators, which still gets a printable name.
    return "?";
}

// What a call gave: its value, or the kind of ManifestError it threw.
template <typename T> using Outcome = std::variant<T, Kind>;

// The brackets keep an empty value visible as "value []", so it cannot be mistaken for a missing
// one.
template <typename T> std::string Show(const Outcome<T>& outcome) {
    if (const Kind* kind = std::get_if<Kind>(&outcome))
        return KindName(*kind);
    std::ostringstream out;
    out << "value [" << std::get<T>(outcome) << "]";
    return out.str();
}

// Catches only ManifestError; any other exception still fails the test. The variant's value type
// follows the call's return type, so a lambda returning bool gives Outcome<bool>.
template <typename Call> auto Try(Call call) -> Outcome<decltype(call())> {
    try {
        return call();
    } catch (const ManifestError& e) {
        return e.kind();
    }
}

// The child nodes of one list, in order: "<name>" for an element, "kind[content]" for the rest.
std::string Describe(const ManifestDocument& doc, const ManifestNode& list) {
    std::string out;
    for (std::size_t i = 0; i < list.children.size(); ++i) {
        // Child resolves the i-th entry of list.children through the document, so nodes are read
        // in stored order.
        const ManifestNode& node = *doc.Child(list, i);
        if (!out.empty())
            out += ' ';
        switch (node.kind) {
        case ManifestNodeKind::Element:
            out += "<" + std::string(node.name) + ">";
            break;
        case ManifestNodeKind::Text:
            out += "text[" + std::string(node.content) + "]";
            break;
        case ManifestNodeKind::CData:
            out += "cdata[" + std::string(node.content) + "]";
            break;
        case ManifestNodeKind::Comment:
            out += "comment[" + std::string(node.content) + "]";
            break;
        case ManifestNodeKind::ProcessingInstruction:
            out += "pi:" + std::string(node.name) + "[" + std::string(node.content) + "]";
            break;
        // A document node should never sit among children; this marker makes one show up in a
        // mismatch instead of being skipped.
        case ManifestNodeKind::Document:
            out += "document?";
            break;
        }
    }
    return out;
}

// A manifest whose entry list holds `entries`: declaration, root, a first root child, the list.
std::string WithEntries(const std::string& entries) {
    // Here the declaration is document child 0 and <update> child 1; <service/> is root child 0
    // and <files> root child 1, the list the readers use. The CR LF and indentation make
    // whitespace-only text, which the parser drops, so they shift no position.
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<update>\r\n  <service/>\r\n  <files>\r\n" + entries +
           "\r\n  </files>\r\n</update>\r\n";
}

// Shared by the count test, which expects 2, and by the truncation case, which cuts it just before
// the list's end tag.
const std::string kTwoEntries = WithEntries(R"(    <file file="a.dll" version="1.0.0.1" url="http://h/a.dll"/>
    <file file="b.exe" version="2.0.0.0" url="http://h/b.exe"/>)");

// Binary mode keeps every byte, including a byte order mark and CR LF pairs. A missing file is
// reported, and the test goes on with an empty string.
std::string ReadFixture(const std::string& name) {
    std::ifstream file(std::string(FIXTURE_DIR) + "/manifest/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// Every case is described from the document node's children, so it checks which top-level nodes
// exist and in what order. A whitespace-only run leaves no node, and the run here holds \x01 too.
// The declaration shows empty content. A DOCTYPE leaves none, and a document-level end tag stops
// the parse so later bytes, even malformed ones, go unread.
TEST(ParseManifest, KeepsTheNodesThatTakePositions) {
    struct {
        const char* name;
        std::string text, nodes;
    } cases[] = {
        {"empty text", "", ""},
        {"whitespace only", " \r\n\t\x01 ", ""},
        {"declaration and root", "<?xml version=\"1.0\"?>\r\n<r/>", "pi:xml[] <r>"},
        {"text before the declaration", " x <?xml?><r/>", "text[ x ] pi:xml[] <r>"},
        {"DOCTYPE makes no node", "<?xml?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<r/>", "pi:xml[] <r>"},
        {"DOCTYPE ends at its first '>'", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "text[]>] <r>"},
        {"comment, instruction, CDATA", "<!-- c --><?pi  data ?><![CDATA[ <&amp;> ]]>",
         "comment[ c ] pi:pi[data ] cdata[ <&amp;> ]"},
        {"text and a second element after the root", "<r/> tail <s/>", "<r> text[ tail ] <s>"},
        {"text keeps its whitespace", "<r/>\r\n a \r\n", "<r> text[\r\n a \r\n]"},
        {"references in text", "&lt;&#65;&#x42;&#x6a;&gt;", "text[<ABj>]"},
        {"a run that becomes whitespace adds nothing", "&#32;&#9;<r/>", "<r>"},
        {"'>' and ']]>' are text", "a>b]]>", "text[a>b]]>]"},
        {"document-level end tag ends the parse", "<r/></r> junk <s/> <<<", "<r>"},
        {"end tag before anything", "</x><r/>", ""},
        {"xml-stylesheet is no declaration", "<?xml-stylesheet href='a'?>", "pi:xml-stylesheet[href='a']"},
        {"target in capitals is no declaration", "<?XML version='1'?>", "pi:XML[version='1']"},
        {"name bytes", "<_a.b-c:1\xB0\xA1 />", "<_a.b-c:1\xB0\xA1>"},
        {"name from bytes above 127", "<\xB0\xA1\xB0\xA2>x</\xB0\xA1\xB0\xA2>", "<\xB0\xA1\xB0\xA2>"},
    };
    for (const auto& c : cases) {
        const auto doc = ParseManifest(c.text);
        // The case name is printed with a mismatch so the failing row can be told apart.
        EXPECT_EQ(Describe(*doc, doc->Root()), c.nodes) << c.name;
    }
}

// Inside an element, the whitespace-only run before <a/> gives no node, while "\n t " is kept
// whole because it holds other text.
TEST(ParseManifest, ElementContentKeepsEveryKindOfNode) {
    const auto doc = ParseManifest("<r>\n <a/>\n t <!--c--><![CDATA[x]]><?p d?><b>in</b>\n</r>");
    // All content belongs to <r>, so the document holds exactly one child.
    ASSERT_EQ(doc->Root().children.size(), 1u);
    EXPECT_EQ(Describe(*doc, *doc->Child(doc->Root(), 0)), "<a> text[\n t ] comment[c] cdata[x] pi:p[d] <b>");
}

// Offsets follow the parser's choices: cut names, values and tags report the end of input. A cut
// comment, DOCTYPE or instruction reports the '<' at 0. Reference errors report the '&'.
TEST(ParseManifest, RejectsMalformedText) {
    struct {
        const char* name;
        std::string text;
        Kind kind;
        std::size_t offset;
    } cases[] = {
        {"unknown <! markup", "<!foo>", Kind::BadMarkup, 0},
        {"doctype in lower case", "<!doctype r><r/>", Kind::BadMarkup, 0},
        {"binary document form", "< binary-xml >", Kind::BadName, 1},
        {"name starts with a digit", "<1a/>", Kind::BadName, 1},
        {"name runs into a bad byte", "<a%/>", Kind::BadName, 2},
        {"instruction without target", "<? x?>", Kind::BadName, 2},
        {"attribute without '='", "<a x/>", Kind::BadAttribute, 4},
        {"unquoted value", "<a x=1/>", Kind::BadAttribute, 5},
        {"'<' inside a value", "<a x='<'/>", Kind::BadAttribute, 6},
        {"second attribute without '='", "<a x='1'y/>", Kind::BadAttribute, 9},
        {"junk in a start tag", "<a x='1' %>", Kind::BadElement, 9},
        {"space inside '/>'", "<a / >", Kind::BadElement, 3},
        {"other end tag", "<a></b>", Kind::BadEndTag, 5},
        {"longer end tag", "<a></ab>", Kind::BadEndTag, 6},
        {"end tag in other case", "<a></A>", Kind::BadEndTag, 5},
        {"attribute in end tag", "<a></a x>", Kind::BadEndTag, 7},
        {"declaration without '?>'", "<?xml version='1.0' ?x>", Kind::BadDeclaration, 20},
        {"unknown entity", "<a>&foo;</a>", Kind::BadReference, 3},
        {"entity names are case-sensitive", "&AMP;", Kind::BadReference, 0},
        {"reference without ';'", "&amp <r/>", Kind::BadReference, 0},
        {"bare ampersand", "a & b", Kind::BadReference, 2},
        {"number without digits", "&#;", Kind::BadReference, 0},
        {"hex number without digits", "&#x;", Kind::BadReference, 0},
        {"hex form only with lower-case x", "&#X41;", Kind::BadReference, 0},
        {"reference to code 0", "&#0;", Kind::BadReference, 0},
        {"reference to a control code", "&#1;", Kind::BadReference, 0},
        {"reference to a surrogate", "&#xD800;", Kind::BadReference, 0},
        {"reference beyond Unicode", "&#x110000;", Kind::BadReference, 0},
        {"reference overflowing 32 bits", "&#99999999999999999999;", Kind::BadReference, 0},
        {"bad reference in a value", "<a x='&bad;'/>", Kind::BadReference, 6},
        {"cut in a name", "<a", Kind::UnexpectedEnd, 2},
        {"cut before attributes end", "<a x", Kind::UnexpectedEnd, 4},
        {"cut after '='", "<a x=", Kind::UnexpectedEnd, 5},
        {"cut in a value", "<a x='1", Kind::UnexpectedEnd, 7},
        {"cut in '/>'", "<a/", Kind::UnexpectedEnd, 2},
        {"cut in content", "<a><b/>", Kind::UnexpectedEnd, 7},
        {"cut in an end tag name", "<abc></ab", Kind::UnexpectedEnd, 7},
        {"cut before '>' of an end tag", "<a></a ", Kind::UnexpectedEnd, 7},
        {"cut in a comment", "<!-- c -", Kind::UnexpectedEnd, 0},
        {"cut in CDATA", "<r><![CDATA[ x]]", Kind::UnexpectedEnd, 3},
        {"cut in DOCTYPE", "<!DOCTYPE r", Kind::UnexpectedEnd, 0},
        {"cut in an instruction", "<?pi x?", Kind::UnexpectedEnd, 0},
        {"cut in the declaration", "<?xml version='1.0'", Kind::UnexpectedEnd, 19},
        {"cut in the declaration's '?>'", "<?xml version='1.0'?", Kind::UnexpectedEnd, 19},
        {"cut after complete entries", kTwoEntries.substr(0, kTwoEntries.find("\r\n  </files>")), Kind::UnexpectedEnd,
         kTwoEntries.find("\r\n  </files>")},
    };
    // A text that parses counts as a failure, because each of these must be rejected.
    for (const auto& c : cases) {
        try {
            ParseManifest(c.text);
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const ManifestError& e) {
            // Compared as names so a wrong kind prints readably rather than as a number.
            EXPECT_EQ(KindName(e.kind()), std::string(KindName(c.kind))) << c.name << ": " << e.what();
            EXPECT_EQ(e.offset(), c.offset) << c.name << ": " << e.what();
        }
    }
}

TEST(ParseManifest, DeepNestingNeitherOverflowsNorLeaks) {
    constexpr int kDepth = 100000; // far beyond what a recursive parse survives on a 1 MB stack
    std::string open, close;
    for (int i = 0; i < kDepth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    const auto doc = ParseManifest(open + close);
    // One node per <a> plus the document node: 100000 + 1. All nodes live in the document's one
    // node vector.
    EXPECT_EQ(doc->nodes.size(), kDepth + 1u);
    // Only opening tags: the parse must end with UnexpectedEnd rather than return a partial tree.
    // Comparing the pointer with null gives the lambda a printable bool result.
    const auto cut = Try([&] { return ParseManifest(open).get() != nullptr; });
    EXPECT_EQ(Show(cut), "UnexpectedEnd");
}

// The entry list is found only by position, so anything that adds a node ahead of the root or its
// first child shifts it. Example: "<a/><update>…" has no declaration, yet <update> is child 1, so
// the count is 3. A comment between the declaration and root makes the comment child 1, giving
// MissingPosition. DOCTYPE and leading whitespace add no node.
TEST(GetEntryCount, FindsTheEntryListByPosition) {
    const std::string kRootBody = "<service/><files><f/><f/><f/></files>";
    struct {
        const char* name;
        std::string text;
        // The expected count, or the kind GetEntryCount must throw.
        Outcome<std::int32_t> count;
    } cases[] = {
        {"declaration, root, list", kTwoEntries, 2},
        {"no whitespace at all", "<?xml?><u><s/><l><e/><e/></l></u>", 2},
        {"whitespace everywhere", "\r\n <?xml ?>\r\n\t<u>\r\n <s/> \r\n<l>\r\n<e/>\r\n</l>\r\n</u>\r\n", 1},
        {"empty text", "", Kind::MissingPosition},
        {"without declaration the root is child 0", "<update>" + kRootBody + "</update>", Kind::MissingPosition},
        {"without declaration a second element is the root", "<a/><update>" + kRootBody + "</update>", 3},
        {"without declaration text after the root", "<update>" + kRootBody + "</update>x", Kind::MissingPosition},
        {"comment between declaration and root", "<?xml?><!--c--><update>" + kRootBody + "</update>",
         Kind::MissingPosition},
        {"instruction between declaration and root", "<?xml?><?pi?><update>" + kRootBody + "</update>",
         Kind::MissingPosition},
        {"DOCTYPE shifts nothing", "<?xml?><!DOCTYPE update><update>" + kRootBody + "</update>", 3},
        {"text before the declaration", "x<?xml?><update>" + kRootBody + "</update>", Kind::MissingPosition},
        {"whitespace before the declaration", " \r\n<?xml?><update>" + kRootBody + "</update>", 3},
        {"root with one child", "<?xml?><update><files><f/></files></update>", Kind::MissingPosition},
        {"text as root child 0", "<?xml?><update>hello<files><f/></files></update>", 1},
        {"empty entry list", "<?xml?><update><s/><files/></update>", 0},
        {"every kind of node counts", "<?xml?><u><s/><l><e/><!--c-->text<![CDATA[x]]><?p?></l></u>", 5},
        {"root children from 2 on are not read", "<?xml?><u><s/><l><e/></l><m><e/><e/></m></u>", 1},
        {"end tag before the root", "<?xml?></stop><update>" + kRootBody + "</update>", Kind::MissingPosition},
        {"end tag after the root", "<?xml?><update>" + kRootBody + "</update></update><junk", 3},
    };
    for (const auto& c : cases) {
        const auto doc = ParseManifest(c.text);
        // The document is parsed outside Try, so a parse error here fails the test instead of
        // passing as an expected kind.
        EXPECT_EQ(Show(Try([&] { return GetEntryCount(doc); })), Show(c.count)) << c.name;
    }
}

// Values come back with references decoded but whitespace and line breaks untouched. With a
// repeated name the last wins. Only elements and the xml declaration carry attributes; text,
// comment, CDATA and other instructions give MissingAttribute. An index is valid only from 0 up to
// one below the count. WithEntries("") leaves a whitespace-only list with no nodes, so index 0 is
// already out of range.
TEST(GetEntryAttr, ReadsAttributesAsWritten) {
    struct {
        const char* name;
        std::string entries;
        std::int32_t index;
        std::string attribute;
        Outcome<std::string> value;
    } cases[] = {
        {"file", R"(<f file="a.dll" version="1" url="u"/>)", 0, "file", "a.dll"},
        {"second entry", R"(<f file="a"/><f file="b"/>)", 1, "file", "b"},
        {"missing version", R"(<f file="a.dll" url="u"/>)", 0, "version", Kind::MissingAttribute},
        {"names are case-sensitive", R"(<f File="a.dll"/>)", 0, "file", Kind::MissingAttribute},
        {"upper-case name found as written", R"(<f File="a.dll"/>)", 0, "File", "a.dll"},
        {"spaces kept", "<f file=\"  a b.dll\t\"/>", 0, "file", "  a b.dll\t"},
        {"line breaks kept", "<f file='a\r\nb'/>", 0, "file", "a\r\nb"},
        {"&amp; in a url", R"(<f url="http://h/d?a=1&amp;b=2"/>)", 0, "url", "http://h/d?a=1&b=2"},
        {"every reference", R"(<f v="&lt;&gt;&quot;&apos;&#38;&#x3c;"/>)", 0, "v", "<>\"'&<"},
        {"empty value", R"(<f version=""/>)", 0, "version", ""},
        {"quotes of the other kind inside", R"(<f a='x"y' b="x'y"/>)", 0, "b", "x'y"},
        {"'>' inside a value", R"(<f a="x>y"/>)", 0, "a", "x>y"},
        {"repeated name: last wins", R"(<f file="a" file="b"/>)", 0, "file", "b"},
        {"no whitespace between attributes", R"(<f file="a"version="2"/>)", 0, "version", "2"},
        {"whitespace around '='", "<f file =\r\n 'a'/>", 0, "file", "a"},
        {"content is not read", R"(<f file="a"><f file="x"/>text</f>)", 0, "file", "a"},
        {"comment entry", R"(<!--c--><f file="a"/>)", 0, "file", Kind::MissingAttribute},
        {"text entry", "x<f file=\"a\"/>", 0, "file", Kind::MissingAttribute},
        {"CDATA entry", "<![CDATA[file]]>", 0, "file", Kind::MissingAttribute},
        {"instruction entry", "<?file file='a'?>", 0, "file", Kind::MissingAttribute},
        {"declaration entry carries attributes", "<?xml file='a'?>", 0, "file", "a"},
        {"negative index", R"(<f file="a"/>)", -1, "file", Kind::IndexOutOfRange},
        {"index at the count", R"(<f file="a"/>)", 1, "file", Kind::IndexOutOfRange},
        {"largest index", R"(<f file="a"/>)", INT32_MAX, "file", Kind::IndexOutOfRange},
        {"no entries", "", 0, "file", Kind::IndexOutOfRange},
    };
    for (const auto& c : cases) {
        // Each entry string is wrapped so the list sits at root child 1 after a declaration.
        const auto doc = ParseManifest(WithEntries(c.entries));
        EXPECT_EQ(Show(Try([&] { return GetEntryAttr(doc, c.index, c.attribute); })), Show(c.value)) << c.name;
    }
}

TEST(GetEntryAttr, FailsWithoutTheEntryList) {
    // Three ways to lack the list: an empty document, no declaration so the root is child 0, and a
    // comment taking child 1. Each gives MissingPosition even for index 0.
    for (const std::string text : {"", "<r><s/></r>", "<?xml?><!--c--><r/>"}) {
        const auto doc = ParseManifest(text);
        EXPECT_EQ(Show(Try([&] { return GetEntryAttr(doc, 0, "file"); })), "MissingPosition") << text;
    }
    // A null document is reported as MissingPosition rather than crashing.
    EXPECT_EQ(Show(Try([] { return GetEntryCount(nullptr); })), "MissingPosition");
}

// A reference below 128 becomes its own byte. Any higher code is converted to the ANSI code page,
// and a code the page lacks gives BadReference. Off Windows the locale makes that page UTF-8, so
// both blocks check the same rule with different bytes.
TEST(ParseManifest, ConvertsCharacterReferencesToTheAnsiCodePage) {
    struct {
        const char* name;
        std::string text;
        Outcome<std::string> value;
    } cases[] = {
#ifdef _WIN32
        // scripts/wine-run gives the tests code page 936.
        {"Chinese", "&#x5373;&#26102;", "\xBC\xB4\xCA\xB1"},
        {"converted, not cut to its low byte", "&#xE9;", "\xA8\xA6"},
        {"missing from the code page", "&#x0E01;", Kind::BadReference},
        {"beyond 16 bits and missing", "&#x1F600;", Kind::BadReference},
#else
        {"Chinese", "&#x5373;&#26102;", "\xE5\x8D\xB3\xE6\x97\xB6"},
        {"converted, not cut to its low byte", "&#xE9;", "\xC3\xA9"},
        {"beyond 16 bits", "&#x1F600;", "\xF0\x9F\x98\x80"},
#endif
        {"below 128 unconverted", "&#x41;&#127;", "A\x7F"},
    };
#ifndef _WIN32
    ScopedAnsiLocale locale("C.UTF-8");
#endif
    for (const auto& c : cases) {
        // Parse and read sit inside one Try so a BadReference thrown during parsing becomes the
        // outcome.
        const auto firstText = Try([&] {
            const auto doc = ParseManifest(c.text);
            // A text with only references parses to a single top-level text node, so child 0 holds
            // the decoded value.
            return std::string(doc->Child(doc->Root(), 0)->content);
        });
        EXPECT_EQ(Show(firstText), Show(c.value)) << c.name;
    }
}

#ifndef _WIN32
TEST(ParseManifest, RejectsAReferenceTheAnsiCodePageLacks) {
    // The plain C locale cannot hold this code, so the reference must be rejected instead of
    // truncated.
    ScopedAnsiLocale locale("C");
    EXPECT_EQ(Show(Try([] { return ParseManifest("&#xE9;") != nullptr; })), "BadReference");
}
#endif

// The answer file is UTF-8 with a byte order mark. Utf8ToAnsi must leave no node ahead of the
// declaration, or the positional readers would fail.
TEST(ParseManifest, ReadsAUtf8AnswerThatBeginsWithAByteOrderMark) {
#ifndef _WIN32
    ScopedAnsiLocale locale("C.UTF-8");
#endif
    const std::string answer = ReadFixture("bom_utf8_chinese_names.xml");
    const auto doc = ParseManifest(Utf8ToAnsi(answer));
    ASSERT_EQ(GetEntryCount(doc), 2);
    // Expected values go through Utf16ToAnsi so they hold under whichever code page is active.
    EXPECT_EQ(GetEntryAttr(doc, 0, "file"), Utf16ToAnsi(u"\u5373\u65F6\u901A.exe"));
    EXPECT_EQ(GetEntryAttr(doc, 0, "version"), "1.0.2.15");
    EXPECT_EQ(GetEntryAttr(doc, 0, "url"), Utf16ToAnsi(u"http://dl.example/\u5373\u65F6\u901A.exe?v=1&c=2"));
    EXPECT_EQ(GetEntryAttr(doc, 1, "file"), Utf16ToAnsi(u"skin\\\u9ED8\u8BA4.dll"));
#ifdef _WIN32
    // On Windows the same name is also checked against fixed bytes, so a wrong conversion cannot
    // match itself.
    EXPECT_EQ(GetEntryAttr(doc, 0, "file"), "\xBC\xB4\xCA\xB1\xCD\xA8.exe");
#endif

    // Converted with the text, the mark would sit ahead of the declaration and shift every position.
    const auto shifted = ParseManifest(Utf16ToAnsi(*DecodeUtf8(answer)));
    // The test expects an error here, not a wrong count or attribute.
    EXPECT_EQ(Show(Try([&] { return GetEntryCount(shifted); })), "MissingPosition");
}
