/*
 * Tests the SMTP client against Sink, a scripted mail server that listens on a free loopback port
 * in its own thread. Sink accepts one connection at a time, records each command line and each
 * mail text under a mutex, and answers with the chunks its Script returns. polite() builds a
 * script that accepts everything, and with() builds one that overrides the replies to commands
 * starting with a prefix. The fixture points the client at the sink and sends one message
 * synchronously with a time-out, checking the result code and the activity log. The last tests
 * drive the queued sender through SMTPClient_start, SMTPClient_sendMsg and SMTPClient_stop
 * instead.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SMTPClient.h"
#include "SMTPClientSender.h"
#include "SMTPRecipientList.h"
#include "vltest.h"
#include "vltest_recipients.h"

namespace {

// Reply chunks with a few actions in between: kSplit pauses before the next
// chunk (so a reply arrives in two writes), kClose drops the connection,
// kStall keeps it open and says nothing.
const std::string kSplit = "<split>";
const std::string kClose = "<close>";
const std::string kStall = "<stall>";

// A scripted mail server on 127.0.0.1: for the greeting (command "") and
// for every command line it answers what `script` gives; the mail text
// (after DATA, up to the lone ".") is answered as the command "<data>".
class Sink {
public:
    using Script = std::function<std::vector<std::string>(const std::string& command)>;

    // The address is zeroed, so the port is 0 and the kernel picks a free one. getsockname reads
    // it back into port, and the thread starts only after that.
    explicit Sink(Script script) : script_(std::move(script)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // done_ is set before shutdown so the poll loops in serve and converse, which wake every 100
    // ms, and any kStall wait all see it and return before the join.
    ~Sink() {
        done_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }

    int port = 0;

    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> g(lock_);
        return commands_;
    }
    std::vector<std::string> mails() {
        std::lock_guard<std::mutex> g(lock_);
        return mails_;
    }

private:
    // Connections are served one after another: a conversation runs to its end before the next
    // accept, so each send in a test gets its own complete dialogue.
    void serve() {
        while (!done_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            converse(c);
            close(c);
        }
    }

    // false when the connection is to end.
    bool answer(int c, const std::string& command) {
        // Chunks are processed in order, so {"25", kSplit, "0 ok\r\n"} sends "25", waits 50 ms,
        // then sends the rest of the same reply line.
        for (const std::string& chunk : script_(command)) {
            if (chunk == kSplit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else if (chunk == kClose) {
                return false;
            } else if (chunk == kStall) {
                while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return false;
            } else {
                send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            }
        }
        return true;
    }

    // The greeting is scripted as the empty command. After that, input is split only at CRLF,
    // commands are recorded before they are answered, and lines between DATA and a lone "." become
    // one mail text with CRLF put back.
    void converse(int c) {
        if (!answer(c, "")) return;
        std::string in, data;
        bool inData = false;
        char buf[4096];
        while (!done_) {
            size_t lf;
            while ((lf = in.find("\r\n")) != std::string::npos) {
                std::string line = in.substr(0, lf);
                in.erase(0, lf + 2);
                if (inData) {
                    if (line == ".") {
                        inData = false;
                        {
                            std::lock_guard<std::mutex> g(lock_);
                            mails_.push_back(data);
                        }
                        data.clear();
                        if (!answer(c, "<data>")) return;
                    } else {
                        // Leading dots are kept as received, so a stuffed ".." line stays doubled
                        // in the recorded mail.
                        data += line + "\r\n";
                    }
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(lock_);
                    commands_.push_back(line);
                }
                // The mode switches before the DATA reply is sent, so the next line the client
                // writes counts as mail text.
                if (line == "DATA") inData = true;
                if (!answer(c, line)) return;
                if (line == "QUIT") return;
            }
            pollfd p{c, POLLIN, 0};
            // The 100 ms poll lets the loop notice done_ even when the client says nothing. A recv
            // of 0 or an error ends the conversation.
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
        }
    }

    Script script_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::mutex lock_;
    // Both vectors are shared between the server thread and the test thread, and the test reads
    // copies taken under lock_.
    std::vector<std::string> commands_;
    std::vector<std::string> mails_;
};

// rfind from position 0 matches only at the start of s.
bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A server that accepts everything; `refuse` names a recipient it refuses.
Sink::Script polite(const std::string& refuse = "") {
    // With refuse empty no recipient is refused. Any command the script does not know gets a 500
    // reply.
    return [refuse](const std::string& cmd) -> std::vector<std::string> {
        if (cmd.empty()) return {"220 sink ready\r\n"};
        if (starts(cmd, "HELO")) return {"250 hello\r\n"};
        if (starts(cmd, "MAIL FROM:")) return {"250 ok\r\n"};
        if (starts(cmd, "RCPT TO:"))
            return {!refuse.empty() && cmd == "RCPT TO:<" + refuse + ">" ? "550 no such user\r\n" : "250 ok\r\n"};
        if (cmd == "DATA") return {"354 go ahead\r\n"};
        if (cmd == "<data>") return {"250 queued\r\n"};
        if (cmd == "QUIT") return {"221 bye\r\n"};
        return {"500 what\r\n"};
    };
}

// The same, with other answers to the commands that start with a prefix.
Sink::Script with(const std::string& prefix, std::vector<std::string> reply) {
    Sink::Script base = polite();
    // The empty prefix matches every command, but with("", …) only matters for the greeting,
    // because refusing it ends the dialogue before any other command is sent.
    return [=](const std::string& cmd) { return starts(cmd, prefix.c_str()) ? reply : base(cmd); };
}

SMTPClientMsg* mail(const std::string& text, const std::vector<std::string>& to) {
    SMTPClientMsg* m = SMTPClientMsg_new();
    SMTPClientMsg_setMsg(m, text.c_str());
    SMTPClientMsg_setRecipients(m, vltest::recipient_list(to));
    return m;
}

class SMTPClientTest : public vltest::LoggedRootTest {
protected:
    SMTPClientTest() : LoggedRootTest("/tmp/vl-smtp-XXXXXX") {}

    SMTPClient* client = nullptr;

    void SetUp() override {
        LoggedRootTest::SetUp();
        client = SMTPClient_new();
        ASSERT_NE(client, nullptr);
        SMTPClient_setServer(client, "127.0.0.1");
        SMTPClient_setMailer(client, "vl@firewall.test");
        SMTPClient_setSubject(client, "Alert");
    }
    void TearDown() override {
        SMTPClient_delete(client);
        LoggedRootTest::TearDown();
    }

    // The port is set on every call, so one fixture client can talk to each new Sink. The message
    // is deleted after the synchronous send.
    int send(Sink& sink, const std::string& text, const std::vector<std::string>& to, int timeoutMs = 2000) {
        SMTPClient_setPort(client, sink.port);
        SMTPClientMsg* m = mail(text, to);
        int r = SMTPClient_send_msg(client, m, timeoutMs);
        SMTPClientMsg_delete(m);
        return r;
    }
};

TEST_F(SMTPClientTest, AMailGoesOutWithBracketsHeadersAndAStuffedCrLfBody) {
    Sink sink(polite());
    // The text has a leading tab, angle brackets, lines starting with "." and "..", and no final
    // newline.
    ASSERT_EQ(send(sink, "\t<alert>\n.hidden line\n..two\nlast", {"a@shop.test", "b@shop.test"}), 0);
    auto cmds = sink.commands();
    // The dialogue is exactly HELO, MAIL FROM, one RCPT per recipient, DATA and QUIT; the greeting
    // and the mail text are not counted as commands.
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_TRUE(starts(cmds[0], "HELO "));
    EXPECT_EQ(std::vector<std::string>(cmds.begin() + 1, cmds.end()),
              (std::vector<std::string>{"MAIL FROM:<vl@firewall.test>", "RCPT TO:<a@shop.test>",
                                        "RCPT TO:<b@shop.test>", "DATA", "QUIT"}));
    auto mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& m = mails[0];
    EXPECT_TRUE(starts(m, "From: vl@firewall.test\r\nTo: a@shop.test, b@shop.test\r\nSubject: Alert\r\nDate: ")) << m;
    EXPECT_NE(m.find("\r\nMessage-ID: <"), std::string::npos);
    // Lines starting with "." travel doubled (the sink does not undo it).
    EXPECT_NE(m.find("\r\n\r\n\t<alert>\r\n..hidden line\r\n...two\r\nlast\r\n"), std::string::npos) << m;
}

TEST_F(SMTPClientTest, AClientWithoutASenderSendsAsVeltra) {
    // A new client gets no sender and no subject, so the header goes straight from To to Date,
    // with no Subject line.
    SMTPClient_delete(client);
    client = SMTPClient_new();
    SMTPClient_setServer(client, "127.0.0.1");
    Sink sink(polite());
    ASSERT_EQ(send(sink, "text", {"a@shop.test"}), 0);
    EXPECT_EQ(sink.commands()[1], "MAIL FROM:<Veltra>");
    ASSERT_EQ(sink.mails().size(), 1u);
    EXPECT_TRUE(starts(sink.mails()[0], "From: Veltra\r\nTo: a@shop.test\r\nDate: ")) << sink.mails()[0];
}

TEST_F(SMTPClientTest, TheToLineFollowsEachMailsRecipients) {
    Sink sink(polite());
    // Two sends on the same client go over separate connections, and each To header lists only
    // that message's recipients.
    ASSERT_EQ(send(sink, "one", {"a@shop.test"}), 0);
    ASSERT_EQ(send(sink, "two", {"c@shop.test"}), 0);
    auto mails = sink.mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[0].find("\r\nTo: a@shop.test\r\n"), std::string::npos);
    EXPECT_NE(mails[1].find("\r\nTo: c@shop.test\r\n"), std::string::npos);
}

TEST_F(SMTPClientTest, RepliesAreReadWholeWhateverTheirShape) {
    struct Row {
        const char* what;
        Sink::Script script;
    };
    const std::vector<Row> rows = {
        {"multi-line greeting and HELO reply",
         [](const std::string& cmd) {
             if (cmd.empty()) return std::vector<std::string>{"220-sink\r\n220-more about the sink\r\n220 ready\r\n"};
             if (starts(cmd, "HELO")) return std::vector<std::string>{"250-sink\r\n250-PIPELINING\r\n250 8BITMIME\r\n"};
             return polite()(cmd);
         }},
        {"a reply split over two writes", with("MAIL FROM:", {"25", kSplit, "0 ok\r\n"})},
        {"a multi-line reply split inside its lines", with("DATA", {"354-go", kSplit, " on\r\n354 ahead\r\n"})},
        {"bare LF line ends", with("RCPT", {"250 ok\n"})},
    };
    // Each row gets a new Sink, and success means the client read every reply whole: continuation
    // lines with "-", a reply cut across two writes, and a bare LF line end.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sink sink(r.script);
        EXPECT_EQ(send(sink, "text", {"a@shop.test"}), 0);
        EXPECT_EQ(sink.mails().size(), 1u);
        EXPECT_EQ(sink.commands().back(), "QUIT");
    }
}

TEST_F(SMTPClientTest, FailuresEndTheMailWithTheirCodeLoggedOnce) {
    struct Row {
        const char* what;
        Sink::Script script;
        int timeoutMs;
        int result;
        const char* logged;
        size_t mails;
    };
    // Each row gives the script, the time-out in ms, the expected result, a text the log must
    // contain and how many mails reach the sink. When QUIT is refused the mail has already been
    // accepted, so it counts as delivered even though the result is an error.
    const std::vector<Row> rows = {
        {"MAIL FROM refused", with("MAIL FROM:", {"553 not you\r\n"}), 2000, SMTP_ERR_DIALOGUE,
         "invalid response: 553 not you (-15)", 0},
        {"DATA out of sequence", with("DATA", {"503 bad sequence\r\n"}), 2000, SMTP_ERR_DIALOGUE,
         "invalid response(3): 503 bad sequence (-15)", 0},
        {"greeting refused", with("", {"554 go away\r\n"}), 2000, SMTP_ERR_CONNECT, "greeting not as expected", 0},
        {"dropped after RCPT", with("RCPT", {kClose}), 2000, SMTP_ERR_CONNECT, "read failed", 0},
        {"stalled after DATA", with("DATA", {kStall}), 300, SMTP_ERR_CONNECT, "read failed: 0, error: 110", 0},
        {"QUIT not answered", with("QUIT", {"500 eh\r\n"}), 2000, SMTP_ERR_QUIT, "disonnect failed (-7)", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        size_t before = activity().size();
        Sink sink(r.script);
        EXPECT_EQ(send(sink, "text", {"a@shop.test"}, r.timeoutMs), r.result);
        EXPECT_EQ(sink.mails().size(), r.mails);
        // Only the log written since this row started is checked, and exactly one "CVERR-" line
        // must appear in it for the failed mail.
        std::string log = activity().substr(before);
        EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        // One error line per mail.
        size_t lines = 0;
        for (size_t p = log.find("CVERR-"); p != std::string::npos; p = log.find("CVERR-", p + 1)) ++lines;
        EXPECT_EQ(lines, 1u) << log;
    }
}

TEST_F(SMTPClientTest, ARefusedRecipientDoesNotCostTheOthersTheirMail) {
    Sink sink(polite("gone@shop.test"));
    // The refused middle recipient still makes the send return SMTP_ERR_DIALOGUE, but the other
    // two get the mail, and the To header lists only them.
    EXPECT_EQ(send(sink, "text", {"a@shop.test", "gone@shop.test", "b@shop.test"}), SMTP_ERR_DIALOGUE);
    auto mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("\r\nTo: a@shop.test, b@shop.test\r\n"), std::string::npos);
    EXPECT_NE(activity().find("invalid response(2): refused gone@shop.test (550 no such user) (-15)"),
              std::string::npos);
}

TEST_F(SMTPClientTest, RecipientNamesAreLimitedAndServersMustBeReachable) {
    Sink sink(polite());
    // A name of SMTP_RECIPIENT_MAX - 1 characters is sent, while one more character is refused
    // before anything reaches the sink, which is why only one mail arrives.
    std::string longest(SMTP_RECIPIENT_MAX - 1, 'a');
    EXPECT_EQ(send(sink, "text", {longest}), 0);
    EXPECT_EQ(send(sink, "text", {longest + "a"}), SMTP_ERR_NAME_TOO_LONG);
    EXPECT_NE(activity().find("buffer to small"), std::string::npos);
    EXPECT_EQ(sink.mails().size(), 1u);

    // A port nobody listens on, and a name that does not resolve.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    SMTPClient_setPort(client, ntohs(a.sin_port));
    SMTPClientMsg* m = mail("text", {"a@shop.test"});
    EXPECT_EQ(SMTPClient_send_msg(client, m, 1000), SMTP_ERR_CONNECT);
    EXPECT_NE(activity().find("connect failed 111 "), std::string::npos);
    // A name under the reserved .invalid domain does not resolve, so the send stops at name lookup
    // with SMTP_ERR_RESOLVE.
    SMTPClient_setServer(client, "no-such-host.invalid");
    EXPECT_EQ(SMTPClient_send_msg(client, m, 1000), SMTP_ERR_RESOLVE);
    EXPECT_NE(activity().find("get host by name no-such-host.invalid failed (-1)"), std::string::npos);
    SMTPClientMsg_delete(m);
}

TEST_F(SMTPClientTest, HeaderTextsWithLineBreaksAreRefused) {
    // Setters given text with CR or LF return SMTP_ERR_CONTROL_CHAR and keep the earlier value, as
    // the config read below shows. The stored subject already carries its "Subject: " prefix and
    // CRLF.
    EXPECT_EQ(SMTPClient_setSubject(client, "hi\r\nBcc: x@evil.test"), SMTP_ERR_CONTROL_CHAR);
    EXPECT_EQ(SMTPClient_setMailer(client, "a@b\nRCPT TO:<x@evil.test>"), SMTP_ERR_CONTROL_CHAR);
    SMTPClientConfig cfg;
    ASSERT_TRUE(SMTPClient_config(client, &cfg));
    EXPECT_EQ(cfg.subjectLine, "Subject: Alert\r\n");
    EXPECT_EQ(cfg.sender, "vl@firewall.test");
}

TEST_F(SMTPClientTest, WireBodyKeepsLinesWithinTheLimit) {
    // An empty body becomes a single CRLF, and lone CR, lone LF and CRLF all end a line as CRLF.
    EXPECT_EQ(SMTPClient_wireBody(""), "\r\n");
    EXPECT_EQ(SMTPClient_wireBody("a\r\nb\rc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(SMTPClient_wireBody("."), "..\r\n");
    std::string line(998, 'x');
    EXPECT_EQ(SMTPClient_wireBody(line), line + "\r\n");
    // A line of 998 characters fits as it is. At 1000 characters the line is cut after 998 and the
    // rest starts a new line, and a cut-off "." is stuffed to "..".
    EXPECT_EQ(SMTPClient_wireBody(line + "yz"), line + "\r\nyz\r\n");
    EXPECT_EQ(SMTPClient_wireBody(line + "."), line + "\r\n..\r\n");
}

TEST_F(SMTPClientTest, TheSenderQueuesMergesWhenFullAndStopsJoined) {
    // The first dialogue stalls until released, so the queue fills behind it.
    std::atomic<bool> release{false};
    Sink sink([&](const std::string& cmd) -> std::vector<std::string> {
        if (cmd == "<data>")
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return polite()(cmd);
    });
    SMTPClient_setPort(client, sink.port);
    ASSERT_EQ(SMTPClient_start(client), 0);
    // The sender's time-out is raised to 5000 ms so the held reply does not time out while the
    // queue is being filled.
    client->sender->timeoutMs = 5000;
    // A return of 1 means the sender took the message, so the test does not delete it. Messages
    // refused with 0 are deleted by the test.
    ASSERT_EQ(SMTPClient_sendMsg(client, mail("first\n", {"a@shop.test"})), 1);
    for (int i = 0; i < 200 && sink.commands().size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // All SMTP_QUEUE_MAX + 5 alerts are accepted: once the queue is full, each further alert for
    // the same recipient is merged into the last queued entry.
    for (size_t i = 0; i < SMTP_QUEUE_MAX + 5; ++i) {
        SMTPClientMsg* m = mail("alert " + std::to_string(i) + "\n", {"a@shop.test"});
        ASSERT_EQ(SMTPClient_sendMsg(client, m), 1) << i;
    }
    // A mail for other recipients cannot be merged into a full queue.
    SMTPClientMsg* other = mail("other\n", {"b@shop.test"});
    // A message for a different recipient cannot be merged into a full queue, so it is refused and
    // logged as one dropped alert mail.
    EXPECT_EQ(SMTPClient_sendMsg(client, other), 0);
    SMTPClientMsg_delete(other);
    release = true;
    for (int i = 0; i < 500 && sink.mails().size() < SMTP_QUEUE_MAX + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SMTPClient_stop(client);
    auto mails = sink.mails();
    // The held first mail plus SMTP_QUEUE_MAX queued entries gives SMTP_QUEUE_MAX + 1 mails at the
    // sink.
    ASSERT_EQ(mails.size(), SMTP_QUEUE_MAX + 1);
    // The last queued mail carries the five that came after the queue was full.
    std::string last = mails.back();
    // The last entry holds alert SMTP_QUEUE_MAX - 1, which filled the final slot, plus the five
    // merged after it, up to alert SMTP_QUEUE_MAX + 4. Its lines arrive with CRLF ends.
    for (size_t i = SMTP_QUEUE_MAX - 1; i < SMTP_QUEUE_MAX + 5; ++i)
        EXPECT_NE(last.find("alert " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    EXPECT_NE(activity().find("1 alert mails dropped: queue full"), std::string::npos);
    // After the stop nothing is taken.
    SMTPClientMsg* late = mail("late", {"a@shop.test"});
    // After SMTPClient_stop the sender refuses new mail, and the caller keeps ownership.
    EXPECT_EQ(SMTPClient_sendMsg(client, late), 0);
    SMTPClientMsg_delete(late);
}

TEST_F(SMTPClientTest, AStopInterruptsAStalledDialogue) {
    Sink sink(with("DATA", {kStall}));
    SMTPClient_setPort(client, sink.port);
    ASSERT_EQ(SMTPClient_start(client), 0);
    // The stop only waits graceMs = 100 ms before breaking off the stalled dialogue.
    client->sender->graceMs = 100;
    ASSERT_EQ(SMTPClient_sendMsg(client, mail("one", {"a@shop.test"})), 1);
    ASSERT_EQ(SMTPClient_sendMsg(client, mail("two", {"a@shop.test"})), 1);
    const auto bound = std::chrono::steady_clock::now() + vltest::start_bound(std::chrono::seconds(20));
    // Four recorded commands are HELO, MAIL FROM, RCPT and DATA, which means the first dialogue
    // has reached the stalled DATA reply. The second mail is still queued behind it.
    while (sink.commands().size() < 4 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(sink.commands().size(), 4u);
    SMTPClient_stop(client);
    // The stalled read was ended by the stop, not by its time-out.
    EXPECT_NE(activity().find("read failed"), std::string::npos) << activity();
    // No ETIMEDOUT appears in the log, so the read was ended by the stop rather than by its
    // time-out. The queued second mail is reported as not sent at stop.
    EXPECT_EQ(activity().find("error: " + std::to_string(ETIMEDOUT)), std::string::npos) << activity();
    EXPECT_NE(activity().find("1 alert mails not sent at stop"), std::string::npos) << activity();
}

}  // namespace
