/*
 * Tests the admin console against one properties file written into a fresh state root. Template
 * filling turns placeholder codes into escaped values, option lists, CHECKED marks or nothing.
 * Posted forms are parsed, validated as a whole and applied to the live VLProperties record, and
 * saves merge a post onto the file as it stands on disk. Passwords are hashed and checked, and
 * password checks are paced. The AdminConsole fixture loads kProps before each test so every test
 * starts from the same settings; the pacing tests need no fixture and drive a VLAdminThread with
 * millisecond times the test chooses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HTMLFilterList.h"
#include "HTTPLogHeaderList.h"
#include "HTTPMethodList.h"
#include "HTTPOpenPathList.h"
#include "HTTPRootList.h"
#include "HTTPSContext.h"
#include "RAClientIpList.h"
#include "SMTPClient.h"
#include "SMTPRecipientList.h"
#include "VLAdminPages.h"
#include "VLAdminThread.h"
#include "VLAdminUpdate.h"
#include "VLPassword.h"
#include "VLProperties.h"
#include "VLPropertiesText.h"
#include "VLSettings.h"
#include "W3CFieldList.h"
#include "vltest.h"

namespace {

// The settings every AdminConsole test starts from. Values hold entities and quotes so the
// filler's escaping shows, site-test is True so turning it off is visible, one entry point
// contains a quote for the exact-text deletes, and a certificate file is set so enabling SSL is
// accepted.
const char* const kProps = R"(<Veltra-properties>
  <web-server-name>web&amp;co</web-server-name>
  <web-server-port>8080</web-server-port>
  <host-name>"x"&lt;b&gt;</host-name>
  <site-test>True</site-test>
  <http-methods><http-method>GET</http-method><http-method>POST</http-method></http-methods>
  <entry-points><entry-point>/</entry-point><entry-point>/a"b</entry-point></entry-points>
  <unprotected-dirs><unprotected-dir>/images</unprotected-dir></unprotected-dirs>
  <special-character-filters><char-set field-type="TEXT">&lt;'</char-set></special-character-filters>
  <smtp-alert><subject>Alert</subject><recipients><recipient></recipient></recipients></smtp-alert>
  <w3c-extended-log-file><rollover-period><Weekly>True</Weekly></rollover-period>
    <fields><field>date</field><field>time</field></fields></w3c-extended-log-file>
  <ssl><cert-file>/etc/cert.pem</cert-file></ssl>
</Veltra-properties>)";

// Each test gets the state root and open activity log of LoggedRootTest, plus p, a record read
// from props.xml in that root.
class AdminConsole : public vltest::LoggedRootTest {
protected:
    AdminConsole() : LoggedRootTest("/tmp/vl-admin-XXXXXX") {}
    VLProperties* p = nullptr;
    // The base SetUp must run first, because it creates dir (and sets VL_ROOT), which props.xml
    // and the log live in.
    void SetUp() override {
        LoggedRootTest::SetUp();
        vltest::write_text(dir / "props.xml", kProps);
        p = VLProperties_new((dir / "props.xml").c_str());
        ASSERT_NE(p, nullptr);
    }
    // The record is deleted before the base closes the log and removes the folder the record was
    // read from.
    void TearDown() override {
        VLProperties_delete(p);
        LoggedRootTest::TearDown();
    }
    // Fills with no posted form, so every value comes from p; a failed fill is recorded as a test
    // failure, but its output is still returned.
    std::string fill(const std::string& text) {
        std::string out;
        EXPECT_EQ(VLAdmin_fillTemplate(p, text, out), 1);
        return out;
    }
    // The refusals' reasons, one a line, into *error.
    int post(const std::string& body, std::string* error = nullptr) {
        // Refusals are always collected, and they are formatted as "field: why" lines only when
        // the caller asks for them; the return code alone tells 0 (applied) from
        // VLADMIN_UPDATE_REFUSED.
        std::vector<VLAdminRefusal> refused;
        int rc = VLAdminThread_update_page(p, VLAdmin_parseForm(body), &refused);
        if (error) {
            error->clear();
            for (const VLAdminRefusal& r : refused) *error += r.field + ": " + r.why + "\n";
        }
        return rc;
    }
};

// Template lines: codes to values (escaped), list codes, dropped lines.
TEST_F(AdminConsole, TemplateFiller) {
    // Per the cases: a code fills its value escaped for HTML, and a flag code fills CHECKED or
    // nothing; after a CHECKED fill, later codes on that line stay as written. List codes fill one
    // option per item, and an unknown code such as 999 is dropped. The html/head/title line shown
    // is dropped whole, while a lone </title> or <Html> passes. A last line without a line end is
    // still filled.
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"<input value=\"***112\">\n", "<input value=\"8080\">\n"},
        {"<input value=\"***111\">\n", "<input value=\"web&amp;co\">\n"},
        {"<input value=\"***115\">\n", "<input value=\"&quot;x&quot;&lt;b&gt;\">\n"},
        {"<input value=\"***201\">\n", "<input value=\"&lt;&#39;\">\n"},
        {"<input ***116> <input ***117>\n", "<input CHECKED> <input ***117>\n"},
        {"<input ***129>\n<input ***131>\n", "<input >\n<input CHECKED>\n"},
        {"a ***117 b\n", "a  b\n"},
        {"***167 ***169\n", "CHECKED ***169\n"},
        {"***170/***172\n", "CHECKED/***172\n"},
        {"x***125y\n", "xy\n"},
        {"x***999y\n", "xy\n"},
        {"<select>***126</select>\n", "<option value=\"/\">/</option><option value=\"/a&quot;b\">/a&quot;b</option>\n"},
        {"***141\n", "\n"},
        {"***209\n", "<option value=\"GET\">GET</option><option value=\"POST\">POST</option>\n"},
        {"<html><head><title>Entry Points</title></head>\n", ""},
        {"</title>\n", "</title>\n"},
        {"<Html>\n", "<Html>\n"},
        {"plain line\n", "plain line\n"},
        {"last ***139", "last Alert"},
    };
    // Each line is filled on its own against the same p, so the cases cannot affect one another,
    // and a failure prints its input line.
    for (const Case& c : cases) EXPECT_EQ(fill(c.line), c.want) << c.line;
}

// Every shipped template fills without a placeholder left.
TEST_F(AdminConsole, ShippedTemplatesLeaveNoPlaceholder) {
    // Each page named in VLADMIN_PAGES is read from the source tree's html folder. After filling
    // it must hold no "***" and must carry a hidden page field naming itself, which is how a post
    // chooses its page.
    for (const char* page : VLADMIN_PAGES) {
        std::string text = vltest::read_text(std::string(VL_SOURCE_DIR) + "/html/" + page + ".htm");
        ASSERT_FALSE(text.empty()) << page;
        std::string out = fill(text);
        EXPECT_EQ(out.find("***"), std::string::npos) << page;
        EXPECT_NE(out.find("name=\"page\" value=\"" + std::string(page) + "\""), std::string::npos) << page;
    }
}

// A refused post is shown again as posted: texts, choices and the marks of
// the refused fields, whatever the settings hold.
TEST_F(AdminConsole, RefusedPostShownAsPosted) {
    // The port is out of range, the host name holds quotes and "<", siteTest is 0 and w3cDate is
    // ticked. The refused name is upper case while the form's is mixed, and the marks still land
    // on webServerPort.
    VLAdminFields posted = VLAdmin_parseForm(
        "page=server_info&webServerPort=70000&hostName=%22a%22%3Cb&siteTest=0&w3cDate=1&submit=Save");
    VLAdminPostedForm form;
    form.fields = &posted;
    form.refused = {"WEBSERVERPORT"};
    // Per the cases: texts show the posted value even when it is invalid, and refused fields get
    // class and aria-invalid. Radios and checkboxes get a lower-case checked from the post alone,
    // even w3cDate, which has no code. Lines without codes pass unchanged, and listenIP, in
    // neither the post nor kProps, fills empty.
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"<input type=\"number\" name=\"webServerPort\" value=\"***112\">\n",
         "<input type=\"number\" name=\"webServerPort\" value=\"70000\" class=\"refused\" aria-invalid=\"true\">\n"},
        {"<input type=\"text\" name=\"hostName\" value=\"***115\">\n",
         "<input type=\"text\" name=\"hostName\" value=\"&quot;a&quot;&lt;b\">\n"},
        {"<label><input type=\"radio\" name=\"siteTest\" value=\"1\" ***116> On</label>\n"
         "<label><input type=\"radio\" name=\"siteTest\" value=\"0\" ***117> Off</label>\n",
         "<label><input type=\"radio\" name=\"siteTest\" value=\"1\"> On</label>\n"
         "<label><input type=\"radio\" name=\"siteTest\" value=\"0\" checked> Off</label>\n"},
        {"<input type=\"checkbox\" name=\"w3cDate\" value=\"1\"><input type=\"checkbox\" name=\"w3cTime\" "
         "value=\"1\" ***171>\n",
         "<input type=\"checkbox\" name=\"w3cDate\" value=\"1\" checked><input type=\"checkbox\" name=\"w3cTime\" "
         "value=\"1\">\n"},
        {"<input type=\"hidden\" name=\"page\" value=\"x\"><input type=\"submit\" name=\"submit\" value=\"Save\">\n",
         "<input type=\"hidden\" name=\"page\" value=\"x\"><input type=\"submit\" name=\"submit\" value=\"Save\">\n"},
        {"<input type=\"text\" name=\"listenIP\" value=\"***113\">\n",
         "<input type=\"text\" name=\"listenIP\" value=\"\">\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(VLAdmin_fillTemplate(p, c.line, out, &form), 1);
        EXPECT_EQ(out, c.want) << c.line;
    }
    // The not-found page keeps the frame and a way back.
    std::string page;
    // The flag chooses the frame: true keeps the nav and a link back to show_stats, while false
    // gives a bare page linking to "/".
    VLAdminThread_not_found(page, true);
    EXPECT_NE(page.find("<nav>"), std::string::npos);
    EXPECT_NE(page.find("href=\"show_stats\""), std::string::npos);
    VLAdminThread_not_found(page, false);
    EXPECT_EQ(page.find("<nav>"), std::string::npos);
    EXPECT_NE(page.find("href=\"/\""), std::string::npos);
}

TEST_F(AdminConsole, FormParsing) {
    // Pairs split on "&" and empty pieces are skipped, giving 4 here. "+" becomes a blank, a key
    // without "=" is kept, and a bad %-escape stays as written beside a good one that decodes.
    VLAdminFields f = VLAdmin_parseForm("a=1&b=x+y%26z&&c&d=%zz%41");
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1].second, "x y&z");
    EXPECT_EQ(f[2].first, "c");
    EXPECT_EQ(f[3].second, "%zzA");
    // List items split on commas and are trimmed of blanks, and empty items are dropped.
    EXPECT_EQ(VLAdmin_listItems("/a,/b,"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(VLAdmin_listItems(" /a , ,/b"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(VLAdmin_listItems("").empty());
}

// Flags, numbers and their ranges, texts, list adds and exact deletes.
TEST_F(AdminConsole, UpdateParser) {
    // A post is all or nothing: the bad port refuses it, so the siteTest in the same post, which
    // is accepted on its own just below, is not applied.
    EXPECT_EQ(post("page=server_info&siteTest=2&webServerPort=70000"), VLADMIN_UPDATE_REFUSED);
    EXPECT_TRUE(VLProperties_siteTest(p)) << "a refused post changes nothing";
    // siteTest=2 reads as off, and %26 arrives in the host name as "&".
    EXPECT_EQ(post("page=server_info&siteTest=2&webServerPort=8081&hostName=a%26b"), 0);
    EXPECT_FALSE(VLProperties_siteTest(p));
    EXPECT_EQ(VLProperties_serverPort(p), 8081);
    EXPECT_STREQ(VLProperties_hostName(p), "a&b");

    std::string why;
    // A CR LF inside a text field is refused, with a reason that mentions control characters.
    EXPECT_EQ(post("page=server_info&hostName=a%0D%0Ab", &why), VLADMIN_UPDATE_REFUSED);
    EXPECT_NE(why.find("control"), std::string::npos);
    // Every refused field is named, once, and nothing of the post applies.
    EXPECT_EQ(post("page=server_info&listenPort=0&hostName=ok&webServerPort=x&listenPort=-1", &why),
              VLADMIN_UPDATE_REFUSED);
    // listenPort appears twice and fails both times but is named once, and the reasons follow each
    // field's first appearance in the post. hostName=ok is valid, yet it is not kept.
    EXPECT_EQ(why, "listenPort: Listen port must be a whole number from 1 to 65535.\n"
                   "webServerPort: Web server port must be a whole number from 1 to 65535.\n");
    EXPECT_STREQ(VLProperties_hostName(p), "a&b");
    // Each of these is refused on its own: a bad address, counts that are zero, negative or not
    // numeric, /etc as the log folder, and a cerFile path.
    EXPECT_EQ(post("page=server_info&listenIP=not-an-address"), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(post("page=advanced&maxConnections=0"), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(post("page=advanced&keepAliveTimeout=-5"), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(post("page=advanced&maxConnections=abc"), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(post("page=logging&w3cLogFileDir=/etc"), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(post("page=ssl&cerFile=/tmp/x"), VLADMIN_UPDATE_REFUSED);
    // An unknown page applies nothing and is not refused, even with a field that another page
    // would refuse.
    EXPECT_EQ(post("page=nowhere&maxConnections=0"), 0);

    HTTPRootList* roots = VLProperties_rootList(p);
    // Adding /x and /y to the two entry points from kProps gives 4. The repeated /x and the empty
    // add change nothing, so adds skip duplicates.
    EXPECT_EQ(post("page=entry_points&add_entries=/x,/y,"), 0);
    EXPECT_EQ(post("page=entry_points&add_entries=/x"), 0);
    EXPECT_EQ(post("page=entry_points&add_entries="), 0);
    EXPECT_EQ(HTTPRootList_count(roots), 4);
    // Only /x is removed; a delete naming nothing in the list is ignored and is not refused.
    EXPECT_EQ(post("page=entry_points&deletedItems=/x&deletedItems=/nothing"), 0);
    EXPECT_EQ(HTTPRootList_count(roots), 3);
    // Paths only: a request's path always begins with "/".
    EXPECT_EQ(post("page=entry_points&add_entries=/z,index.html", &why), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(why, "add_entries: Entry points: \"index.html\" must begin with \"/\".\n");
    // Unprotected dirs also need a leading "/", and this refused post leaves the entry points at
    // 3.
    EXPECT_EQ(post("page=unprotected_dirs&add_unprotectedDir=images", &why), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(HTTPRootList_count(roots), 3);

    // Deletes take the exact text, not what a pattern covers.
    HTTPOpenPathList* dirs = VLProperties_openPathList(p);
    // /images from kProps plus /images/x gives 2. Deleting /images/old, which /images might cover,
    // removes nothing, and deleting /images leaves only /images/x.
    EXPECT_EQ(post("page=unprotected_dirs&add_unprotectedDir=/images/x"), 0);
    EXPECT_EQ(HTTPOpenPathList_count(dirs), 2);
    EXPECT_EQ(post("page=unprotected_dirs&deletedDir=/images/old"), 0);
    EXPECT_EQ(HTTPOpenPathList_count(dirs), 2);
    EXPECT_EQ(post("page=unprotected_dirs&deletedDir=/images"), 0);
    EXPECT_STREQ(HTTPOpenPath_getDir(HTTPOpenPathList_first(dirs)), "/images/x");

    // The delete "get" matches GET whatever its letter case, and HEAD is added, so the count stays
    // at 2.
    EXPECT_EQ(post("page=advanced&deletedMethods=get&addMethods=HEAD"), 0);
    EXPECT_EQ(HTTPMethodList_count(VLProperties_methodList(p)), 2);
    // A method name that contains a blank is refused.
    EXPECT_EQ(post("page=advanced&addMethods=BAD%20METHOD"), VLADMIN_UPDATE_REFUSED);

    // Rollover 9 is out of range and refuses the whole logging post.
    EXPECT_EQ(post("page=logging&add_request=Referer&w3cDate=1&w3cS-STATUS=1&w3cRollover=9"),
              VLADMIN_UPDATE_REFUSED);
    // With rollover 2 the post applies. The header name gains a trailing colon, and the W3C fields
    // become exactly the ticked ones, date and s-status, lower-cased and replacing date and time
    // from kProps.
    EXPECT_EQ(post("page=logging&add_request=Referer&w3cDate=1&w3cS-STATUS=1&w3cRollover=2"), 0);
    EXPECT_STREQ(HTTPLogHeader_getName(HTTPLogHeaderList_first(VLProperties_logRequestHeaderList(p))), "Referer:");
    W3CFieldList* fields = VLProperties_w3cFieldList(p);
    EXPECT_EQ(W3CFieldList_count(fields), 2);
    EXPECT_STREQ(W3CField_getName(W3CFieldList_last(fields)), "s-status");
    EXPECT_EQ(VLProperties_w3cRolloverPeriod(p), 2);

    // The decoded sender also rebuilds the SMTP client's From line, which ends in CR LF.
    EXPECT_EQ(post("page=alerts&from=ops%40example.com&subjects=Hi&smtpServerPort=2525"), 0);
    EXPECT_EQ(VLProperties_mailSender(p), "ops@example.com");
    EXPECT_STREQ(SMTPClient_fromLine(VLProperties_smtpClient(p)), "From: ops@example.com\r\n");
    // A subject carrying a line break and a further header is refused.
    EXPECT_EQ(post("page=alerts&subjects=x%0ABcc:+a@b"), VLADMIN_UPDATE_REFUSED);

    // A negative cookieSeconds refuses the post, so the text filter stays as it was.
    EXPECT_EQ(post("page=input_validation&textFilter=%3C%3E&formDays=3&cookieSeconds=-1"), VLADMIN_UPDATE_REFUSED);
    // passwordFilter names no existing filter and none is made, so only the TEXT filter changes.
    EXPECT_EQ(post("page=input_validation&textFilter=%3C%3E&passwordFilter=zz&formDays=3"), 0);
    EXPECT_STREQ(HTMLFilter_get_chars(HTMLFilterList_find(VLProperties_filterList(p), "TEXT")), "<>");
    EXPECT_EQ(HTMLFilterList_count(VLProperties_filterList(p)), 1) << "no filter is created";

    // Two addresses are added, a post with an octet over 255 is refused, and one address is
    // deleted, which leaves one.
    EXPECT_EQ(post("page=remote_admin&addIPs=10.0.0.1,10.0.0.2"), 0);
    EXPECT_EQ(post("page=remote_admin&addIPs=10.0.0.300"), VLADMIN_UPDATE_REFUSED);
    EXPECT_EQ(post("page=remote_admin&deletedIPs=10.0.0.1"), 0);
    EXPECT_EQ(RAClientIpList_count(VLProperties_adminClientIpList(p)), 1);

    // SSL stays off while no certificate is configured; here one is.
    EXPECT_EQ(post("page=ssl&sslEnable=1&sslListenPort=8443"), 0);
    EXPECT_TRUE(VLProperties_sslEnabled(p));
    EXPECT_EQ(HTTPSContext_getListenPort(VLProperties_sslContext(p)), 8443);
}

// A save from the browser puts the post on top of the file as another writer
// left it: that writer's sections stay, list edits merge, and the engine's
// own record is not what gets written.
TEST_F(AdminConsole, SaveKeepsAnotherWritersChanges) {
    // Acts as another writer by editing the file on disk behind p: a mail server goes into the
    // alert section, and /theirs is inserted among the entry points.
    const std::string path = (dir / "props.xml").string();
    std::string text = vltest::read_text(path);
    auto replace = [&text](const std::string& from, const std::string& to) {
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("<subject>Alert</subject>", "<server>mail.other</server><subject>Alert</subject>");
    replace("<entry-point>/</entry-point>", "<entry-point>/</entry-point><entry-point>/theirs</entry-point>");
    vltest::write_text(path, text);

    // Each update applies the post to p first; the save that follows then puts the same post onto
    // the file as it now stands.
    VLAdminFields server = VLAdmin_parseForm("page=server_info&webServerPort=8081&siteTest=0&submit=Save");
    ASSERT_EQ(VLAdminThread_update_page(p, server, nullptr), 0);
    ASSERT_EQ(VLAdminThread_save_page(p, server), 1);
    // Deleting /a"b and adding /mine has to merge with /theirs, which p never saw.
    VLAdminFields entries = VLAdmin_parseForm("page=entry_points&add_entries=/mine&deletedItems=/a%22b&submit=Save");
    ASSERT_EQ(VLAdminThread_update_page(p, entries, nullptr), 0);
    ASSERT_EQ(VLAdminThread_save_page(p, entries), 1);
    // A password save also rewrites the file, and it must keep the two saves before it.
    std::string hash = VLPassword_hash("new one");
    ASSERT_EQ(VLAdminThread_save_password(p, hash.c_str()), 1);

    // A fresh record read from the file shows the other writer's server, the saved port and flag,
    // the merged entry points in file order, and the new password.
    VLProperties* saved = VLProperties_new(path.c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(SMTPClient_server(VLProperties_smtpClient(saved)), "mail.other");
    EXPECT_EQ(VLProperties_serverPort(saved), 8081);
    EXPECT_FALSE(VLProperties_siteTest(saved));
    std::vector<std::string> urls;
    HTTPRootList* roots = VLProperties_rootList(saved);
    for (HTTPRoot* r = HTTPRootList_first(roots); r; r = HTTPRootList_next(roots)) urls.push_back(HTTPRoot_getURL(r));
    EXPECT_EQ(urls, (std::vector<std::string>{"/", "/theirs", "/mine"}));
    EXPECT_TRUE(VLPassword_verify(VLProperties_adminPassword(saved), "new one"));
    VLProperties_delete(saved);
    EXPECT_STRNE(SMTPClient_server(VLProperties_smtpClient(p)), "mail.other") << "the engine's record keeps its own";
}

// Each setting a page names in the table is posted under its field name and
// changes that setting only through its row.
TEST_F(AdminConsole, EveryPageFieldOfTheTableChangesItsSetting) {
    // Walks the settings table, skipping rows without a page group or a form field. A flag posts
    // its opposite, a number posts min+3 and a text posts an IPv4 address. Each post must be
    // accepted and must show through the row's own reader.
    int fields = 0;
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        if (!s->group || !s->field) continue;
        ++fields;
        std::string value = s->kind == VLSETTING_FLAG     ? (VLSetting_flag(s, p) ? "0" : "1")
                            : s->kind == VLSETTING_NUMBER ? std::to_string(s->min + 3)
                                                          : "10.0.0.9";
        std::string error;
        ASSERT_EQ(post(std::string("page=") + s->group + "&" + s->field + "=" + value, &error), 0) << error;
        switch (s->kind) {
            case VLSETTING_FLAG: EXPECT_EQ(VLSetting_flag(s, p), value == "1") << s->path; break;
            case VLSETTING_NUMBER: EXPECT_EQ(VLSetting_number(s, p), s->min + 3) << s->path; break;
            case VLSETTING_TEXT: EXPECT_EQ(VLSetting_text(s, p), "10.0.0.9") << s->path; break;
        }
    }
    // Checks that the walk actually covered many rows rather than few.
    EXPECT_GT(fields, 35);
    // A page does not take another page's field.
    EXPECT_EQ(post("page=advanced&webServerPort=81"), 0);
    EXPECT_NE(VLProperties_serverPort(p), 81);
}

// A file that no longer reads, or that refuses the post as it is now, is
// left alone and the save fails with the reason in the activity log; a
// missing file is written whole from the engine's record.
TEST_F(AdminConsole, SaveThatCannotApplyWritesNothing) {
    // The first file is cut off mid-tag and does not parse. The second parses but has no
    // certificate file, so it refuses the ssl post that p, which does have one, accepted.
    const std::string path = (dir / "props.xml").string();
    struct Case {
        const char* file;  // none: no file
        const char* post;
        const char* logged;
    } cases[] = {
        {"<Veltra-properties><web-server-name>x</web", "page=server_info&siteTest=0",
         "no longer reads as a properties file"},
        {"<Veltra-properties><web-server-name>x</web-server-name></Veltra-properties>", "page=ssl&sslEnable=1",
         "refuses sslEnable: SSL cannot be enabled without a certificate file"},
    };
    // For each case p accepts the update, while the save returns 0, leaves the file byte for byte,
    // and logs the reason together with "was not rewritten".
    for (const Case& c : cases) {
        vltest::write_text(path, c.file);
        VLAdminFields post = VLAdmin_parseForm(c.post);
        ASSERT_EQ(VLAdminThread_update_page(p, post, nullptr), 0) << c.post;
        EXPECT_EQ(VLAdminThread_save_page(p, post), 0) << c.post;
        EXPECT_EQ(vltest::read_text(path), c.file);
        std::string log = activity();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("was not rewritten"), std::string::npos) << log;
    }
    // A password save onto the unreadable file fails as well and leaves the file as it was.
    vltest::write_text(path, cases[0].file);
    EXPECT_EQ(VLAdminThread_save_password(p, "$pbkdf2-sha256$x"), 0);
    EXPECT_EQ(vltest::read_text(path), cases[0].file);

    // With the file gone, the save writes the whole record, so the web server name from kProps
    // comes back beside the new port.
    std::filesystem::remove(path);
    VLAdminFields post = VLAdmin_parseForm("page=server_info&webServerPort=8082");
    ASSERT_EQ(VLAdminThread_update_page(p, post, nullptr), 0);
    ASSERT_EQ(VLAdminThread_save_page(p, post), 1);
    VLProperties* saved = VLProperties_new(path.c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(VLProperties_webServerName(saved), "web&co");
    EXPECT_EQ(VLProperties_serverPort(saved), 8082);
    VLProperties_delete(saved);
}

// Hashes begin with the pbkdf2-sha256 marker, differ on each call because of the salt, and verify
// only the exact password.
TEST(AdminPassword, SaltedHashAndOlderDigest) {
    std::string h = VLPassword_hash("s3cret \xc3\xa9");
    EXPECT_EQ(h.rfind("$pbkdf2-sha256$", 0), 0u);
    EXPECT_NE(h, VLPassword_hash("s3cret \xc3\xa9")) << "salted";
    EXPECT_TRUE(VLPassword_verify(h.c_str(), "s3cret \xc3\xa9"));
    EXPECT_FALSE(VLPassword_verify(h.c_str(), "s3cret"));
    // MD5("admin"), in either letter case; a UTF-8 password hashes as its Latin-1 bytes.
    EXPECT_TRUE(VLPassword_verify("21116c86a1014b6bfdd29734201ca434", "admin"));
    // The older digest is compared without regard to letter case, but the password itself is
    // matched case for case.
    EXPECT_TRUE(VLPassword_verify("218F60A4646382DF68F2993D74C3FB8C", "admin"));
    EXPECT_FALSE(VLPassword_verify("21116c86a1014b6bfdd29734201ca434", "Admin"));
    EXPECT_TRUE(VLPassword_verify("8fa0e3f347ee9f52275e6d0479401b3f", "7"));
    EXPECT_TRUE(VLPassword_verify("9646606fc325f395e8cbe4e12f1f9c86", "caf\xc3\xa9"));
    // A stored value with the new marker but a malformed body fails, and an empty stored value
    // verifies nothing.
    EXPECT_FALSE(VLPassword_verify("$pbkdf2-sha256$x$y$z", "admin"));
    EXPECT_FALSE(VLPassword_verify("", ""));
}

// Password checks from all addresses: a burst in hand, then one every
// 100 ms, none that would wait past the bound; a quiet spell refills.
TEST(AdminCheckPace, BurstThenPacedThenRefused) {
    // takeCheck returns the time at which a check may run, or -1 when the wait would pass
    // VLADMIN_CHECK_WAIT_MAX_MS.
    VLAdminThread* t = VLAdminThread_new();
    ASSERT_NE(t, nullptr);
    const long long t0 = 50000;
    for (int i = 0; i < VLADMIN_CHECKS_BURST; ++i) EXPECT_EQ(VLAdminThread_takeCheck(t, t0), t0) << i;
    // Paced turns come 100 ms apart, so the number that fits within the bound is bound × rate /
    // 1000; for example, a 2000 ms bound at 10 a second allows 20.
    const int waiting = VLADMIN_CHECK_WAIT_MAX_MS * VLADMIN_CHECKS_PER_S / 1000;
    for (int i = 1; i <= waiting; ++i) ASSERT_EQ(VLAdminThread_takeCheck(t, t0), t0 + 100LL * i) << i;
    // The next turn would wait past the bound, so it is refused.
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0), -1);
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0 + 50), -1) << "a refusal takes no turn";
    // 100 ms later the next slot, 100 ms after the last one taken, lies exactly at the bound and
    // is allowed.
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0 + 100), t0 + 100 + VLADMIN_CHECK_WAIT_MAX_MS);
    // A quiet second after the last slot refills the whole burst.
    const long long later = t0 + 100 + VLADMIN_CHECK_WAIT_MAX_MS + 1000;
    for (int i = 0; i < VLADMIN_CHECKS_BURST; ++i) EXPECT_EQ(VLAdminThread_takeCheck(t, later), later) << i;
    // Once the refilled burst is spent, pacing resumes 100 ms apart.
    EXPECT_EQ(VLAdminThread_takeCheck(t, later), later + 100);
    VLAdminThread_delete(t);
}

// A turn taken for a check that will not run (its guess was reset, or it
// found no place to wait) goes to the next check, up to the burst.
TEST(AdminCheckPace, TurnGivenBackGoesToTheNext) {
    VLAdminThread* t = VLAdminThread_new();
    ASSERT_NE(t, nullptr);
    const long long t0 = 50000;
    // Spends the burst so that further turns are paced.
    for (int i = 0; i < VLADMIN_CHECKS_BURST; ++i) VLAdminThread_takeCheck(t, t0);
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0), t0 + 100);
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0), t0 + 200);
    // Giving a turn back frees the latest slot, so the next take gets t0+200 again.
    VLAdminThread_giveBackCheck(t);
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0), t0 + 200);
    // Three give-backs undo both paced turns and return one turn to the hand, so the next take
    // runs at t0.
    for (int i = 0; i < 3; ++i) VLAdminThread_giveBackCheck(t);
    EXPECT_EQ(VLAdminThread_takeCheck(t, t0), t0) << "with no turn left waiting, one is in hand again";
    const long long later = t0 + 5000;
    // Give-backs made after the hand has refilled cannot raise it above the burst.
    for (int i = 0; i < 3; ++i) VLAdminThread_giveBackCheck(t);
    for (int i = 0; i < VLADMIN_CHECKS_BURST; ++i) EXPECT_EQ(VLAdminThread_takeCheck(t, later), later) << i;
    EXPECT_EQ(VLAdminThread_takeCheck(t, later), later + 100) << "no more than the burst in hand";
    VLAdminThread_delete(t);
}

}  // namespace
