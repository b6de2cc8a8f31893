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
    };
    for (const Case& c : cases) {
        XMLDocument doc;
        EXPECT_FALSE(doc.loadText(c.text)) << c.text;
        EXPECT_FALSE(doc.parseError().reason.empty()) << c.text;
        EXPECT_EQ(doc.parseError().line, c.line) << c.text;
        if (c.line) {
            EXPECT_EQ(doc.parseError().column, c.column) << c.text;
        }
        EXPECT_TRUE(doc.documentElement().isNull());
    }
    XMLDocument doc;
    EXPECT_FALSE(doc.load(path("missing.xml")));
    EXPECT_NE(doc.parseError().text().find("missing.xml"), std::string::npos);
}

TEST_F(XMLDocumentTest, TextsChildrenAttributesAndXPath) {
    XMLDocument doc;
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
    a.setText("new & <text>");
    EXPECT_EQ(a.text(), "new & <text>");
    EXPECT_TRUE(a.childElements().empty());
    a.setAttribute("y", "\"2\"\x01");
    r.firstChildElement("e").setText(std::string("x\x01\x1f\ty\0z", 7));
    EXPECT_EQ(r.firstChildElement("e").text(), "x\tyz");
    EXPECT_EQ(a.attribute("y"), "\"2\"");
    XMLNode n = r.appendElement("n");
    n.setText("last");
    EXPECT_EQ(r.lastChild(), n);
    XMLNode fresh = r.firstChildElement("a").replaceWithElement("m");
    EXPECT_EQ(r.childElements().front(), fresh);
    EXPECT_EQ(r.childElements("a").size(), 1u);

    XMLDocument back;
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
    ASSERT_EQ(doc.save(file), 0);
    EXPECT_EQ(vltest::read_text(file), text);  // unchanged document, unchanged file
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(file.string() + ".lock"));

    // A writer holding the lock makes the save wait for it.
    int fd = open((file.string() + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vltest::write_text(file, "<other/>");
        released = true;
        flock(fd, LOCK_UN);
    });
    doc.documentElement().appendElement("d").setText("z");
    EXPECT_EQ(doc.save(file), 0);
    EXPECT_TRUE(released.load());
    other.join();
    close(fd);
    XMLDocument back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.documentElement().lastChild().text(), "z");

    // A save that cannot write leaves nothing behind.
    EXPECT_EQ(doc.save(path("no/such/dir/p.xml")), ENOENT);
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2u);  // p.xml and its lock
}

TEST_F(XMLDocumentTest, Latin1DocumentStaysLatin1) {
    fs::path file = path("l.xml");
    vltest::write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>caf\xe9</r>\n");
    XMLDocument doc;
    ASSERT_TRUE(doc.load(file));
    EXPECT_EQ(doc.documentElement().text(), "caf\xc3\xa9");
    ASSERT_EQ(doc.save(file), 0);
    EXPECT_NE(vltest::read_text(file).find("caf\xe9<"), std::string::npos);

    XMLDocument bom;
    EXPECT_TRUE(bom.loadText("\xEF\xBB\xBF<?xml version=\"1.0\"?><r>x</r>")) << bom.parseError().text();
    EXPECT_TRUE(bom.loadText("<?XML?><r>x</r>")) << bom.parseError().text();

    // A character Latin-1 has not: the file turns UTF-8 and says so.
    doc.documentElement().appendElement("w").setText("\xc4\x80");
    ASSERT_EQ(doc.save(file), 0);
    std::string saved = vltest::read_text(file);
    EXPECT_NE(saved.find("encoding=\"UTF-8\""), std::string::npos) << saved;
    XMLDocument back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.documentElement().firstChildElement("w").text(), "\xc4\x80");
    EXPECT_EQ(back.documentElement().text(), "caf\xc3\xa9\xc4\x80");
}

TEST_F(XMLDocumentTest, SavedInTheEncodingItWasReadIn) {
    // The parser finds the encoding in the raw declaration, so what it read
    // decides how the document is written, not what an attribute says.
    const char* texts[] = {
        "<?XML version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xc3\xa9</r>",
        "<?xml version=\"1.0\" \xf5" "encoding=\"ISO-8859-1\"?><r>caf\xe9</r>",
        "<?xml version=\"1.0\" \xf5" "encoding=\"ISO-8859-1\"?><r>caf\xe9&#x100;</r>",
    };
    for (const char* text : texts) {
        XMLDocument doc;
        ASSERT_TRUE(doc.loadText(text)) << doc.parseError().text();
        std::string value = doc.documentElement().text();
        EXPECT_EQ(value.substr(0, 5), "caf\xc3\xa9") << text;
        XMLDocument back;
        ASSERT_TRUE(back.loadText(doc.toText())) << doc.toText();
        EXPECT_EQ(back.documentElement().text(), value) << doc.toText();
    }
}

TEST_F(XMLDocumentTest, CarriageReturnsInValuesSurviveASave) {
    XMLDocument doc;
    ASSERT_TRUE(doc.loadText("<?xml version=\"1.0\"?>\r\n<r a=\"x&#13;y\">p&#13;q\r\n</r>"));
    doc.documentElement().appendElement("s").setText("1\r2");
    XMLDocument back;
    ASSERT_TRUE(back.loadText(doc.toText()));
    XMLNode r = back.documentElement();
    EXPECT_EQ(r.attribute("a"), "x\ry");
    EXPECT_EQ(r.firstChildElement("s").text(), "1\r2");
    EXPECT_EQ(r.text(), "p\rq\n1\r2");
}

TEST_F(XMLDocumentTest, AtomicWriteReplacesWholeFile) {
    fs::path file = path("w.txt");
    ASSERT_EQ(AtomicFile_write(file.c_str(), "one"), 0);
    ASSERT_EQ(AtomicFile_write(file.c_str(), "two"), 0);
    EXPECT_EQ(vltest::read_text(file), "two");
    EXPECT_EQ(AtomicFile_write("", "x"), ENOENT);
}

}  // namespace
