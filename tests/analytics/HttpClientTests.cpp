/*
 * Tests the WinINet client, its status callback and the parser for server addresses without
 * needing a reachable server. Requests go to a loopback port that was just released, so they start
 * asynchronously and then fail inside the callback. Two things are shared across the process: the
 * environment variable that a client reads when it is constructed, and the count of pending
 * requests. Tests about the server therefore set the variable first, and tests that check the
 * count first wait for requests left by earlier tests.
 */
#include <gtest/gtest.h>

#include "foundation/AnalyticsSettings.h"
#include "foundation/HttpClient.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace {

const char kDefaultHeaders[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

// Sets or clears the server variable for one test and restores it afterwards.
class ServerVariable {
public:
    // Has to be constructed before the client under test, which picks its server in its
    // constructor. A null value deletes the variable, so a setting from outside cannot affect the
    // test.
    explicit ServerVariable(const char *value) { SetEnvironmentVariableA(ANALYTICS_SERVER_VARIABLE, value); }
    ~ServerVariable() { SetEnvironmentVariableA(ANALYTICS_SERVER_VARIABLE, nullptr); }
};

// A loopback port that nothing listens on: bound once by us, then released.
unsigned short ClosedLoopbackPort() {
    // Winsock has to be started before the first socket call in the process, and this may run
    // before anything else has done so.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still 0, which asks the system to choose a free one; getsockname
    // then reports which it was, in network byte order.
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    // Bound but never put into listening state, and closed here, so a later connection attempt
    // finds nobody to accept it.
    closesocket(s);
    return ntohs(address.sin_port);
}

TEST(HttpClient, StartsWithShippedServerAndDefaultHeaders) {
    ServerVariable variable(nullptr);
    CHttpClient client("agent");
    EXPECT_EQ(client.GetHost(), ANALYTICS_COLLECTION_HOST);
    EXPECT_TRUE(client.IsSecure());
    EXPECT_EQ(client.GetPort(), 443);
    EXPECT_EQ(client.GetHeaders(), kDefaultHeaders);
    EXPECT_EQ(client.GetLastErrorCode(), 0u);
    // Constructing a client opens no handles; the session and the connection appear with the first
    // request.
    EXPECT_EQ(client.GetSession(), nullptr);
    EXPECT_EQ(client.GetConnection(), nullptr);
}

TEST(HttpClient, PortFollowsSecureFlagUnlessGiven) {
    ServerVariable variable(nullptr);
    CHttpClient client("agent");
    client.SetSecure(false);
    // No port has been given yet, so it follows the secure flag: 80 without, 443 with.
    EXPECT_EQ(client.GetPort(), 80);
    client.SetServer("example.test", 8080);
    EXPECT_EQ(client.GetPort(), 8080);
    // A port that was given explicitly survives a change of the flag.
    client.SetSecure(true);
    EXPECT_EQ(client.GetPort(), 8080);
    // A null host becomes the empty string, and port 0 means "not given", so the port follows the
    // flag again, which is now secure.
    client.SetServer(nullptr, 0);
    EXPECT_EQ(client.GetHost(), "");
    EXPECT_EQ(client.GetPort(), 443);
}

TEST(HttpClient, ServerVariableMovesTheServer) {
    ServerVariable variable("localhost:8443");
    CHttpClient client("agent");
    EXPECT_EQ(client.GetHost(), "localhost");
    EXPECT_EQ(client.GetPort(), 8443);
}

TEST(HttpClient, InvalidServerVariableKeepsShippedServer) {
    // The path and query make the whole value invalid; the host in front of them is not used on
    // its own.
    ServerVariable variable("evil.test/path?x=1");
    CHttpClient client("agent");
    EXPECT_EQ(client.GetHost(), ANALYTICS_COLLECTION_HOST);
    EXPECT_EQ(client.GetPort(), 443);
}

TEST(HttpClient, SetHeadersReplacesOrClears) {
    CHttpClient client("agent");
    client.SetHeaders("X-One: 1\nX-Two: 2");
    EXPECT_EQ(client.GetHeaders(), "X-One: 1\nX-Two: 2");
    // Null clears the headers altogether and does not bring the default ones back.
    client.SetHeaders(nullptr);
    EXPECT_EQ(client.GetHeaders(), "");
}

TEST(HttpClient, CheckResultKeepsErrorOnlyOnFailure) {
    CHttpClient client("agent");
    // Leaves a stale error behind to show that a successful result does not pick it up.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(client.CheckResult(true));
    EXPECT_EQ(client.GetLastErrorCode(), 0u);
    // Set directly before the call, because other Windows calls in between could overwrite the
    // thread's last error.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_FALSE(client.CheckResult(false));
    EXPECT_EQ(client.GetLastErrorCode(), DWORD(ERROR_INVALID_HANDLE));
}

// A request that cannot reach its server still counts as started: in
// asynchronous mode the send is pending, which is not a failure. Its context is
// freed by the completion callback, and the session and connection stay open for
// the next request.
TEST(HttpClient, PendingSendIsNotFailureAndCallbackFinishesIt) {
    // The count covers the whole process, so requests from earlier tests must finish before a
    // count of 0 says anything about this one.
    ASSERT_TRUE(CHttpClient::WaitForPendingRequests(10000));
    CHttpClient client("veloran-test");
    client.SetSecure(false);
    client.SetServer("127.0.0.1", ClosedLoopbackPort());

    ASSERT_TRUE(client.Post("/g/collect?x=1"));
    EXPECT_EQ(client.GetLastErrorCode(), DWORD(ERROR_IO_PENDING));
    // Once the send is pending, the client no longer holds the request handle; finishing the
    // request is the callback's job.
    EXPECT_EQ(client.GetRequest(), nullptr);
    // Kept for comparison with the handles after the second request, which must reuse both.
    HINTERNET session = client.GetSession();
    HINTERNET connection = client.GetConnection();
    ASSERT_NE(session, nullptr);
    ASSERT_NE(connection, nullptr);

    ASSERT_TRUE(client.Get("/second", "ref"));
    EXPECT_EQ(client.GetSession(), session);
    EXPECT_EQ(client.GetConnection(), connection);

    EXPECT_TRUE(CHttpClient::WaitForPendingRequests(20000));
    EXPECT_EQ(CHttpClient::GetPendingRequestCount(), 0u);

    // The requests were finished by the callback: closing what the client holds
    // touches only the connection and the session, and twice is harmless.
    client.CloseRequest();
    // Closes only the connection; the session stays open until Close.
    client.Disconnect();
    EXPECT_EQ(client.GetConnection(), nullptr);
    EXPECT_EQ(client.GetSession(), session);
    client.Close();
    client.Close();
    EXPECT_EQ(client.GetSession(), nullptr);
}

TEST(HttpClient, ReconnectsAfterClose) {
    CHttpClient client("veloran-test");
    client.SetSecure(false);
    client.SetServer("127.0.0.1", ClosedLoopbackPort());
    ASSERT_TRUE(client.Head("/h", nullptr));
    // Nothing has waited for the first request, so it may still be running when the handles are
    // closed. The next Head has to open new ones.
    client.Close();
    ASSERT_TRUE(client.Head("/h", nullptr));
    EXPECT_NE(client.GetSession(), nullptr);
    EXPECT_NE(client.GetConnection(), nullptr);
    EXPECT_TRUE(CHttpClient::WaitForPendingRequests(20000));
    client.Close();
}

// The connection handle carries the client as its context value; a completion
// with any context that is not a live request context frees nothing. Each of
// these would corrupt the heap if the callback deleted it.
TEST(HttpStatusCallback, CompletionWithForeignContextFreesNothing) {
    ASSERT_TRUE(CHttpClient::WaitForPendingRequests(10000));
    CHttpClient client("agent");
    // Its request handle equals the one passed to the callback below, so comparing handles is not
    // enough to recognise a live context.
    HttpRequestContext onStack = {reinterpret_cast<HINTERNET>(0x1234), nullptr};
    int plain = 0;
    DWORD_PTR contexts[] = {reinterpret_cast<DWORD_PTR>(&client), reinterpret_cast<DWORD_PTR>(&onStack),
                            reinterpret_cast<DWORD_PTR>(&plain), 0};
    for (DWORD_PTR context : contexts) {
        HttpStatusCallback(reinterpret_cast<HINTERNET>(0x1234), context, INTERNET_STATUS_REQUEST_COMPLETE, nullptr,
                           0);
        // The same contexts again with a null handle, so that neither form of the call leads to a
        // delete.
        HttpStatusCallback(nullptr, context, INTERNET_STATUS_REQUEST_COMPLETE, nullptr, 0);
    }
    EXPECT_EQ(onStack.request, reinterpret_cast<HINTERNET>(0x1234));
    // A foreign completion must not be counted as a finished request either, or the count would no
    // longer be 0.
    EXPECT_EQ(CHttpClient::GetPendingRequestCount(), 0u);
}

TEST(HttpStatusCallback, ShortCookieRecordIsIgnored) {
    HttpCookieHistory history = {TRUE, TRUE, TRUE, TRUE};
    testing::internal::CaptureStdout();
    // One byte short of a full record, so it must not be read. The next call has the right size
    // but a null pointer. Only the third may print, and the exact comparison shows that the lines
    // came out once.
    HttpStatusCallback(nullptr, 0, INTERNET_STATUS_COOKIE_HISTORY, &history, sizeof(history) - 1);
    HttpStatusCallback(nullptr, 0, INTERNET_STATUS_COOKIE_HISTORY, nullptr, sizeof(history));
    HttpStatusCallback(nullptr, 0, INTERNET_STATUS_COOKIE_HISTORY, &history, sizeof(history));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cookie Accepted\nCookie Leashed\nCookie Downgraded\nCookie Rejected\n");
}

struct CookieCase {
    HttpCookieHistory history;
    const char *expected;
};

// Prints the flags as digits, for example 1001 for accepted and rejected.
void PrintTo(const CookieCase &c, std::ostream *os) {
    *os << c.history.accepted << c.history.leashed << c.history.downgraded << c.history.rejected;
}

class CookieLines : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieLines, InFixedOrder) { EXPECT_EQ(CookieHistoryText(GetParam().history), GetParam().expected); }

