/*
 * Tests sending network messages, first through a double of the platform layer and then through
 * the system layer itself. The double's three functions go into a NetMessageOps table that
 * NetMessage_setOps installs, so CVNet_sendMsg's lookups and sends land in the globals below. The
 * fixture clears those globals before each test and passes nullptr to NetMessage_setOps after each
 * one. The last test installs no ops and calls NetMessage_send directly, reading the inbox files
 * it writes under the test's root.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "CVNet.h"
#include "NetMessage.h"
#include "SMTPRecipientList.h"
#include "vltest.h"
#include "vltest_recipients.h"

namespace {

// The platform layer's double: a computer called "engine-host", a logged-on
// user (or none), "ghost" unknown, "odd" failing with an unlisted number.
struct Sent {
    // One record per delivered message; from is "(default)" when the caller passed no sender.
    std::string to, from, text;
};
// Shared by the double and the tests; SetUp clears it so each test counts only its own sends.
std::vector<Sent> g_sent;
bool g_userLoggedOn = true;

// 1312 is the status the test later expects in the log line "Error 1312 getting logged in user
// name.".
int double_user(std::string* user) {
    if (!g_userLoggedOn) return 1312;
    *user = "operator";
    return NETMSG_OK;
}
int double_computer(std::string* name) {
    *name = "engine-host";
    return NETMSG_OK;
}
// The server argument is ignored; "ghost" and "odd" are never recorded, so g_sent holds only
// successful deliveries.
int double_send(const char*, const char* to, const char* from, const char* text) {
    if (std::string(to) == "ghost") return NETMSG_NAME_NOT_FOUND;
    if (std::string(to) == "odd") return 1234;
    g_sent.push_back({to, from ? from : "(default)", text});
    return NETMSG_OK;
}
const NetMessageOps kDouble = {double_user, double_computer, double_send};

class NetMessageTest : public vltest::LoggedRootTest {
protected:
    NetMessageTest() : LoggedRootTest("/tmp/vl-netmsg-XXXXXX") {}
    void SetUp() override {
        LoggedRootTest::SetUp();
        g_sent.clear();
        g_userLoggedOn = true;
    }
    void TearDown() override {
        NetMessage_setOps(nullptr);
        LoggedRootTest::TearDown();
    }

    // Builds a fresh CVNet and recipient list for each call, frees both, and returns
    // CVNet_sendMsg's status.
    int send(const std::vector<std::string>& to, const std::string& text) {
        CVNet* net = CVNet_new();
        SMTPRecipientList* l = vltest::recipient_list(to);
        int r = CVNet_sendMsg(net, l, text.c_str());
        SMTPRecipientList_delete(l);
        CVNet_delete(net);
        return r;
    }
};

TEST_F(NetMessageTest, EveryRecipientIsTriedAndFailuresAreLogged) {
    NetMessage_setOps(&kDouble);
    // All four names are tried despite the failures. The empty name goes to engine-host, and the
    // result is OK because bob, the last send, succeeded.
    EXPECT_EQ(send({"ghost", "", "odd", "bob"}, "alert text"), NETMSG_OK);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].to, "engine-host");  // the empty name is this computer
    EXPECT_EQ(g_sent[0].from, "operator");
    EXPECT_EQ(g_sent[1].to, "bob");
    EXPECT_EQ(g_sent[1].text, "alert text");
    std::string log = activity();
    EXPECT_NE(log.find("The user name could not be found or is not logged in."), std::string::npos);
    EXPECT_NE(log.find("Unknown error 1234"), std::string::npos);
    // Bob succeeds but ghost fails last, so the call returns ghost's status.
    EXPECT_EQ(send({"bob", "ghost"}, "x"), NETMSG_NAME_NOT_FOUND);  // the last send's status
    EXPECT_EQ(send({}, "x"), NETMSG_OK);
}

TEST_F(NetMessageTest, LongTextsAreCutAtTheLimitInCharacters) {
    NetMessage_setOps(&kDouble);
    std::string text;
    // With CVNET_TEXT_MAX + 10 two-byte characters, the expected text is 2 * CVNET_TEXT_MAX bytes:
    // the cut counts characters and splits none.
    for (size_t i = 0; i < CVNET_TEXT_MAX + 10; ++i) text += "\xc3\xa9";  // "é"
    send({"bob"}, text);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].text, text.substr(0, 2 * CVNET_TEXT_MAX));
}

TEST_F(NetMessageTest, WithoutALoggedOnUserMessagesStillGo) {
    NetMessage_setOps(&kDouble);
    g_userLoggedOn = false;
    EXPECT_EQ(send({"bob"}, "x"), NETMSG_OK);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].from, "(default)");
    EXPECT_NE(activity().find("Error 1312 getting logged in user name."), std::string::npos);
}

TEST_F(NetMessageTest, TheSystemLayerDeliversToTheInboxOfKnownRecipientsOnly) {
    char host[HOST_NAME_MAX + 1] = {0};
    // Passing one less than the buffer size keeps the zeroed last byte as a terminator even if the
    // name is truncated.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::filesystem::create_directories(dir / "netmsg");
    // The padded "Alarms" line later matches "ALARMS", and the inbox is named as the alias file
    // spells it.
    vltest::write_text(dir / "netmsg" / "aliases", "# message aliases\n  Alarms  \n");

    EXPECT_EQ(NetMessage_send(nullptr, host, "tester", "\t<alert>\n\t</alert>\n"), NETMSG_OK);
    EXPECT_EQ(NetMessage_send(nullptr, "ALARMS", nullptr, "second"), NETMSG_OK);
    EXPECT_EQ(NetMessage_send(nullptr, "nobody-here-xyz", "tester", "x"), NETMSG_NAME_NOT_FOUND);
    EXPECT_EQ(NetMessage_send(nullptr, "../registry/HKLM", "tester", "x"), NETMSG_INVALID_PARAMETER);
    EXPECT_EQ(NetMessage_send(nullptr, "", "tester", "x"), NETMSG_INVALID_PARAMETER);
    EXPECT_EQ(NetMessage_send("other-server", host, "tester", "x"), NETMSG_NOT_SUPPORTED);

    auto lines = vltest::read_lines(NetMessage_inboxPath(host));
    // The header line, the two text lines, and a trailing empty line; a null sender shows as
    // "(unknown)".
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind(std::string("Message from tester to ") + host + " on ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "\t<alert>");
    EXPECT_EQ(lines[2], "\t</alert>");
    EXPECT_EQ(lines[3], "");
    auto alias = vltest::read_lines(NetMessage_inboxPath("Alarms"));
    ASSERT_EQ(alias.size(), 3u);
    EXPECT_EQ(alias[0].rfind("Message from (unknown) to Alarms on ", 0), 0u) << alias[0];
    EXPECT_EQ(alias[1], "second");
    EXPECT_EQ(std::string(NetMessage_errorText(NETMSG_NOT_SUPPORTED)), "This network request is not supported.");
}

}  // namespace
