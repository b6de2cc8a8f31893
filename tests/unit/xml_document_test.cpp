/*
 * Tests XMLDocument and XMLNode, which parse text or files, report parse errors with reason, line
 * and column, and edit elements, texts and attributes. On output, untouched parts keep their
 * original bytes and only changed parts are rewritten, using the document's existing indentation,
 * line ends and read-in encoding. save works through a lock file beside the target. A failed save
 * leaves no extra file behind, and AtomicFile_write's whole-file replacement is tested on its own.
 * Each test gets a temporary directory from the fixture, and path builds file names inside it.
 */
#include "AtomicFile.h"
#include "XMLDocument.h"
#include "vltest.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

class XMLDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vltest::make_temp_dir("/tmp/vl-xmldoc-XXXXXX");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { vltest::remove_tree(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(XMLDocumentTest, ParseErrorsTellReasonLineAndColumn) {
    struct Case {
        const char* text;
        int line;
        int column;
        // Each case must fail to load with a non-empty reason, its line and its column; the exact
        // reason is compared only where one is given.
        const char* reason = nullptr;
    } cases[] = {
        {"<a>\n  <b></c>\n</a>", 2, 8},
        {"<a>\n<b>", 2, 3},
        {"<a b=1/>", 1, 6},
        {"", 1, 1},
        {"<!-- only a comment -->", 1, 24},
        // Bytes before the declaration: read as UTF-8 now, as Latin-1 once saved.
        {"\x93=%<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>we\xe6</r>", 1, 4},
        {"\n<?xml version=\"1.0\"?><r/>", 2, 1},
        // The parser reads the target in any case as the declaration.
        {"\xff\xff<?Xml version=\"1.0\"?><r/>", 1, 3},
        {" <?XML?><r/>", 1, 2},
        // The tree's parser reads these; the engine's reader does not, and
        // tells why and where it stopped.
        {"<?XML version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xc3\xa9</r>", 1, 6},
        {"<?xml version=\"1.0\" \xf5" "encoding=\"ISO-8859-1\"?><r>caf\xe9</r>", 1, 21},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r/>", 1, 31, "unknown encoding"},
        {"<r>\n caf\xc3</r>", 2, 5, "not well-formed (invalid token)"},
        {"<r/>\ntext after\n", 2, 1, "junk after document element"},
        {"<!DOCTYPE r [<!ELEMENT r (#PCDATA)> <![IGNORE[ <!ELEMENT x ']>'> ]]>]>\n<r/>", 1, 37},
    };
    for (const Case& c : cases) {
        XMLDocument doc;
        EXPECT_FALSE(doc.loadText(c.text)) << c.text;
        EXPECT_FALSE(doc.parseError().reason.empty()) << c.text;
        if (c.reason) {
            EXPECT_EQ(doc.parseError().reason, c.reason) << c.text;
        }
        EXPECT_EQ(doc.parseError().line, c.line) << c.text;
        if (c.line) {
            EXPECT_EQ(doc.parseError().column, c.column) << c.text;
        }
        // A failed load leaves no document element.
        EXPECT_TRUE(doc.documentElement().isNull());
    }
    XMLDocument doc;
    EXPECT_FALSE(doc.load(path("missing.xml")));
    // A missing file fails too, and the error text names the file.
    EXPECT_NE(doc.parseError().text().find("missing.xml"), std::string::npos);
}

TEST_F(XMLDocumentTest, TextsChildrenAttributesAndXPath) {
    XMLDocument doc;
    // text() joins all descendant text and skips comments, so the first a gives tuv and CDATA
    // comes back literally. childElements() counts a, a, e, s and q: 5. XPath positions count from
    // 1, and a malformed expression yields an empty result.
    ASSERT_TRUE(doc.loadText("<r><a x='1'>t<!--c-->u<b>v</b></a><a>w</a><e/><s> </s><q><![CDATA[<z>]]></q></r>"));
    XMLNode r = doc.documentElement();
    EXPECT_EQ(r.name(), "r");
    EXPECT_EQ(r.firstChildElement("a").text(), "tuv");
    EXPECT_EQ(r.childElements("a").size(), 2u);
    EXPECT_EQ(r.childElements().size(), 5u);
    EXPECT_EQ(r.firstChildElement("e").text(), "");
    EXPECT_EQ(r.firstChildElement("s").text(), " ");  // a blank text is a value, not layout
    EXPECT_EQ(r.firstChildElement("q").text(), "<z>");
    EXPECT_TRUE(r.firstChildElement("A").isNull());  // names compare exactly
    EXPECT_EQ(r.firstChildElement("a").attribute("x"), "1");
    EXPECT_FALSE(r.firstChildElement("a").hasAttribute("y"));
    EXPECT_EQ(r.selectNodes("a").size(), 2u);
    EXPECT_EQ(r.selectSingleNode("a[2]").text(), "w");
    EXPECT_TRUE(r.selectNodes("a[").empty());  // malformed
    EXPECT_TRUE(XMLNode().firstChildElement("a").isNull());

    XMLNode a = r.firstChildElement("a");
    // setText replaces all children, including the b element, with a single text node.
    a.setText("new & <text>");
    EXPECT_EQ(a.text(), "new & <text>");
    EXPECT_TRUE(a.childElements().empty());
    a.setAttribute("y", "\"2\"\x01");
    // Seven bytes go in. Characters XML forbids, \x01, \x1f and the NUL, are dropped from texts
    // and attribute values while tab is kept, leaving x\tyz.
    r.firstChildElement("e").setText(std::string("x\x01\x1f\ty\0z", 7));
    EXPECT_EQ(r.firstChildElement("e").text(), "x\tyz");
    EXPECT_EQ(a.attribute("y"), "\"2\"");
    XMLNode n = r.appendElement("n");
    n.setText("last");
    // appendElement adds after every existing child, so the new node is the last child.
    EXPECT_EQ(r.lastChild(), n);
    // replaceWithElement puts a new empty element in the old one's place and returns it, so one of
    // the two a elements is left.
    XMLNode fresh = r.firstChildElement("a").replaceWithElement("m");
    EXPECT_EQ(r.childElements().front(), fresh);
    EXPECT_EQ(r.childElements("a").size(), 1u);

    XMLDocument back;
    // The edited document must still parse and give the same values back.
    ASSERT_TRUE(back.loadText(doc.toText())) << doc.toText();
    EXPECT_EQ(back.documentElement().firstChildElement("n").text(), "last");
    EXPECT_EQ(back.documentElement().childElements().front().name(), "m");
    EXPECT_EQ(back.documentElement().firstChildElement("e").text(), "x\tyz");
}

TEST_F(XMLDocumentTest, SaveKeepsCommentsOrderAndDeclarationAndIsAtomic) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- head -->\n<root v=\"1.1\">\n\t<!-- about b -->\n\t<b>1</b>\n"
        "\t<a k=\"x\">&lt;2&gt;</a>\n\t<c>\n\t\t<i> </i>\n\t\t<i>y</i>\n\t</c>\n</root>\n";
    fs::path file = path("p.xml");
    vltest::write_text(file, text);
    chmod(file.c_str(), 0600);
    XMLDocument doc;
    ASSERT_TRUE(doc.load(file));
    // save returns 0 on success and an errno value on failure, as ENOENT below shows.
    ASSERT_EQ(doc.save(file), 0);
    EXPECT_EQ(vltest::read_text(file), text);  // unchanged document, unchanged file
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The replaced file keeps the original 0600 mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file stays next to the target after the save.
    EXPECT_TRUE(fs::exists(file.string() + ".lock"));

    // A writer holding the lock makes the save wait for it.
    int fd = open((file.string() + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> released{false};
    // The other thread writes a different document while holding the lock and releases it after
    // 100 ms. The waiting save therefore finishes last, and its content is what the file holds.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vltest::write_text(file, "<other/>");
        released = true;
        flock(fd, LOCK_UN);
    });
    doc.documentElement().appendElement("d").setText("z");
    EXPECT_EQ(doc.save(file), 0);
    // released being true shows the save did not finish before the lock was dropped.
    EXPECT_TRUE(released.load());
    other.join();
    close(fd);
    XMLDocument back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.documentElement().lastChild().text(), "z");

