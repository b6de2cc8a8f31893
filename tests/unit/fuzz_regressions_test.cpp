// Inputs the fuzz targets (fuzz/) found to break the engine, each kept as
// the smallest input that showed the fault.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CVApp.h"
#include "CVLog.h"
#include "HTTPClient.h"
#include "HTTPHeader.h"
#include "HTTPRequest.h"
#include "HTTPResource.h"
#include "HTTPResponse.h"
#include "HTTPResourceTree.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "XMLDocument.h"
#include "model_support.h"

namespace {

// A "%" that is no escape, followed by characters that decode to hex
// digits, used to come out as a fresh escape that a second decoding
// decoded again ("%%341" -> "%41" -> "A").
TEST(FuzzRegressions, UrlDecodeKeepsLooseEscapesFromPairingWithDecodedDigits) {
    struct Case {
        const char* in;
        const char* out;
        int ok;
    } cases[] = {
        {"%%341", "|%41", 1},
        {"%4%41", "|%4A", 1},
        {"|441%%441", "|441|%D1", 1},
        {"%%%34%31", "%|%41", 1},
        {"x%%34%31y", "x|%41y", 1},
        // Made up into an escaped NUL: marked, not a violation.
        {"%0%30", "|%00", 1},
        // A real escaped NUL stays as it was, and stays a violation.
        {"%00%41", "%00A", 0},
        // Kept "%" whose digits were not decoded: nothing to mark.
        {"|%41", "|%41", 1},
        {"50%off", "50%off", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string once = c.in;
        EXPECT_EQ(url_decode_string(once), c.ok);
        EXPECT_EQ(once, c.out);
        std::string twice = once;
        EXPECT_EQ(url_decode_string(twice), c.ok);
        EXPECT_EQ(twice, once);
    }
}

// The request side of the pipeline on one end of a socket pair, with the
// site's settings read from a small properties file.
class FuzzPipeline : public ::testing::Test {
protected:
    std::filesystem::path dir;
    int ends[2] = {-1, -1};
    HTTPRequest* req = nullptr;
    HTTPClient* client = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/vl-fuzzreg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("VL_ROOT", dir.c_str(), 1);
        vl_app = CVApp_new();
        ASSERT_EQ(CVApp_parseArgv0(vl_app, (dir / "vl").c_str()), 1);
        ASSERT_EQ(CVLog_new((dir / "activity.log").c_str(), 1), 1);
        std::ofstream(dir / "VLProperties.xml")
            << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n"
               "<web-server-name>backend.internal</web-server-name><host-name>shop.example</host-name>\n"
               "<http-methods><http-method>GET</http-method></http-methods>\n"
               "<entry-points><entry-point>/</entry-point></entry-points>\n"
               "<passive-mode>True</passive-mode>\n</Veltra-properties>\n";
        vl_properties = VLProperties_new((dir / "VLProperties.xml").c_str());
        ASSERT_NE(vl_properties, nullptr);
        HTTPResourceTree_setSaveInterval(0);
        ASSERT_EQ(HTTPResource_init(), 0);
        ASSERT_EQ(HTTPResourceTree_init(), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        req = HTTPRequest_new();
        client = HTTPClient_new();
        ASSERT_TRUE(req && client);
        HTTPRequest_setClientIp(req, "10.0.0.7");
        HTTPRequest_setClientSockfd(req, ends[0]);
        HTTPClient_setRequest(client, req);
    }
    void TearDown() override {
        HTTPRequest_setClientSockfd(req, -1);
        HTTPClient_delete(client);
        HTTPRequest_delete(req);
        close(ends[0]);
        close(ends[1]);
        HTTPResourceTree_fini();
        HTTPResource_fini();
        VLProperties_delete(vl_properties);
        vl_properties = nullptr;
        CVLog_delete();
        CVApp_delete(vl_app);
        vl_app = nullptr;
        std::filesystem::remove_all(dir);
    }
    // Sends what a browser sends, ends the connection's sending side, and
    // reads the request header as the pipeline does.
    int readHeader(const std::string& bytes) {
        EXPECT_EQ(send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
        shutdown(ends[1], SHUT_WR);
        return HTTPClient_get_client_header(client);
    }
};

// A request line that begins with a NUL reads as an empty text. In passive
// mode the line used to be forwarded as received, so the header for the web
// server began with an empty line: the end of the header, before any field.
// Such a line is refused in passive mode too, and nothing is put in the
// header the web server would get.
TEST_F(FuzzPipeline, PassiveModeNeverForwardsAnEmptyRequestLine) {
    ASSERT_TRUE(VLProperties_passiveMode(vl_properties));
    int r = readHeader(std::string("\0GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n", 39));
    EXPECT_EQ(r, 400);
    EXPECT_EQ(HTTPHeader_lineCount(HTTPRequest_header(req)), 0);
    EXPECT_EQ(HTTPResponse_status(HTTPRequest_response(req)), 400);
}

// A declaration holding bytes that are no characters: the console's parser
// took everything up to the first "?>" as the declaration, the first root
// element with it, and an unchanged save wrote a new declaration in its
// place. The engine refuses the file; the console refuses it too, says
// where, and leaves the file as it was.
TEST(FuzzRegressions, ConsoleRefusesTheBrokenDeclarationTheEngineRefuses) {
    const std::string element =
        "\n<Veltra-properties version=\"1.1\">\n<web-server-name>a&#x100;b</web-server-name>\n</Veltra-properties>";
    const std::string text =
        "<?xml " + std::string(22, '\xf5') + "encoding=\"7718-1\"/>" + element + "ISO-7718-1\"?>" + element + "\n";
    ASSERT_EQ(text.size(), 261u);
    VLProperties* engine = VLProperties_newFromText("VLProperties.xml", text);
    EXPECT_EQ(engine, nullptr);
    VLProperties_delete(engine);

    XMLDocument doc;
    EXPECT_FALSE(doc.loadText(text));
    EXPECT_EQ(doc.parseError().text(), "not well-formed (invalid token) (line 1, column 7)");

    const std::string dir = vltest::make_temp_dir("/tmp/vl-fuzzreg-XXXXXX");
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/VLProperties.xml";
    vltest::write_text(file, text);
    {
        modeltest::RecordingDialogs dialogs;
        PropXMLObj props;
        EXPECT_FALSE(props.SetXMLFile(file));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_NE(dialogs.boxes[0].text.find("(line 1, column 7)"), std::string::npos) << dialogs.boxes[0].text;
    }
    EXPECT_EQ(vltest::read_text(file), text);
    vltest::remove_tree(dir);
}

}  // namespace
