// Drives the analytics code the way the programs do, for the server tests:
//   analytics_driver settings         prints the measurement id and the web origin
//   analytics_driver add-root FILE    trusts a PEM certificate authority in the
//                                     machine's root store (only ever run in the
//                                     test's own Wine prefix)
//   analytics_driver session          one analytics session as a program runs it
//   analytics_driver verbs            GET, HEAD and POST through a plain-HTTP client
// Ends after every request has finished (at most 20 s); exit code 0 on success.

#include "foundation/Analytics.h"
#include "foundation/AnalyticsSession.h"
#include "foundation/AnalyticsSettings.h"
#include "foundation/HttpClient.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Finish() {
    bool done = CHttpClient::WaitForPendingRequests(20000);
    std::printf("pending %u\n", unsigned(CHttpClient::GetPendingRequestCount()));
    return done ? 0 : 3;
}

int AddRoot(const char *path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream pem;
    pem << file.rdbuf();
    std::string text = pem.str();
    if (text.empty()) {
        std::printf("cannot read %s\n", path);
        return 2;
    }
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
        return 2;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
        return 2;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    if (!store) {
        std::printf("cannot open the root store: %lu\n", GetLastError());
        return 2;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        std::printf("cannot add the certificate: %lu\n", error);
        return 2;
    }
    std::printf("root added\n");
    return 0;
}

// The version numbers from ntdll's RtlGetNtVersionNumbers, a source apart from the
// RtlGetVersion that the analytics code reads.
void PrintNtVersion() {
    typedef void(WINAPI * NtVersionProc)(DWORD *, DWORD *, DWORD *);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    NtVersionProc proc = reinterpret_cast<NtVersionProc>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    if (!proc)
        return;
    DWORD major = 0, minor = 0, build = 0;
    proc(&major, &minor, &build);
    std::printf("nt version %lu.%lu.%lu\n", major, minor, build & 0xFFFF);
}

int Session() {
    PrintNtVersion();
    if (IsAnalyticsDisabled()) {
        std::printf("analytics disabled\n");
        return Finish();
    }
    std::pair<std::string, bool> id = GetClientGuid();
    if (id.first.empty()) {
        std::printf("no client id\n");
        return Finish();
    }
    {
        GoogleAnalytics4 client(id.first, IncrementSessionCount(), id.second);
        client.SetAppName("Veloran");
        client.SetAppVersion("1.2.9");
        client.SetScreenResolution("1280x1024");
        client.SetLanguage("en");
        client.SetUserProperty("language", "en");
        SetSystemUserProperties(client, {RECT{0, 0, 1280, 1024}});
        std::printf("user agent %s\n", client.GetUserAgent().c_str());
        client.Timing(1500);
        client.ScreenView("Veloran/Screensaver");
        client.Event("supportSession");
    }
    return Finish();
}

int Verbs() {
    CHttpClient client("veloran-verbs");
    client.SetSecure(false);
    bool ok = client.Get("/verbs/get", "ref-get");
    ok = client.Head("/verbs/head", nullptr) && ok;
    ok = client.Post("/verbs/post?a=1") && ok;
    std::printf("started %s, last error %lu\n", ok ? "all" : "not all", client.GetLastErrorCode());
    int result = Finish();
    return ok ? result : 4;
}

} // namespace

int main(int argc, char **argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "settings") {
        std::printf("tid %s\norigin %s\n", ANALYTICS_MEASUREMENT_ID, ANALYTICS_WEB_ORIGIN);
        return 0;
    }
    if (command == "add-root" && argc > 2)
        return AddRoot(argv[2]);
    if (command == "session")
        return Session();
    if (command == "verbs")
        return Verbs();
    std::printf("usage: analytics_driver settings | add-root FILE | session | verbs\n");
    return 1;
}