    // A save that cannot write leaves nothing behind.
    EXPECT_EQ(doc.save(path("no/such/dir/p.xml")), ENOENT);
    // Only p.xml and p.xml.lock are regular files in the directory, so the failed save left no
    // temporary file behind.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2u);  // p.xml and its lock
}

// A document saved unchanged is the file it was read from, whatever its
// layout, quoting, references or line ends.
TEST_F(XMLDocumentTest, UnchangedDocumentSavesByteForByte) {
    // The texts cover CRLF line ends, single quotes, spaces around =, entity and character
    // references, a byte-order mark, trailing blank lines and text around a comment.
    const char* texts[] = {
        "<?xml version='1.0' standalone='yes'?>\r\n<!DOCTYPE r [\r\n <!ENTITY e \"a>b\"> <!-- ] > -->\r\n]>\r\n"
        "<r  a = '1>2' b=\"&quot;\" >\r\n\r\n\t<v>&#x41;&amp;b</v>\r\n  <e/>\r\n<c><![CDATA[<x>]]></c><s> </s>"
        "<?pi data?></r >\r\n<!-- after -->\r\n",
        "\xEF\xBB\xBF<r><a>1</a></r>",
        "<r>\n\t<l>\n\t</l>\n</r>\n\n\n",
        "<r>t<!--c-->u<b>v</b> w </r>",
        // The document type ends where the parser ends it: at the first ">"
        // outside quotes, comments, instructions and "<!...>" groups.
        "<!DOCTYPE r [<!ELEMENT r (#PCDATA)> <!ENTITY x ']>'> <!-- ]> --> <?p ]>?>]>\n<r/>",
    };
    for (const char* text : texts) {
        XMLDocument doc;
        ASSERT_TRUE(doc.loadText(text)) << doc.parseError().text();
        EXPECT_EQ(doc.toText(), text);
        // The same values set again change nothing either.
        XMLNode r = doc.documentElement();
        // Setting each attribute and each child text to the value it already has must not count as
        // a change.
        for (const auto& [name, value] : r.attributes()) r.setAttribute(name, value);
        for (XMLNode e : r.childElements()) e.setText(e.text());
        EXPECT_EQ(doc.toText(), text);
    }
}

