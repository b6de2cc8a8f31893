// The properties document as a whole: loading and its failures, saving and
// its failures, the instance list from the registry, and the round trip
// with the engine's own reader of the properties file.
#include "HTMLFilterList.h"
#include "HTTPMethodList.h"
#include "HTTPOpenPathList.h"
#include "HTTPRootList.h"
#include "InstanceNode.h"
#include "RAClientIpList.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"
#include "VLProperties.h"
#include "W3CFieldList.h"
#include "model_support.h"
#include "vltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using modeltest::compact;
using modeltest::RecordingDialogs;

// Three parent_path() calls climb from this source file's directory (tests/unit) to the tree root,
// where samples/VLProperties.xml is found. This relies on __FILE__ carrying those directories.
fs::path sample_file() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples" / "VLProperties.xml";
}

// The fixture gives each test dir for its files and activity() for the engine's log text. Its
// dialogs member records any message boxes.
class ModelDocument : public vltest::LoggedRootTest {
protected:
    ModelDocument() : LoggedRootTest("/tmp/vl-modeldoc-XXXXXX") {}

    // What the engine reads from the file, as it prints it, with the file's
    // path and the log's line prefixes left out, plus the password it keeps.
    std::string engineSettings(const fs::path& file) {
        // before marks how far the log reached, so substr(before.size()) keeps only what this call
        // logged.
        std::string before = activity();
        VLProperties* p = VLProperties_new(file.c_str());
        // A null return means the engine could not read the file. Callers look for the
        // "unreadable" prefix.
        if (!p) return "unreadable: " + activity().substr(before.size());
        VLProperties_print(p);
        // The password is copied into out before VLProperties_delete, so the text outlives p.
        const char* password = VLProperties_adminPassword(p);
        std::string out = std::string("password: ") + (password ? password : "") + "\n";
        VLProperties_delete(p);
        std::istringstream lines(activity().substr(before.size()));
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find(" - ");  // after the message code and time stamp
            // Lines without the " - " separator are dropped. The line naming the file is dropped
            // too, so the same settings read from different paths compare equal.
            if (at == std::string::npos || line.find("Properties from (") != std::string::npos) continue;
            out += line.substr(at + 3) + "\n";
        }
        return out;
    }

    // The lines that went ("-") and came ("+") from a to b, in order.
    static std::vector<std::string> lineDiff(const std::string& a, const std::string& b) {
        auto lines = [](const std::string& text) {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) out.push_back(line);
            return out;
        };
        std::vector<std::string> x = lines(a), y = lines(b);
        // The extra row and column are zero boundaries, so common[i + 1] and [j + 1] stay in range
        // at the ends.
        std::vector<std::vector<size_t>> common(x.size() + 1, std::vector<size_t>(y.size() + 1, 0));
        // i-- > 0 counts an unsigned index down from size-1 to 0 without wrapping below zero.
        for (size_t i = x.size(); i-- > 0;)
            for (size_t j = y.size(); j-- > 0;)
                common[i][j] = x[i] == y[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
        std::vector<std::string> out;
        size_t i = 0, j = 0;
        while (i < x.size() || j < y.size()) {
            if (i < x.size() && j < y.size() && x[i] == y[j]) {
                ++i;
                ++j;
            } else if (j == y.size() || (i < x.size() && common[i + 1][j] >= common[i][j + 1])) {
                out.push_back("-" + x[i++]);
            } else {
                out.push_back("+" + y[j++]);
            }
        }
        return out;
    }

    // Calls apply() on the same eleven sections that saveAll lists. The tests call it between
    // changing section fields and saving.
    void applyAll(PropXMLObj& p) {
        p.Hostcard().apply();
        p.Doorways().apply();
        p.Freefolders().apply();
        p.SMTPAlert().apply();
        p.NetAlert().apply();
        p.Logging().apply();
        p.W3CLogging().apply();
        p.Adv().apply();
        p.SSL().apply();
        p.InputValidation().apply();
        p.Farsteward().apply();
    }

    // Saves the whole document, or every section onto the file as it is
    // (as the property sheets and the result-view controls save).
    static bool saveAll(PropXMLObj& p, bool bySections) {
        // The whole-document path calls save(). The section path calls the saveSections form
        // without a clash callback.
        if (!bySections) return p.save();
        return p.saveSections({PropSection::Hostcard, PropSection::Doorways, PropSection::Freefolders,
                               PropSection::SMTPAlert, PropSection::NetAlert, PropSection::Logging,
                               PropSection::W3CLogging, PropSection::Adv, PropSection::SSL,
                               PropSection::InputValidation, PropSection::Farsteward});
    }

    RecordingDialogs dialogs;
};

