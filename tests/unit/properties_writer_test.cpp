/*
 * Checks that the properties record writes back what it read. A file is loaded into a VLProperties
 * record through the fixture, then changed through setters or left alone. It is saved with
 * VLProperties_save to the path it came from and loaded again so its values or bytes can be
 * compared. The fixture keeps each loaded record so that TearDown frees it. load_text names the
 * file, so a record loaded as props.xml rewrites that same file when saved. Round trips cover the
 * full sample below, the shipped sample, every stored row of the settings table, markup-breaking
 * texts, empty lists and saves that must fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CVTime.h"
#include "HTMLFilterList.h"
#include "HTTPOpenPathList.h"
#include "HTTPRootList.h"
#include "HTTPSContext.h"
#include "RAClientIpList.h"
#include "SMTPClient.h"
#include "SMTPRecipientList.h"
#include "VLProperties.h"
#include "VLPropertiesText.h"
#include "VLSettings.h"
#include "W3CFieldList.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

// Every section, every list and every attribute the reader keeps.
const char* const kFull = R"(<?xml version="1.0"?>
<Veltra-properties version="1.1">
  <web-server-name>backend.local</web-server-name>
  <web-server-port>8080</web-server-port>
  <listen-ip>127.0.0.1</listen-ip>
  <listen-port>8000</listen-port>
  <host-name>www.example.com</host-name>
  <hide-server-identity>False</hide-server-identity>
  <site-test>True</site-test>
  <passive-mode>True</passive-mode>
  <process-javascript>False</process-javascript>
  <keep-alive-timeout>7</keep-alive-timeout>
  <max-listen-queue>64</max-listen-queue>
  <max-connections>12</max-connections>
  <activity-flush-count>200</activity-flush-count>
  <http-methods><http-method>GET</http-method><http-method>POST</http-method></http-methods>
  <entry-points><entry-point start-page="1">/</entry-point><entry-point>/shop/*.htm</entry-point></entry-points>
  <unprotected-dirs><unprotected-dir image-dir="1">/images</unprotected-dir><unprotected-dir>/js</unprotected-dir></unprotected-dirs>
  <log-request-headers><log-request-header>Referer</log-request-header></log-request-headers>
  <log-response-headers><log-response-header>Set-Cookie:</log-response-header></log-response-headers>
  <special-character-filters><char-set field-type="TEXT">;'</char-set><char-set field-type="PASSWORD">%</char-set></special-character-filters>
  <smtp-alert><enable>True</enable><server>mail.local</server><port>2525</port><subject>Alert</subject>
    <from>vl@example.com</from><recipients><recipient>a@example.com</recipient><recipient>b@example.com</recipient></recipients></smtp-alert>
  <net-alert><enable>True</enable><recipients><recipient>ops</recipient></recipients></net-alert>
  <statistics><collect-http>True</collect-http></statistics>
  <ssl><enable>True</enable><prompt-passphrase>True</prompt-passphrase><listen-ip>10.0.0.1</listen-ip>
    <listen-port>8443</listen-port><web-server-port>9443</web-server-port><buffer-size>4096</buffer-size>
    <cert-file>/etc/vl/cert.pem</cert-file><cert-key-file>/etc/vl/key.pem</cert-key-file>
    <ca-cert-file>/etc/vl/ca.pem</ca-cert-file><random-file>/etc/vl/rand</random-file><dh-file>/etc/vl/dh.pem</dh-file>
    <encrypt-to-web-server>False</encrypt-to-web-server></ssl>
  <cookie-validation><enable>False</enable><strict>True</strict></cookie-validation>
  <form-validation><enable>False</enable><action-required>False</action-required><release-on-submit>False</release-on-submit></form-validation>
  <form-cleanup><enable>True</enable><hours>6</hours><days>2</days><months>1</months></form-cleanup>
  <cookie-cleanup><enable>True</enable><seconds>30</seconds><minutes>5</minutes></cookie-cleanup>
  <w3c-extended-log-file><enable>True</enable><truncate>True</truncate><log-file-directory>/var/log/vl</log-file-directory>
    <rollover-period><Daily>True</Daily></rollover-period><fields><field>date</field><field>c-ip</field></fields></w3c-extended-log-file>
  <syslog><enable>False</enable></syslog>
  <remote-admin><enable>True</enable><listen-ip>127.0.0.1</listen-ip><listen-port>1111</listen-port>
    <password>0123456789abcdef0123456789abcdef</password><client-ips><client-ip>127.0.0.1</client-ip></client-ips></remote-admin>
</Veltra-properties>
)";

// Tests read and write files under the base's dir, whose /tmp name template is passed in here; the
// fixture adds ownership of every record it loads.
class PropertiesWriter : public vltest::LoggedRootTest {
protected:
    PropertiesWriter() : LoggedRootTest("/tmp/vl-writer-XXXXXX") {}

    // Records returned by load, in load order; only non-null ones are kept, so TearDown never
    // deletes a null record.
    std::vector<VLProperties*> loaded;
    // Frees every loaded record first, then hands over to the base teardown, so tests never delete
    // what load returned.
    void TearDown() override {
        for (VLProperties* p : loaded) VLProperties_delete(p);
        LoggedRootTest::TearDown();
    }

    // A null result is returned as is and not kept; the tests check it with ASSERT_NE before use.
    VLProperties* load(const fs::path& f) {
        VLProperties* p = VLProperties_new(f.c_str());
        if (p) loaded.push_back(p);
        return p;
    }
    // The default name matters: save writes back to the path a record was read from, so only
    // records loaded as props.xml overwrite the file the tests read back, while sample.xml and
    // empty.xml leave it untouched.
    VLProperties* load_text(const std::string& text, const char* name = "props.xml") {
        fs::path f = dir / name;
        vltest::write_text(f, text);
        return load(f);
    }
};

// Read, write, read: the second record writes the very same file, so every
// written setting survived; the values that come back are those of the source.
TEST_F(PropertiesWriter, RoundTripKeepsEverySetting) {
    // kFull lands in props.xml, so the first save replaces the hand-written text with the writer's
    // own.
    VLProperties* a = load_text(kFull);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(VLProperties_save(a), 1);
    std::string first = vltest::read_text(dir / "props.xml");
    // Loading the writer's output and saving it again must give the same bytes: a setting the
    // writer dropped or wrote differently would change the second text.
    VLProperties* b = load(dir / "props.xml");
    ASSERT_NE(b, nullptr) << first;
    ASSERT_EQ(VLProperties_save(b), 1);
    EXPECT_EQ(vltest::read_text(dir / "props.xml"), first);

    // Values are read from b, the record built from the writer's text, so each check covers both
    // the write and the read.
    EXPECT_STREQ(VLProperties_webServerName(b), "backend.local");
    EXPECT_EQ(VLProperties_serverPort(b), 8080);
    EXPECT_EQ(VLProperties_keepAliveTimout(b), 7);
    // hideHostcard reflects hide-server-identity, which is False in kFull.
    EXPECT_FALSE(VLProperties_hideHostcard(b));
    EXPECT_TRUE(VLProperties_siteTest(b));
    EXPECT_TRUE(VLProperties_passiveMode(b));
    EXPECT_FALSE(VLProperties_processJavaScript(b));
    EXPECT_FALSE(VLProperties_validateCookies(b));
    EXPECT_TRUE(VLProperties_strictCookies(b));
    EXPECT_FALSE(VLProperties_releaseOnSubmit(b));
    EXPECT_FALSE(VLProperties_syslogEnabled(b));
    // start-page="1" on the first entry point and image-dir="1" on the first unprotected dir are
    // attributes, checked here alongside element values.
    EXPECT_EQ(HTTPRoot_startPage(HTTPRootList_first(VLProperties_rootList(b))), 1);
    EXPECT_TRUE(HTTPOpenPath_isImageDir(HTTPOpenPathList_first(VLProperties_openPathList(b))));
    EXPECT_EQ(HTTPOpenPathList_count(VLProperties_openPathList(b)), 2);
    EXPECT_EQ(VLProperties_mailSubject(b), "Alert");
    EXPECT_EQ(VLProperties_mailSender(b), "vl@example.com");
    EXPECT_EQ(SMTPClient_portValue(VLProperties_smtpClient(b)), 2525);
    EXPECT_EQ(SMTPRecipientList_count(VLProperties_smtpRecipientList(b)), 2);
    HTTPSContext* ssl = VLProperties_sslContext(b);
    EXPECT_EQ(HTTPSContext_bufferSize(ssl), 4096);
    EXPECT_STREQ(HTTPSContext_getCaCertFile(ssl), "/etc/vl/ca.pem");
    EXPECT_STREQ(HTTPSContext_getDhFile(ssl), "/etc/vl/dh.pem");
    EXPECT_EQ(HTTPSContext_getServerPort(ssl), 9443);
    EXPECT_EQ(CVTime_months(VLProperties_formCleanupAge(b)), 1u);
    EXPECT_EQ(CVTime_days(VLProperties_formCleanupAge(b)), 2u);
    EXPECT_EQ(CVTime_minutes(VLProperties_cookieCleanupAge(b)), 5u);
    // Daily is the only rollover option kFull sets.
    EXPECT_EQ(VLProperties_w3cRolloverPeriod(b), VLP_ROLLOVER_DAILY);
    EXPECT_EQ(W3CFieldList_count(VLProperties_w3cFieldList(b)), 2);
    EXPECT_STREQ(VLProperties_adminPassword(b), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(VLProperties_adminListenPort(b), 1111);
    EXPECT_EQ(RAClientIpList_count(VLProperties_adminClientIpList(b)), 1);

    // The comment text of each block and the defaults the reader uses.
    EXPECT_NE(first.find("<site-test values=\"True,False\" default=\"False\">True</site-test>"), std::string::npos);
    // Cleanup ages are written one element per unit, on lines indented by two tabs.
    EXPECT_NE(first.find("\t\t<days>2</days>\n"), std::string::npos);
    EXPECT_NE(first.find("\t\t<seconds></seconds>\n"), std::string::npos);
    // The rollover block writes Hourly as False ahead of the selected Daily, so options that are
    // not set are written too.
    EXPECT_NE(first.find("\t\t\t<Hourly>False</Hourly>\n\t\t\t<Daily>True</Daily>\n"), std::string::npos);
}

// A value other than the sample's for every setting the record keeps: each
// one's row writes it and reads it back, and a missing element stands for
// the row's default.
TEST_F(PropertiesWriter, EverySettingOfTheTableComesBackAsWritten) {
    // The shipped sample is the starting record; every stored setting is changed away from its
    // value.
    const std::string sample = vltest::read_text(fs::path(VL_SOURCE_DIR) / "samples/VLProperties.xml");
    VLProperties* a = load_text(sample);
    ASSERT_NE(a, nullptr);
    int stored = 0;
    // Rows without a store are skipped here and in the check loop below, so both loops visit the
    // same rows.
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        if (!VLSetting_hasStore(s)) continue;
        ++stored;
        switch (s->kind) {
            // Inverting each flag guarantees the saved value differs from the sample's, which the
            // check loop relies on.
            case VLSETTING_FLAG: VLSetting_setFlag(s, a, !VLSetting_flag(s, a)); break;
            // setNumber reports success with 0 while setText reports it with 1; min + 3 must lie
            // inside every numeric row's range, or the assert fails with that row's path.
            case VLSETTING_NUMBER: ASSERT_EQ(VLSetting_setNumber(s, a, s->min + 3), 0) << s->path; break;
            case VLSETTING_TEXT: ASSERT_EQ(VLSetting_setText(s, a, "10.0.0.9"), 1) << s->path; break;
        }
    }
    // Guards against a table whose stored rows vanished, which would let both loops pass while
    // checking nothing.
    EXPECT_GT(stored, 40);
    // a was loaded as props.xml, so this save overwrites it and b below reads the changed values.
    ASSERT_EQ(VLProperties_save(a), 1);
    VLProperties* b = load(dir / "props.xml");
    ASSERT_NE(b, nullptr);
    // Reloading the sample under another name gives the unchanged values to compare flags against,
    // without touching props.xml.
    VLProperties* before = load_text(sample, "sample.xml");
    ASSERT_NE(before, nullptr);
    // A root element with no children makes the reader fill every setting from its defaults.
    VLProperties* empty = load_text("<Veltra-properties/>", "empty.xml");
    ASSERT_NE(empty, nullptr);
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        if (!VLSetting_hasStore(s)) continue;
        switch (s->kind) {
            case VLSETTING_FLAG:
                EXPECT_NE(VLSetting_flag(s, b), VLSetting_flag(s, before)) << s->path;
                // A missing flag element must read as the row's flag default.
                EXPECT_EQ(VLSetting_flag(s, empty), VLSetting_flagDefault(s->path)) << s->path;
                break;
            case VLSETTING_NUMBER:
                EXPECT_EQ(VLSetting_number(s, b), s->min + 3) << s->path;
                // Only numeric rows with a non-empty defaultText have a default to compare; the
                // others are checked for the written value alone.
                if (*s->defaultText) {
                    EXPECT_EQ(VLSetting_number(s, empty), VLSetting_numberDefault(s->path)) << s->path;
                }
                break;
            case VLSETTING_TEXT:
                EXPECT_EQ(VLSetting_text(s, b), "10.0.0.9") << s->path;
                break;
        }
    }
}

// The shipped properties file, which every instance starts from, is the
// writer's own text: saving it unchanged changes no byte, so a save from the
// browser console changes values only.
TEST_F(PropertiesWriter, ShippedSampleIsWhatTheWriterWrites) {
    // No value is changed before saving, so any byte difference means the sample and the writer's
    // format disagree.
    const std::string sample = vltest::read_text(fs::path(VL_SOURCE_DIR) / "samples/VLProperties.xml");
    VLProperties* p = load_text(sample);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(VLProperties_save(p), 1);
    EXPECT_EQ(vltest::read_text(dir / "props.xml"), sample);
}

// Texts that would break the markup are escaped and come back unchanged.
TEST_F(PropertiesWriter, HostileTextsStayWellFormed) {
    VLProperties* a = load_text(kFull);
    ASSERT_NE(a, nullptr);
    // Holds each character XML escapes plus a closing tag of the same element, so unescaped output
    // would end host-name early or break the parse.
    const std::string hostile = "a<b>&c\"d'e</host-name>";
    ASSERT_EQ(VLProperties_setHostName(a, hostile.c_str()), 1);
    // SMTPClient setters report success with 0, unlike VLProperties_setHostName's 1.
    ASSERT_EQ(SMTPClient_setSubject(VLProperties_smtpClient(a), "<subject> & more"), 0);
    ASSERT_EQ(SMTPClient_setMailer(VLProperties_smtpClient(a), "x&y <z@example.com>"), 0);
    SMTPRecipient* r = SMTPRecipient_new();
    // The new recipient is appended, so after reloading it is the list's last entry.
    SMTPRecipient_setName(r, "R&D <rd@example.com>");
    SMTPRecipientList_add(VLProperties_smtpRecipientList(a), r);
    // Replaces the characters of the first special-character filter kFull declared.
    HTMLFilter_set_chars(HTMLFilterList_first(VLProperties_filterList(a)), "<&\">");
    HTTPRoot* e = HTTPRoot_new();
    // Mixes an ampersand with a non-ASCII character in one URL.
    HTTPRoot_setURL(e, "/a?x=1&y=\u00e9");
    HTTPRootList_add(VLProperties_rootList(a), e);
    ASSERT_EQ(VLProperties_save(a), 1);

    VLProperties* b = load(dir / "props.xml");
    // On a failed reload the written file is printed to show where the markup broke.
    ASSERT_NE(b, nullptr) << vltest::read_text(dir / "props.xml");
    EXPECT_EQ(std::string(VLProperties_hostName(b)), hostile);
    EXPECT_EQ(VLProperties_mailSubject(b), "<subject> & more");
    EXPECT_EQ(VLProperties_mailSender(b), "x&y <z@example.com>");
    EXPECT_STREQ(SMTPRecipient_getName(SMTPRecipientList_last(VLProperties_smtpRecipientList(b))),
                 "R&D <rd@example.com>");
    EXPECT_STREQ(HTMLFilter_get_chars(HTMLFilterList_first(VLProperties_filterList(b))), "<&\">");
    EXPECT_STREQ(HTTPRoot_getURL(HTTPRootList_last(VLProperties_rootList(b))), "/a?x=1&y=\u00e9");
}

// A text that XML cannot hold fails the save and leaves the file as it was.
TEST_F(PropertiesWriter, UnwritableTextLeavesTheFileAlone) {
    VLProperties* a = load_text(kFull);
    ASSERT_NE(a, nullptr);
    // The file as load_text wrote it, kept to show that the failed save changed nothing.
    std::string before = vltest::read_text(dir / "props.xml");
    // The setter accepts the control character; only the save rejects it, because XML 1.0 text
    // cannot hold U+0001.
    ASSERT_EQ(VLProperties_setHostName(a, "bad\x01name"), 1);
    EXPECT_EQ(VLProperties_save(a), 0);
    EXPECT_EQ(vltest::read_text(dir / "props.xml"), before);
    // No temporary file under this name is left beside the properties file.
    EXPECT_FALSE(fs::exists(dir / "props.xml.XXXXXX"));
}

// A file that cannot be written fails the save instead of claiming success.
TEST_F(PropertiesWriter, FailedWriteIsReported) {
    VLProperties* a = load_text(kFull);
    ASSERT_NE(a, nullptr);
    // Points the save at a directory that does not exist.
    a->path = (dir / "missing" / "props.xml").string();
    EXPECT_EQ(VLProperties_save(a), 0);
    // An empty path and a null record must both fail rather than write anywhere.
    a->path.clear();
    EXPECT_EQ(VLProperties_save(a), 0);
    EXPECT_EQ(VLProperties_save(nullptr), 0);
}

// Empty lists are written as empty containers: no entry appears on reading back.
TEST_F(PropertiesWriter, EmptyListsStayEmpty) {
    // A file with a single setting and no lists, so every list starts empty and most settings
    // start at their defaults.
    VLProperties* a = load_text("<Veltra-properties><web-server-name>w</web-server-name></Veltra-properties>");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(VLProperties_save(a), 1);
    VLProperties* b = load(dir / "props.xml");
    ASSERT_NE(b, nullptr);
    // Each list was written as an empty container and reads back with no entries.
    EXPECT_EQ(HTTPRootList_count(VLProperties_rootList(b)), 0);
    EXPECT_EQ(HTMLFilterList_count(VLProperties_filterList(b)), 0);
    EXPECT_EQ(HTTPOpenPathList_count(VLProperties_openPathList(b)), 0);
    EXPECT_EQ(VLProperties_mailSubject(b), "");
    // Neither hide-server-identity nor form-validation was in the source, so these true values are
    // the reader's defaults surviving a round trip.
    EXPECT_TRUE(VLProperties_hideHostcard(b));
    EXPECT_TRUE(VLProperties_validateForms(b));
}

}  // namespace