// A change rewrites its own lines only; a new element stands on a line of
// its own, indented like its siblings, in the file's line ends.
TEST_F(XMLDocumentTest, ASaveChangesOnlyWhatChanged) {
    // The rules shown below: a new element copies its preceding sibling's indentation and the
    // file's line end. A list that is self-closed or holds only layout is opened and indented one
    // step deeper than its parent, two spaces to four or one tab to two. A compact document gets
    // no white space, and text gets none around it. A changed tag is written with double quotes,
    // and special characters become references, such as tab as &#9;.
    auto list = [](XMLDocument& d) { return d.documentElement().firstChildElement("l"); };
    struct Case {
        const char* what;
        const char* before;
        std::function<void(XMLDocument&)> change;
        const char* after;
    } cases[] = {
        {"a value",
         "<?xml version='1.0'?>\r\n<r a='1'>\r\n\r\n  <v>&#x41;</v>\r\n  <w k='x'>old</w>\r\n</r>\r\n",
         [](XMLDocument& d) { d.documentElement().firstChildElement("w").setText("new \"<&>\"\t"); },
         "<?xml version='1.0'?>\r\n<r a='1'>\r\n\r\n  <v>&#x41;</v>\r\n"
         "  <w k='x'>new &quot;&lt;&amp;&gt;&quot;&#9;</w>\r\n</r>\r\n"},
        {"an element added",
         "<r>\r\n\r\n  <a>1</a>\r\n  <!-- c -->\r\n</r>",
         [](XMLDocument& d) { d.documentElement().appendElement("b").setText("2"); },
         "<r>\r\n\r\n  <a>1</a>\r\n  <!-- c -->\r\n  <b>2</b>\r\n</r>"},
        {"an item into a list holding only its layout",
         "<r>\n\t<l>\n\t</l>\n</r>\n",
         [&](XMLDocument& d) { list(d).appendElement("i").setText("x"); },
         "<r>\n\t<l>\n\t\t<i>x</i>\n\t</l>\n</r>\n"},
        {"an item into a self-closed list",
         "<r>\n  <l/>\n</r>\n",
         [&](XMLDocument& d) { list(d).appendElement("i").setText("x"); },
         "<r>\n  <l>\n    <i>x</i>\n  </l>\n</r>\n"},
        {"an item inserted",
         "<r>\n  <l>\n    <i>1</i>\n    <i>3</i>\n  </l>\n</r>\n",
         [&](XMLDocument& d) { list(d).insertElementBefore("i", list(d).childElements().back()).setText("2"); },
         "<r>\n  <l>\n    <i>1</i>\n    <i>2</i>\n    <i>3</i>\n  </l>\n</r>\n"},
        {"an item removed",
         "<r>\n  <l>\n    <i>1</i>\n    <i>2</i>\n  </l>\n</r>\n",
         [&](XMLDocument& d) { list(d).removeChild(list(d).childElements().front()); },
         "<r>\n  <l>\n    <i>2</i>\n  </l>\n</r>\n"},
        {"a list emptied",
         "<r>\n  <l>\n    <i>1</i>\n  </l>\n</r>\n",
         [&](XMLDocument& d) { list(d).removeChild(list(d).childElements().front()); },
         "<r>\n  <l>\n  </l>\n</r>\n"},
        {"a section made with children",
         "<r>\n\t<a>1</a>\n</r>\n",
         [](XMLDocument& d) { d.documentElement().appendElement("s").appendElement("e").setText("1"); },
         "<r>\n\t<a>1</a>\n\t<s>\n\t\t<e>1</e>\n\t</s>\n</r>\n"},
        {"a compact document stays compact",
         "<r><a>1</a></r>",
         [](XMLDocument& d) { d.documentElement().appendElement("b").setText("2"); },
         "<r><a>1</a><b>2</b></r>"},
        {"text keeps no white space around it",
         "<r>\n  <a>x</a>\n</r>",
         [](XMLDocument& d) { d.documentElement().firstChildElement("a").appendElement("b"); },
         "<r>\n  <a>x<b></b></a>\n</r>"},
        {"an attribute changed",
         "<r>\n  <a x='1' y=\"2\">t</a>\n</r>",
         [](XMLDocument& d) { d.documentElement().firstChildElement("a").setAttribute("x", "3"); },
         "<r>\n  <a x=\"3\" y=\"2\">t</a>\n</r>"},
        {"an element replaced in its place",
         "<r>\n\n  <a k='1'>\n    <b/>\n  </a>\n  <z/>\n</r>",
         [](XMLDocument& d) { d.documentElement().firstChildElement("a").replaceWithElement("n").setText("v"); },
         "<r>\n\n  <n>v</n>\n  <z/>\n</r>"},
    };
    for (const Case& c : cases) {
        XMLDocument doc;
        ASSERT_TRUE(doc.loadText(c.before)) << c.what;
        c.change(doc);
        // toText must equal the expected text exactly, so any whitespace or quoting difference
        // fails the case.
        EXPECT_EQ(doc.toText(), c.after) << c.what;
    }
}