// A record may have several flags set; each gives its own line, in the order accepted, leashed,
// downgraded, rejected.
INSTANTIATE_TEST_SUITE_P(Cases, CookieLines, ::testing::Values(
    CookieCase{{FALSE, FALSE, FALSE, FALSE}, ""},
    CookieCase{{TRUE, FALSE, FALSE, FALSE}, "Cookie Accepted\n"},
    CookieCase{{FALSE, TRUE, FALSE, FALSE}, "Cookie Leashed\n"},
    CookieCase{{FALSE, FALSE, TRUE, FALSE}, "Cookie Downgraded\n"},
    CookieCase{{FALSE, FALSE, FALSE, TRUE}, "Cookie Rejected\n"},
    CookieCase{{TRUE, FALSE, FALSE, TRUE}, "Cookie Accepted\nCookie Rejected\n"},
    CookieCase{{FALSE, TRUE, TRUE, FALSE}, "Cookie Leashed\nCookie Downgraded\n"}));

struct AddressCase {
    const char *text;
    bool valid;
    const char *host;
    // 0 stands for a valid address without a port. In the invalid cases neither the host nor the
    // port here is looked at.
    unsigned short port;
};

void PrintTo(const AddressCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, Parse) {
    const AddressCase &c = GetParam();
    // Starts from recognisable values, so a failed parse that changed the host or the port would
    // show.
    AnalyticsServer server = {"unchanged", 7};
    EXPECT_EQ(ParseServerAddress(c.text, server), c.valid);
    EXPECT_EQ(server.host, c.valid ? c.host : "unchanged");
    EXPECT_EQ(server.port, c.valid ? c.port : 7);
}

// A port, when present, must be a number from 1 to 65535: 0 is refused, as are 65536, a sign,
// trailing letters, a second colon and nothing after the colon. Spaces, "/" and "@" make the host
// invalid.
INSTANTIATE_TEST_SUITE_P(Cases, ServerAddress, ::testing::Values(
    AddressCase{"localhost", true, "localhost", 0},
    AddressCase{"localhost:8443", true, "localhost", 8443},
    AddressCase{"a-b.example.com:1", true, "a-b.example.com", 1},
    AddressCase{"127.0.0.1:65535", true, "127.0.0.1", 65535},
    AddressCase{"", false, "", 0},
    AddressCase{":443", false, "", 0},
    AddressCase{"host:", false, "", 0},
    AddressCase{"host:0", false, "", 0},
    AddressCase{"host:65536", false, "", 0},
    AddressCase{"host:123456", false, "", 0},
    AddressCase{"host:44a", false, "", 0},
    AddressCase{"host:-1", false, "", 0},
    AddressCase{"host:80:81", false, "", 0},
    AddressCase{"ho st", false, "", 0},
    AddressCase{"host/path", false, "", 0},
    AddressCase{"user@host", false, "", 0}));

} // namespace