// The sample is saved unchanged in both modes onto one file. The second pass reloads what the
// first wrote, so both modes must leave the sample byte for byte.
TEST_F(ModelDocument, SampleSavedUnchangedIsTheSameFile) {
    fs::path file = dir / "VLProperties.xml";
    fs::copy_file(sample_file(), file);
    std::string expected = engineSettings(file);
    // Precondition: the engine reads the sample and shows "/" as a start page, so the comparisons
    // below start from a file the engine accepts.
    ASSERT_EQ(expected.find("unreadable"), std::string::npos) << expected;
    ASSERT_NE(expected.find("\t/\t(start page)"), std::string::npos) << expected;

    for (bool bySections : {false, true}) {
        SCOPED_TRACE(bySections ? "saved by sections" : "saved whole");
        PropXMLObj props;
        ASSERT_TRUE(props.SetXMLFile(file));
        applyAll(props);
        ASSERT_TRUE(saveAll(props, bySections));
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(engineSettings(file), expected);
        // Nothing changed, so not a byte changed: comments, blank lines,
        // attributes, empty placeholder items and all.
        EXPECT_EQ(vltest::read_text(file), vltest::read_text(sample_file()));
    }
}

// One change per kind of value, made in the console and in the engine: the
// file differs from the sample in that change's lines only, and reads as
// the engine's writer writes the same change.
TEST_F(ModelDocument, AChangeRewritesItsOwnLinesAsTheEngineWrites) {
    // what labels the row in traces. console and engine make the same change through each side.
    // engine is nullptr where the engine has no setter, and diff lists the expected changed lines.
    struct Row {
        const char* what;
        std::function<void(PropXMLObj&)> console;
        std::function<void(VLProperties*)> engine;
        std::vector<std::string> diff;  // "-" a line that went, "+" a line that came
    };
    auto addMethod = [](HTTPMethodList* l, const char* name) {
        HTTPMethod* m = HTTPMethod_new();
        HTTPMethod_setName(m, name);
        HTTPMethodList_add(l, m);
    };
    // The text row shows <, >, & and " written as entities: a<b>&"c" becomes
    // a&lt;b&gt;&amp;&quot;c&quot;. The char-set row keeps the apostrophe as it is.
    const std::vector<Row> rows = {
        {"text",
         [](PropXMLObj& p) { p.Hostcard().WebserverName = "a<b>&\"c\""; },
         [](VLProperties* p) { VLProperties_setWebServerName(p, "a<b>&\"c\""); },
         {"-\t<web-server-name>127.0.0.1</web-server-name>",
          "+\t<web-server-name>a&lt;b&gt;&amp;&quot;c&quot;</web-server-name>"}},
        {"empty text",
         [](PropXMLObj& p) { p.Hostcard().InetHostname = "www.example.com"; },
         [](VLProperties* p) { VLProperties_setHostName(p, "www.example.com"); },
         {"-\t<host-name></host-name>", "+\t<host-name>www.example.com</host-name>"}},
        {"boolean",
         [](PropXMLObj& p) { p.Hostcard().SiteTest = true; },
         [](VLProperties* p) { VLProperties_setSiteTest(p, 1); },
         {"-\t<site-test values=\"True,False\" default=\"False\">False</site-test>",
          "+\t<site-test values=\"True,False\" default=\"False\">True</site-test>"}},
        {"number",
         [](PropXMLObj& p) { p.Adv().MaxConnections = 77; },
         [](VLProperties* p) { VLProperties_setMaxConnections(p, 77); },
         {"-\t<max-connections default=\"50\">50</max-connections>",
          "+\t<max-connections default=\"50\">77</max-connections>"}},
        {"list add",
         [](PropXMLObj& p) { p.Adv().addHTTPMethod("PUT"); },
         [&](VLProperties* p) { addMethod(VLProperties_methodList(p), "PUT"); },
         {"+\t\t<http-method>PUT</http-method>"}},
        {"list remove",
         [](PropXMLObj& p) { p.Adv().removeHTTPMethod("GET"); },
         [](VLProperties* p) {
             // findText locates the item, remove takes it out of the list and returns it, and the
             // returned item is deleted here.
             HTTPMethodList* l = VLProperties_methodList(p);
             HTTPMethod_delete(HTTPMethodList_remove(l, HTTPMethodList_findText(l, "GET")));
         },
         {"-\t\t<http-method>GET</http-method>"}},
        {"list emptied",
         [](PropXMLObj& p) { p.Freefolders().removeEntry("/images"); },
         [](VLProperties* p) {
             // Removing the only open path drops just its element line. Per this row's expected
             // diff, the surrounding list element lines stay as they were.
             HTTPOpenPathList* l = VLProperties_openPathList(p);
             HTTPOpenPath_delete(HTTPOpenPathList_remove(l, HTTPOpenPathList_findText(l, "/images")));
         },
         {"-\t\t<unprotected-dir image-dir=\"1\">/images</unprotected-dir>"}},
        {"entry point beside a start page",
         [](PropXMLObj& p) { p.Doorways().addEntry("/shop/*"); },
         [](VLProperties* p) {
             HTTPRoot* r = HTTPRoot_new();
             HTTPRoot_setURL(r, "/shop/*");
             HTTPRootList_add(VLProperties_rootList(p), r);
         },
         {"+\t\t<entry-point>/shop/*</entry-point>"}},
        {"W3C fields",
         [](PropXMLObj& p) {
             p.W3CLogging().CIPField = true;
             p.W3CLogging().DateField = true;
         },
         [](VLProperties* p) {
             // The engine adds date before c-ip. The console, though it set CIPField first, writes
             // the same order, as the expected diff shows.
             for (const char* name : {"date", "c-ip"}) {
                 W3CField* f = W3CField_new();
                 W3CField_setName(f, name);
                 W3CFieldList_add(VLProperties_w3cFieldList(p), f);
             }
         },
         {"+\t\t\t<field>date</field>", "+\t\t\t<field>c-ip</field>"}},
        {"W3C rollover",
         [](PropXMLObj& p) { p.W3CLogging().setRollOverPeriod(W3C_DAILY); },
         [](VLProperties* p) { VLProperties_setW3cRolloverPeriod(p, VLP_ROLLOVER_DAILY); },
         {"-\t\t\t<Daily>False</Daily>", "+\t\t\t<Daily>True</Daily>"}},
        {"char-set",
         [](PropXMLObj& p) { p.InputValidation().FilterTextArea = "<>&'"; },
         [](VLProperties* p) {
             HTMLFilterList* l = VLProperties_filterList(p);
             HTMLFilterList_first(l);
             HTMLFilter_set_chars(HTMLFilterList_next(l), "<>&'");
         },
         {"-\t\t<char-set field-type=\"TEXTAREA\"></char-set>",
          "+\t\t<char-set field-type=\"TEXTAREA\">&lt;&gt;&amp;'</char-set>"}},
        {"console on, one client",
         [](PropXMLObj& p) {
             p.Farsteward().Enable = true;
             p.Farsteward().addEntry("10.0.0.9");
         },
         [](VLProperties* p) {
             VLProperties_setAdminConsoleEnabled(p, 1);
             RAClientIp* c = RAClientIp_new();
             RAClientIp_setIp(c, "10.0.0.9");
             RAClientIpList_add(VLProperties_adminClientIpList(p), c);
         },
         {"-\t\t<enable values=\"True,False\" default=\"False\">False</enable>",
          "+\t\t<enable values=\"True,False\" default=\"False\">True</enable>",
          "+\t\t\t<client-ip>10.0.0.9</client-ip>"}},
        {"clean-up age (the engine keeps no such text to set)",
         [](PropXMLObj& p) { p.InputValidation().FormCleanupDays = 2; },
         nullptr,
         {"-\t\t<days></days>", "+\t\t<days>2</days>"}},
    };
    // The sample is read once. Every run rewrites the file from it, so rows never see each other's
    // changes.
    const std::string sample = vltest::read_text(sample_file());
    fs::path file = dir / "VLProperties.xml";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // console keeps the text of the last pass, saved by sections, and that text is compared
        // with the engine's output. Both passes must match the same diff.
        std::string console;
        for (bool bySections : {false, true}) {
            SCOPED_TRACE(bySections ? "saved by sections" : "saved whole");
            vltest::write_text(file, sample);
            PropXMLObj props;
            ASSERT_TRUE(props.SetXMLFile(file));
            row.console(props);
            applyAll(props);
            ASSERT_TRUE(saveAll(props, bySections));
            console = vltest::read_text(file);
            EXPECT_EQ(lineDiff(sample, console), row.diff) << console;
        }
        // Rows without an engine counterpart are checked against the diff only.
        if (!row.engine) continue;
        vltest::write_text(file, sample);
        VLProperties* p = VLProperties_new(file.c_str());
        ASSERT_NE(p, nullptr) << activity();
        row.engine(p);
        // A return of 1 is the engine's success here. On failure the log is printed.
        ASSERT_EQ(VLProperties_save(p), 1) << activity();
        VLProperties_delete(p);
        // The engine's writer and the console must produce identical bytes for the same change.
        EXPECT_EQ(console, vltest::read_text(file));
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ModelDocument, ChangedValuesReachTheEngine) {
    fs::path file = dir / "VLProperties.xml";
    fs::copy_file(sample_file(), file);
    PropXMLObj props;
    ASSERT_TRUE(props.SetXMLFile(file));
    // The text holds every markup character and both quote kinds, so a wrong escape or unescape on
    // either side shows up as a mismatch.
    const std::string hostile = "a<b>&c\"d'e";
    props.Hostcard().InetHostname = "www." + hostile;
    props.Hostcard().ListenPort = "8001";
    props.SMTPAlert().Subject = hostile + "\x01";  // no control character reaches the file
    // A port of 0 in the document is read by the engine as 25, as the "port: 25" check below
    // shows.
    props.SMTPAlert().port = 0;
    props.Farsteward().password = hostile;
    props.Farsteward().ListenPort = "1111";
    props.Farsteward().addEntry("10.0.0.9");
    // 40000, 44300 and 50000 lie above 32767, the 16-bit limit where VarToInteger overflows, and
    // must still reach the engine whole.
    props.Adv().MaxListenQueue = 40000;
    props.Adv().HTTPMethods = {"GET", "PROPFIND"};
    props.SSL().ListenPort = 44300;
    props.Logging().ActivityFlushCount = 50000;
    props.InputValidation().EnableCookieValidate = false;
    props.InputValidation().FilterText = "<>&";
    props.W3CLogging().setRollOverPeriod(W3C_WEEKLY);
    props.W3CLogging().CIPField = true;
    applyAll(props);
    ASSERT_TRUE(props.save());

    VLProperties* p = VLProperties_new(file.c_str());
    ASSERT_NE(p, nullptr) << activity();
    EXPECT_STREQ(VLProperties_hostName(p), ("www." + hostile).c_str());
    EXPECT_EQ(VLProperties_listenPort(p), 8001);
    ASSERT_NE(VLProperties_adminPassword(p), nullptr);
    EXPECT_STREQ(VLProperties_adminPassword(p), hostile.c_str());
    EXPECT_EQ(VLProperties_adminListenPort(p), 1111);
    EXPECT_EQ(VLProperties_maxListenQueue(p), 40000);
    EXPECT_EQ(VLProperties_activityFlushCount(p), 50000);
    EXPECT_FALSE(VLProperties_validateCookies(p));
    EXPECT_TRUE(VLProperties_validateForms(p));
    EXPECT_EQ(VLProperties_w3cRolloverPeriod(p), VLP_ROLLOVER_WEEKLY);
    VLProperties_delete(p);
    std::string settings = engineSettings(file);
    // These are substring checks on the engine's printed settings. The SSL port and W3C field are
    // read only through that printout.
    for (const char* line : {"\t\tc-ip", "PROPFIND", "\t\t10.0.0.9", "\tlisten port:           44300",
                             "\tport:                 25"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << "\n" << settings;
    // The hostile text appears unescaped in the engine's printout, so the entities written by the
    // console are decoded on read.
    EXPECT_NE(settings.find(hostile), std::string::npos) << settings;
}

TEST_F(ModelDocument, AFileTheEngineWroteLoadsAndSavesUnchangedInMeaning) {
    fs::path file = dir / "VLProperties.xml";
    fs::copy_file(sample_file(), file);
    VLProperties* p = VLProperties_new(file.c_str());
    ASSERT_NE(p, nullptr) << activity();
    VLProperties_setHostName(p, "www.example.com");
    VLProperties_setSiteTest(p, 1);
    VLProperties_setValidateForms(p, 0);
    VLProperties_setAdminConsoleEnabled(p, 1);
    VLProperties_setAdminListenPort(p, 1111);
    // The password is stored as given, a hex digest, and the console must load it unchanged rather
    // than digest it again.
    VLProperties_setAdminPassword(p, "0c9669ec677a29edba9daea8a68227df");
    VLProperties_setMaxListenQueue(p, 40000);
    VLProperties_setW3cRolloverPeriod(p, VLP_ROLLOVER_MONTHLY);
    ASSERT_EQ(VLProperties_save(p), 1) << activity();
    VLProperties_delete(p);
    std::string expected = engineSettings(file);

    PropXMLObj props;
    ASSERT_TRUE(props.SetXMLFile(file));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(props.Hostcard().InetHostname, "www.example.com");
    EXPECT_TRUE(props.Hostcard().SiteTest);
    EXPECT_FALSE(props.InputValidation().EnableFormValidate);
    // ReleaseOnSubmit is not set here, so its true value comes from the sample.
    EXPECT_TRUE(props.InputValidation().ReleaseOnSubmit);
    EXPECT_TRUE(props.Farsteward().Enable);
    EXPECT_EQ(props.Farsteward().ListenPort, "1111");
    EXPECT_EQ(props.Farsteward().password, "0c9669ec677a29edba9daea8a68227df");
    EXPECT_EQ(props.Adv().MaxListenQueue, 40000);
    EXPECT_EQ(props.Adv().HTTPMethods, (std::vector<std::string>{"GET", "POST", "HEAD", "OPTIONS"}));
    EXPECT_EQ(props.Doorways().entries, (std::vector<std::string>{"/", "/index.html", "/favicon.ico"}));
    EXPECT_EQ(props.W3CLogging().RollOverPeriod(), W3C_MONTHLY);
    applyAll(props);
    ASSERT_TRUE(props.save());
    // Compared by meaning through the engine's printout, not byte for byte, since the file was
    // last written by the engine.
    EXPECT_EQ(engineSettings(file), expected);
}

TEST_F(ModelDocument, LoadFailuresAreShownAndChangeNothing) {
    fs::path good = dir / "good.xml";
    // A good load comes first, so the failures below have earlier values to keep.
    vltest::write_text(good, "<Veltra-properties><web-server-name>one</web-server-name>"
                             "<smtp-alert><server>m1</server></smtp-alert><max-connections>50</max-connections>"
                             "</Veltra-properties>");
    PropXMLObj props;
    ASSERT_TRUE(props.SetXMLFile(good));

    fs::path broken = dir / "broken.xml";
    vltest::write_text(broken, "<Veltra-properties>\n<web-server-name>two</web-server\n</Veltra-properties>");
    EXPECT_FALSE(props.SetXMLFile(broken));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Properties file cannot be loaded. \r\n", 0), 0u);
    EXPECT_NE(dialogs.boxes[0].text.find("line 2"), std::string::npos) << dialogs.boxes[0].text;
    // The failed parse keeps the old values, yet path() already names the broken file.
    EXPECT_EQ(props.Hostcard().WebserverName, "one");
    EXPECT_EQ(props.path(), broken.string());

    dialogs.boxes.clear();
    EXPECT_FALSE(props.SetXMLFile((dir / "missing.xml").string()));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.find("missing.xml"), std::string::npos);

    // A section that cannot read stops the load: those before it hold the
    // new values, it and those after it the old ones, and still work.
    fs::path bad = dir / "bad.xml";
    // "often" is not a boolean, so the W3C section throws type mismatch 13. The host and SMTP
    // sections read before it take "three" and "m3". The Adv section after it keeps 50, not 60.
    vltest::write_text(bad, "<Veltra-properties><web-server-name>three</web-server-name>"
                            "<smtp-alert><server>m3</server></smtp-alert>"
                            "<w3c-extended-log-file><enable>often</enable></w3c-extended-log-file>"
                            "<max-connections>60</max-connections></Veltra-properties>");
    dialogs.boxes.clear();
    EXPECT_FALSE(props.SetXMLFile(bad));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Properties object runtime error");
    EXPECT_EQ(dialogs.boxes[0].text,
              "Method:\t\tSetXMLFile\r\nSource:\t\tVLLT\r\nError:\t\tDh   (13)\r\nDescription:\tType mismatch");
    EXPECT_EQ(props.Hostcard().WebserverName, "three");
    EXPECT_EQ(props.SMTPAlert().Server, "m3");
    EXPECT_EQ(props.Adv().MaxConnections, 50);
    props.Adv().apply();  // refers to the earlier document, which is still there
    props.Hostcard().apply();
    // The save goes to bad.xml, the path of the last load, and writes the section values the
    // document now holds.
    EXPECT_TRUE(props.save());  // the path of the last load
    EXPECT_NE(vltest::read_text(bad).find("<web-server-name>three</web-server-name>"), std::string::npos);
}

TEST_F(ModelDocument, SaveFailureIsShownAndKeepsTheChanges) {
    fs::path file = dir / "p.xml";
    // The first load is a separate file, so the document has been loaded before target is loaded
    // and then has its folder removed.
    vltest::write_text(file, "<Veltra-properties/>");
    PropXMLObj props;
    ASSERT_TRUE(props.SetXMLFile(file));
    fs::path folder = dir / "gone";
    fs::create_directory(folder);
    std::string target = (folder / "p.xml").string();
    vltest::write_text(target, "<Veltra-properties/>");
    ASSERT_TRUE(props.SetXMLFile(target));
    props.Hostcard().WebserverName = "changed";
    props.Hostcard().apply();
    fs::remove_all(folder);
    dialogs.boxes.clear();
    EXPECT_FALSE(props.save());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    // The box lines are separated by a bare CR. It carries error 2 and the system text for a
    // missing file.
    EXPECT_EQ(dialogs.boxes[0].text, "Error saving file " + target +
                                         "\rError # 2 was generated by XMLDocument\rNo such file or directory");
    // With the folder back, the same document saves again and the applied change is still in it.
    fs::create_directory(folder);
    EXPECT_TRUE(props.save());
    EXPECT_NE(vltest::read_text(target).find("changed"), std::string::npos);
}

// Another writer (the engine's browser console, a person with an editor)
// saved the file after the document was loaded: a section saved onto the
// file replaces its own elements only.
TEST_F(ModelDocument, SavingSectionsKeepsWhatAnotherWriterSavedMeanwhile) {
    fs::path file = dir / "VLProperties.xml";
    fs::copy_file(sample_file(), file);
    PropXMLObj props;
    ASSERT_TRUE(props.SetXMLFile(file));

    VLProperties* engine = VLProperties_new(file.c_str());
    ASSERT_NE(engine, nullptr) << activity();
    // The engine changes one Adv setting and one Hostcard setting. The text after it adds a
    // comment and a foreign element, placed before the last closing tag found by rfind.
    VLProperties_setPassiveMode(engine, 1);
    VLProperties_setListenPort(engine, 9000);
    ASSERT_EQ(VLProperties_save(engine), 1) << activity();
    VLProperties_delete(engine);
    std::string between = vltest::read_text(file);
    vltest::write_text(file, between.substr(0, between.rfind("</Veltra-properties>")) +
                                 "<!-- hand comment --><hand-made>kept</hand-made></Veltra-properties>\n");

    props.Hostcard().WebserverName = "backend.example";
    props.Hostcard().apply();
    props.Doorways().entries = {"/", "/start.html"};
    props.Doorways().apply();
    // MaxConnections is applied but Adv is not in the saved sections, so the file keeps 50.
    props.Adv().MaxConnections = 77;  // applied but not saved: this section is not asked for
    props.Adv().apply();
    ASSERT_TRUE(props.saveSections({PropSection::Hostcard, PropSection::Doorways}));
    EXPECT_TRUE(dialogs.boxes.empty());

    VLProperties* p = VLProperties_new(file.c_str());
    ASSERT_NE(p, nullptr) << activity();
    EXPECT_STREQ(VLProperties_webServerName(p), "backend.example");
    EXPECT_TRUE(VLProperties_passiveMode(p)) << "another section saved meanwhile";
    EXPECT_EQ(VLProperties_maxConnections(p), 50);
    // Only the settings the document changed are written: the listen port
    // of the same section, saved meanwhile, stays.
    EXPECT_EQ(VLProperties_listenPort(p), 9000);
    VLProperties_delete(p);
    std::string saved = vltest::read_text(file);
    EXPECT_NE(saved.find("<hand-made>kept</hand-made>"), std::string::npos);
    EXPECT_NE(saved.find("<!-- hand comment -->"), std::string::npos);
    // The untouched "/" entry keeps its start-page attribute, while the doorway list is rewritten.
    EXPECT_NE(saved.find("<entry-point start-page=\"1\">/</entry-point>"), std::string::npos) << saved;
    // The document now holds what was written.
    EXPECT_TRUE(props.Adv().PassiveMode);
    EXPECT_EQ(props.Adv().MaxConnections, 50);
    EXPECT_EQ(props.Doorways().entries, (std::vector<std::string>{"/", "/start.html"}));
}

// A setting changed in the document and, to another value, in the file
// since the load is asked about outside the lock; each answer does what it
// says, and the other changed setting is saved with Yes and No alike. A
// value spelt otherwise ("false" for "False") is no change, and no clash.
TEST_F(ModelDocument, SavingSectionsAsksAboutSettingsBothChanged) {
    fs::path file = dir / "VLProperties.xml";
    struct Case {
        ClashChoice answer;
        bool saved;
        const char* listenPort;  // in the file afterwards
    };
    // Overwrite writes the document's 8100, KeepFile keeps the file's 9000, and Cancel writes
    // nothing at all.
    for (const Case& c : {Case{ClashChoice::Overwrite, true, "8100"}, Case{ClashChoice::KeepFile, true, "9000"},
                          Case{ClashChoice::Cancel, false, "9000"}}) {
        SCOPED_TRACE(int(c.answer));
        // The file is loaded in one state and rewritten before saving. listen-port changes on both
        // sides, host-name only in the document, and web-server-port only in the file.
        vltest::write_text(file, "<Veltra-properties><listen-port>8000</listen-port><host-name>a.example</host-name>"
                                 "<site-test>false</site-test><web-server-port>8080</web-server-port>"
                                 "</Veltra-properties>\n");
        PropXMLObj props;
        ASSERT_TRUE(props.SetXMLFile(file));
        vltest::write_text(file, "<Veltra-properties><listen-port>9000</listen-port><host-name>a.example</host-name>"
                                 "<site-test>false</site-test><web-server-port>8081</web-server-port>"
                                 "</Veltra-properties>\n");
        props.Hostcard().ListenPort = "8100";
        props.Hostcard().InetHostname = "b.example";
        props.Hostcard().apply();
        std::vector<std::vector<std::string>> asked;
        // The callback receives the names of every setting that clashes, and its answer decides
        // the save. Only listen-port clashes, since the other two changed on one side only.
        bool saved = props.saveSections({PropSection::Hostcard}, [&](const std::vector<std::string>& settings) {
            asked.push_back(settings);
            return c.answer;
        });
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"listen-port"}}));
        const std::string now = vltest::read_text(file);
        EXPECT_NE(now.find(std::string("<listen-port>") + c.listenPort + "<"), std::string::npos) << now;
        EXPECT_NE(now.find(c.saved ? "<host-name>b.example<" : "<host-name>a.example<"), std::string::npos) << now;
        // The port changed only in the file stays 8081 whatever the answer.
        EXPECT_NE(now.find("<web-server-port>8081<"), std::string::npos) << now;
        // Unchanged, written in the document's own form when saved.
        EXPECT_NE(now.find(c.saved ? "<site-test>False<" : "<site-test>false<"), std::string::npos) << now;
        // Saved, the document holds what it wrote; cancelled, the file is
        // still another than the document read.
        EXPECT_EQ(props.fileChanged(), !c.saved);
        if (c.saved) {
            EXPECT_EQ(props.Hostcard().ListenPort, c.listenPort);
        }
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ModelDocument, SavingSectionsOntoABrokenOrMissingFile) {
    fs::path file = dir / "p.xml";
    vltest::write_text(file, "<Veltra-properties><listen-port>1</listen-port></Veltra-properties>");
    PropXMLObj props;
    ASSERT_TRUE(props.SetXMLFile(file));
    props.Hostcard().ListenPort = "2";
    props.Hostcard().apply();
    // Half an edit by hand: nothing is written over it.
    vltest::write_text(file, "<Veltra-properties><listen-port>1</listen");
    // The file no longer parses, so the save is refused with a box. The file stays as the hand
    // edit left it, and the document keeps "2".
    EXPECT_FALSE(props.saveSections({PropSection::Hostcard}));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Error saving file " + file.string(), 0), 0u) << dialogs.boxes[0].text;
    EXPECT_NE(dialogs.boxes[0].text.find("no longer parses"), std::string::npos) << dialogs.boxes[0].text;
    EXPECT_EQ(vltest::read_text(file), "<Veltra-properties><listen-port>1</listen");
    EXPECT_EQ(props.Hostcard().ListenPort, "2");
    // A file that is gone is written whole.
    fs::remove(file);
    // A missing file is not a failure for section saving: the whole document is written.
    EXPECT_TRUE(props.saveSections({PropSection::Hostcard}));
    EXPECT_NE(vltest::read_text(file).find("<listen-port>2</listen-port>"), std::string::npos);
}