// A section copied over its namesake from another document changes the
// lines that differ and keeps the rest, comments included.
TEST_F(XMLDocumentTest, ReplacingWithACopyKeepsWhatIsEqual) {
    XMLDocument doc;
    ASSERT_TRUE(doc.loadText("<r>\n  <l k='1'>\n    <i>1</i>\n    <!-- c -->\n    <i>2</i>\n    <i>4</i>\n  </l>\n"
                             "  <z/>\n</r>\n"));
    XMLDocument from;
    ASSERT_TRUE(from.loadText("<l k='1'><i>1</i><!-- c --><i>3</i><i>4</i><i>5</i></l>"));
    XMLNode l = doc.documentElement().firstChildElement("l");
    // The copy takes the same place, and the returned node is the first l. Only the changed item
    // (2 becomes 3) and the added 5 are new lines; the comment and the unchanged items keep their
    // original text.
    XMLNode same = l.replaceWithCopy(from.documentElement());
    EXPECT_EQ(same, doc.documentElement().firstChildElement("l"));
    EXPECT_EQ(doc.toText(),
              "<r>\n  <l k='1'>\n    <i>1</i>\n    <!-- c -->\n    <i>3</i>\n    <i>4</i>\n    <i>5</i>\n  </l>\n"
              "  <z/>\n</r>\n");
    // An emptied list, as read from a file, empties this one.
    ASSERT_TRUE(from.loadText("<l k='1'>\n  </l>"));
    // A copied list holding only layout removes every item from the target, and the target's own
    // indentation is kept.
    doc.documentElement().firstChildElement("l").replaceWithCopy(from.documentElement());
    EXPECT_EQ(doc.toText(), "<r>\n  <l k='1'>\n  </l>\n  <z/>\n</r>\n");
}

