// A state root in a temporary folder, a site host name, an activity log and
// the learned-resource store, for the page-learning and resource tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CVApp.h"
#include "CVLog.h"
#include "HTMLBlockList.h"
#include "HTMLDoc.h"
#include "HTMLDocIDTree.h"
#include "HTMLForm.h"
#include "HTMLFormTree.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "JVAScript.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "vltest.h"

class LearningTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vltest::make_state_root("/tmp/vl_learn_test.XXXXXX");
        ASSERT_FALSE(dir.empty());

        savedApp = vl_app;
        app = CVApp_new();
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(CVApp_parseArgv0(app, (dir + "/bin/vl").c_str()), 1);
        vl_app = app;

        std::string file = dir + "/VLProperties.xml";
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Veltra-properties></Veltra-properties>\n";
        savedProps = vl_properties;
        props = VLProperties_new(file.c_str());
        ASSERT_NE(props, nullptr);
        ASSERT_EQ(VLProperties_setHostName(props, "www.shop.test"), 1);
        vl_properties = props;

        ASSERT_EQ(CVLog_new((dir + "/activity.log").c_str(), 1), 1);
        savedLevel = activity_log_level.load();
        activity_log_level = 3;

        ASSERT_EQ(HTTPResource_init(), 0);
        HTTPResourceTree_setSaveInterval(0);
        HTTPResourceTree_setLimit(100000);
        ASSERT_EQ(startStore(), 0);
        ASSERT_EQ(HTMLDoc_init(), 0);
        ASSERT_EQ(HTMLForm_init(), 0);
        ASSERT_EQ(HTMLFormTree_new(), 0);
        ASSERT_EQ(HTMLDocIDTree_new(), 0);
    }

    void TearDown() override {
        HTMLDocIDTree_delete();
        HTMLFormTree_delete();
        HTMLDoc_release();
        HTTPResourceTree_fini();
        HTTPResource_fini();
        CVLog_delete();
        activity_log_level = savedLevel;
        vl_properties = savedProps;
        VLProperties_delete(props);
        vl_app = savedApp;
        CVApp_delete(app);
        vltest::remove_tree(dir);
    }

    int startStore() { return HTTPResourceTree_init(); }
    // Ends the store (which saves it) and starts it again from its file.
    int restartStore() {
        HTTPResourceTree_fini();
        return HTTPResourceTree_init();
    }

    std::string dataFile() const { return dir + "/bin/sbm/sbmr.dat"; }

    static std::string readFile(const std::string& path) { return vltest::read_text(path); }
    void writeFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        vltest::write_text(path, text);
    }
    std::string logText() {
        CVLog_flush();
        return readFile(dir + "/activity.log");
    }

    // The stored identifier of key, or "" when it has none or is not stored.
    static std::string idOf(const std::string& key) {
        HTTPResource* r = HTTPResourceTree_find(key.c_str());
        std::string id = (r && HTTPResource_ID(r)) ? HTTPResource_ID(r) : "";
        HTTPResource_delete(r);
        return id;
    }

    // Runs a page through the learner in the given pieces, the way the relay
    // does, and gives the text that would reach the browser.
    static std::string rewrite(const std::string& pageUrl, const std::vector<std::string>& pieces,
                               bool active = true, bool written = false) {
        HTMLDoc* doc = HTMLDoc_new();
        EXPECT_NE(doc, nullptr);
        if (!doc) return "";
        EXPECT_EQ(HTMLDoc_set_url_text(doc, pageUrl.c_str()), 1);
        HTMLDoc_set_active(doc, active);
        HTMLDoc_set_written(doc, written);
        std::string out;
        for (const std::string& piece : pieces) {
            // The relay frees each piece once written: nothing may point into it later.
            std::string buffer = piece;
            EXPECT_EQ(HTMLDoc_parse_chunk(doc, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
            HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
            HTMLBlockList_clear(HTMLDoc_get_blocks(doc));
            buffer.assign(buffer.size(), '\x01');
        }
        EXPECT_EQ(HTMLDoc_finish(doc), 0);
        HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
        HTMLDoc_delete(doc);
        return out;
    }
    static std::string rewrite(const std::string& pageUrl, const std::string& page, bool active = true) {
        return rewrite(pageUrl, std::vector<std::string>{page}, active);
    }

    std::string dir;
    CVApp* app = nullptr;
    CVApp* savedApp = nullptr;
    VLProperties* props = nullptr;
    VLProperties* savedProps = nullptr;
    unsigned short savedLevel = 0;
};

// The same with the script runtime started: pages given a script context
// run their scripts, with script time to spare however busy the machine is.
// Tests of the budget itself set the engine's own (JVAScript_test_budget(0)).
class ScriptLearningTest : public LearningTest {
protected:
    static constexpr int64_t kRoomyBudgetMs = 60000;

    void SetUp() override {
        LearningTest::SetUp();
        ASSERT_EQ(JVAScript_init(), 0);
        JVAScript_test_budget(kRoomyBudgetMs);
    }
    void TearDown() override {
        JVAScript_test_budget(0);
        JVAScript_fini();
        LearningTest::TearDown();
    }

};