TEST_F(ModelDocument, InstancesComeFromTheRegistry) {
    // MainModule() returns the settings model that LoadInstancesFromRegistry fills. The list is
    // cleared first so this test sees only its own instances.
    SettingsModel& m = MainModule();
    m.InstanceList.clear();
    LoadInstancesFromRegistry();  // no base key at all
    EXPECT_TRUE(m.InstanceList.empty());
    // "Not Found" is what EnumRegistrySubKey returns past the last subkey, or when the base key
    // does not exist.
    EXPECT_EQ(EnumRegistrySubKey(HKEY_LOCAL_MACHINE, m.RegistryBase, 0), "Not Found");

    fs::path file = dir / "shop.xml";
    fs::copy_file(sample_file(), file);
    std::string shop = m.RegistryBase + "Shop";
    EXPECT_TRUE(createRegistrySUbKey(HKEY_LOCAL_MACHINE, shop));
    SetRegistryValue(HKEY_LOCAL_MACHINE, shop, "properties_file", REG_SZ, file.string());
    SetRegistryValue(HKEY_LOCAL_MACHINE, shop, "log_level", REG_SZ, "min");
    SetRegistryValue(HKEY_LOCAL_MACHINE, shop, "truncate_log", REG_SZ, "true");
    SetRegistryValue(HKEY_LOCAL_MACHINE, shop, "count", REG_DWORD, "42");
    SetRegistryValue(HKEY_LOCAL_MACHINE, shop, "bad", REG_DWORD, "forty");  // passed over
    // An expandable string reads as the default.
    RegKey* key = nullptr;
    // The raw registry calls confirm how the values were stored before the higher-level reads are
    // tested.
    ASSERT_EQ(Registry_openKey(HKEY_LOCAL_MACHINE, shop.c_str(), KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(Registry_setValue(key, "log_file", REG_EXPAND_SZ, "%TEMP%\\a.log", 13), ERROR_SUCCESS);
    uint32_t type = 0, size = 0;
    unsigned char data[16] = {};
    size = sizeof data;
    ASSERT_EQ(Registry_queryValue(key, "log_level", &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, uint32_t(REG_SZ));
    EXPECT_EQ(size, 4u);  // "min" and one NUL
    size = sizeof data;
    ASSERT_EQ(Registry_queryValue(key, "count", &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    // 42 fits in one byte and is the first byte of the stored DWORD.
    EXPECT_EQ(data[0], 42);
    // The "forty" value was never stored, so querying it fails.
    EXPECT_NE(Registry_queryValue(key, "bad", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    Registry_closeKey(key);
    // GetRegistryValue returns the default for a DWORD value, for a missing value and for a
    // missing key alike.
    EXPECT_EQ(GetRegistryValue(HKEY_LOCAL_MACHINE, shop, "count", "dflt"), "dflt");
    EXPECT_EQ(GetRegistryValue(HKEY_LOCAL_MACHINE, shop, "missing", "dflt"), "dflt");
    EXPECT_EQ(GetRegistryValue(HKEY_LOCAL_MACHINE, m.RegistryBase + "Nope", "log_level", "dflt"), "dflt");
    // A key without properties_file is listed all the same; its load fails.
    EXPECT_TRUE(createRegistrySUbKey(HKEY_LOCAL_MACHINE, m.RegistryBase + "Bare"));

    LoadInstancesFromRegistry();
    ASSERT_EQ(m.InstanceList.size(), 2u);
    // Instances come in enumeration order, with Bare at index 0 and Shop at index 1.
    InstanceNode& bare = *m.InstanceList[0];
    InstanceNode& node = *m.InstanceList[1];
    EXPECT_EQ(bare.serverName, "Bare");
    EXPECT_EQ(bare.PropFile(), "");
    EXPECT_EQ(node.serverName, "Shop");
    EXPECT_EQ(node.ServiceName, "Shop");
    EXPECT_EQ(node.PropFile(), file.string());
    EXPECT_EQ(node.logLevel, "min");
    EXPECT_EQ(node.TruncateLog, "true");
    // The log file was stored as an expandable string, so it reads as the default, which here is
    // empty.
    EXPECT_EQ(node.LogFile, "");
    EXPECT_EQ(node.AlertLogFile, "");
    EXPECT_EQ(node.PropXMLObj().Hostcard().WebServerPort, "8080");
    // Bare has no properties_file, so its document load fails with one box. Shop loads the sample,
    // giving port 8080.
    ASSERT_EQ(dialogs.boxes.size(), 1u);  // the bare instance's document
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    EXPECT_EQ(EnumRegistrySubKey(HKEY_LOCAL_MACHINE, m.RegistryBase, 1), "Shop");
    EXPECT_EQ(EnumRegistrySubKey(HKEY_LOCAL_MACHINE, m.RegistryBase, 2), "Not Found");

    // A subkey named "Not Found" ends the walk.
    EXPECT_TRUE(createRegistrySUbKey(HKEY_LOCAL_MACHINE, m.RegistryBase + "Not Found"));
    m.InstanceList.clear();
    LoadInstancesFromRegistry();
    // Enumeration now yields Bare, then "Not Found" at index 1, which the walk takes as the end,
    // so Shop is never reached.
    EXPECT_EQ(m.InstanceList.size(), 1u);  // Bare; "Not Found" stops before Shop

    // Deleting: a key with subkeys stays; the per-console value goes.
    SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "4242", REG_SZ, "vl");
    EXPECT_EQ(GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "4242", ""), "vl");
    // DeleteRegValue takes only the hive and a value name, and removes the value from the key
    // written above.
    DeleteRegValue(HKEY_LOCAL_MACHINE, "4242");
    EXPECT_EQ(GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "4242", "gone"), "gone");
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane");
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, shop);
    // Shop is gone and the parent still holds its subkeys, so index 0 is Bare and index 2 is past
    // the end.
    EXPECT_EQ(EnumRegistrySubKey(HKEY_LOCAL_MACHINE, m.RegistryBase, 2), "Not Found");
    EXPECT_EQ(EnumRegistrySubKey(HKEY_LOCAL_MACHINE, m.RegistryBase, 0), "Bare");
    // The global list is emptied again so later tests do not inherit these instances.
    m.InstanceList.clear();
}

TEST_F(ModelDocument, SettingPropFileReloadsTheDocument) {
    fs::path a = dir / "a.xml", b = dir / "b.xml";
    vltest::write_text(a, "<Veltra-properties><host-name>a</host-name></Veltra-properties>");
    vltest::write_text(b, "<Veltra-properties><host-name>b</host-name></Veltra-properties>");
    InstanceNode node;
    // A node with no properties file still has a document, with empty values.
    EXPECT_EQ(node.PropXMLObj().Hostcard().InetHostname, "");
    node.setPropFile(a);
    EXPECT_EQ(node.PropXMLObj().Hostcard().InetHostname, "a");
    node.setPropFile(b);
    // m_PropXMLObj reaches the same document as PropXMLObj(), and each setPropFile reloads it from
    // the new file.
    EXPECT_EQ(node.m_PropXMLObj->Hostcard().InetHostname, "b");
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