TEST_F(XMLDocumentTest, Latin1DocumentStaysLatin1) {
    fs::path file = path("l.xml");
    vltest::write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>caf\xe9</r>\n");
    XMLDocument doc;
    ASSERT_TRUE(doc.load(file));
    // Latin-1 text comes back as UTF-8: the single byte \xe9 reads as the two bytes \xc3\xa9, and
    // the save writes it back as the one byte.
    EXPECT_EQ(doc.documentElement().text(), "caf\xc3\xa9");
    ASSERT_EQ(doc.save(file), 0);
    EXPECT_NE(vltest::read_text(file).find("caf\xe9<"), std::string::npos);

    XMLDocument bom;
    // A byte-order mark followed by a declaration is accepted.
    EXPECT_TRUE(bom.loadText("\xEF\xBB\xBF<?xml version=\"1.0\"?><r>x</r>")) << bom.parseError().text();

    // A character Latin-1 has not: the file turns UTF-8 and says so.
    doc.documentElement().appendElement("w").setText("\xc4\x80");
    ASSERT_EQ(doc.save(file), 0);
    std::string saved = vltest::read_text(file);
    EXPECT_NE(saved.find("encoding=\"UTF-8\""), std::string::npos) << saved;
    XMLDocument back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.documentElement().firstChildElement("w").text(), "\xc4\x80");
    // The root's text joins its own text with that of w, so the two characters follow each other.
    EXPECT_EQ(back.documentElement().text(), "caf\xc3\xa9\xc4\x80");
}

TEST_F(XMLDocumentTest, SavedInTheEncodingItWasReadIn) {
    // The encoding the document was read in, however the declaration spells
    // it, decides how it is written.
    const char* texts[] = {
        "<?xml version=\"1.0\" encoding = 'iso-8859-1' ?><r>caf\xe9</r>",
        "<?xml version=\"1.0\" encoding = 'iso-8859-1' ?><r>caf\xe9&#x100;</r>",
    };
    for (const char* text : texts) {
        XMLDocument doc;
        ASSERT_TRUE(doc.loadText(text)) << doc.parseError().text();
        std::string value = doc.documentElement().text();
        // The first five bytes are caf in UTF-8 followed by the two-byte é. The second text adds a
        // character reference outside Latin-1, and it must still read back the same after toText.
        EXPECT_EQ(value.substr(0, 5), "caf\xc3\xa9") << text;
        XMLDocument back;
        ASSERT_TRUE(back.loadText(doc.toText())) << doc.toText();
        EXPECT_EQ(back.documentElement().text(), value) << doc.toText();
    }
}

TEST_F(XMLDocumentTest, CarriageReturnsInValuesSurviveASave) {
    XMLDocument doc;
    // The &#13; references are carriage returns that a parser would otherwise fold into line ends.
    // Saving must keep them as references, while the literal \r\n before </r> reads back as \n.
    ASSERT_TRUE(doc.loadText("<?xml version=\"1.0\"?>\r\n<r a=\"x&#13;y\">p&#13;q\r\n</r>"));
    doc.documentElement().appendElement("s").setText("1\r2");
    XMLDocument back;
    ASSERT_TRUE(back.loadText(doc.toText()));
    XMLNode r = back.documentElement();
    EXPECT_EQ(r.attribute("a"), "x\ry");
    EXPECT_EQ(r.firstChildElement("s").text(), "1\r2");
    // p, CR, q, the newline, then the s element's 1, CR, 2.
    EXPECT_EQ(r.text(), "p\rq\n1\r2");
}

TEST_F(XMLDocumentTest, AtomicWriteReplacesWholeFile) {
    fs::path file = path("w.txt");
    ASSERT_EQ(AtomicFile_write(file.c_str(), "one"), 0);
    // A second write replaces the whole content rather than appending to it.
    ASSERT_EQ(AtomicFile_write(file.c_str(), "two"), 0);
    EXPECT_EQ(vltest::read_text(file), "two");
    // An empty path returns ENOENT.
    EXPECT_EQ(AtomicFile_write("", "x"), ENOENT);
}

}  // namespace
