#include "exchange_cases.h"

using namespace kit;

namespace {

constexpr char kCrack[] = "E2021060610:[ZELWREQ] WinHttpCrackUrl() failed. err=%lu(%s)";
constexpr char kMethod[] = "E2021060611:[ZELWREQ] The method not implemented.";
constexpr char kUser[] = "E2021060618:[ZELWREQ] mbstowcs() for auth_basic user name failed.";
constexpr char kPassword[] = "E2021060619:[ZELWREQ] mbstowcs() for auth_basic user pass failed.";

// Why Windows, or Wine where it is not like Windows, does otherwise.
constexpr char kEscapes[] = "escapes more characters, and takes a byte for a code unit, whose UTF-8 it escapes";
constexpr char kQueryInHost[] = "takes a query right behind the host for a part of its name";
constexpr char kWineInterim[] = "Wine takes an interim reply for the final one";
constexpr char kWineOldTls[] = "Wine speaks TLS 1.0";
constexpr char kWineAddress[] = "Wine does not look for addresses in certificates";

std::vector<Script> Redirects(std::size_t count) {
  std::vector<Script> scripts(count, {ReadRequest(), Send(Hop("307 T", "/p"))});
  scripts.push_back({ReadRequest(), Send(Reply("200 OK", "end"))});
  return scripts;
}

}  // namespace

std::vector<ExchangeCase> ReplyCases() {
  const std::string large(100000, 'x');
  const std::string full(1231, 'f');
  ExchangeRequest plain = {.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}}};
  ExchangeRequest secret = plain;
  secret.url = "http://localhost:{port}/p";
  secret.headers.push_back({"Cookie", "mine=1"});
  return {
      {"plain post",
       Ok("{\"a\":1}"),
       plain,
       Success("{\"a\":1}"),
       {"POST /p HTTP/1.1\r\n", "Content-Type: application/json\r\nAuthorization: Bearer t\r\n", "\r\n\r\n{}"},
       {"Accept:", "Expect:", "Transfer-Encoding", "Cookie", "Accept-Encoding"}},
      {"own user agent", Ok(""), {}, Success(""), {"User-Agent: ZEL Wreq/0.31\r\n"}},
      {"last user agent of two",
       Ok(""),
       {.headers = {{"user-agent", "A"}, {"User-Agent", "B"}}},
       Success(""),
       {"user-agent: A\r\n", "User-Agent: B\r\n"},
       {"ZEL Wreq"}},
      {"colon, blanks and empty values",
       Ok(""),
       {.headers = {{"X-A", "a:b:c"}, {"X-B", ""}, {"X-C", "  v"}}},
       Success(""),
       {"X-A: a:b:c\r\n", "X-B:", "\r\nX-C: v\r\n"}},
      {"get without body", Ok("g"), {.method = "GET", .body = ""}, Success("g"), {"GET /p "}, {"Content-Length"}},
      {"delete with body", Ok("d"), {.method = "DELETE"}, Success("d"), {"DELETE /p ", "Content-Length: 2", "{}"}},
      {"empty post", Ok("e"), {.body = ""}, Success("e"), {"POST /p ", "Content-Length: 0"}},
      {"head",
       {{ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"), Stall()}},
       {.method = "HEAD", .body = ""},
       Success(""),
       {"HEAD /p "}},
      {"basic credentials replace the header",
       Ok(""),
       {.headers = {{"Authorization", "Bearer t"}}, .user = "u", .password = "p:q"},
       Success(""),
       {"Authorization: Basic dTpwOnE="},
       {"Bearer"}},
      {"the user's proxy",
       Ok("p"),
       {.url = "http://name.invalid/p", .orders = {.proxy = "127.0.0.1:{port}"}},
       Success("p"),
       {"POST http://name.invalid:80/p HTTP/1.1\r\n"}},
      {"user name alone", Ok(""), {.user = "u"}, Success(""), {}, {"Authorization"}},
      {"target unchanged",
       Ok(""),
       To("http://127.0.0.1:{port}/a//b/../c?x=%zz&y=\"<>{}|\\^`'+"),
       Success(""),
       {"POST /a//b/../c?x=%zz&y=\"<>{}|\\^`'+ HTTP"},
       {},
       {kEscapes, {}, {"POST /a//b/../c?x=%zz&y=%22%3C%3E%7B%7D%7C%5C%5E%60'+ HTTP"}}},
      {"target escaped",
       Ok(""),
       To("http://127.0.0.1:{port}/a b\x01\xC3\xA9?q=\r\n#f\x7F"),
       Success(""),
       {"POST /a%20b%01%C3%A9?q=%0D%0A%23f%7F HTTP"},
       {},
       {kEscapes, {}, {"POST /a%20b%01%C3%83%C2%A9?q=%0D%0A%23f%7F HTTP"}}},
      {"query right behind the host",
       Ok(""),
       To("http://127.0.0.1:{port}?a=b@c"),
       Success(""),
       {"POST /?a=b@c HTTP"},
       {},
       {kQueryInHost, Failure(kSend, 12007, 2)}},
      {"user information stays here",
       Ok(""),
       To("http://u:secret@127.0.0.1:{port}/"),
       Success(""),
       {"POST / "},
       {"secret", "Authorization"}},
      {"error status with body", Answer(Reply("500 Broken", "{\"e\":1}")), {}, Success("{\"e\":1}", 500)},
      {"large body into a large buffer", Ok(large), {.buffer_size = 200000}, Success(large)},
      {"no buffer", Ok("abc"), {.buffer_size = {}}, Success("")},
      {"buffer of no bytes", Ok("abc"), {.buffer_size = 0}, Success("")},
      {"chunked",
       Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0A\r\n0123456789\r\n0\r\nT: "
              "1\r\n\r\n"),
       {},
       Success("abc0123456789")},
      {"until close", Answer("HTTP/1.0 200 OK\r\n\r\nabc"), {}, Success("abc")},
      {"bare line ends", Answer("HTTP/1.1 200 OK\nContent-Length: 1\n\nz"), {}, Success("z")},
      {"interim replies",
       Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: x\r\n\r\n" + Reply("201 Made", "m")),
       {},
       Success("m", 201),
       {},
       {},
       {kWineInterim}},
      {"early reply",
       {{ReadHead(), Send(Reply("413 Too Large", "no")), Stall()}},
       {.body = std::string(3000000, 'b')},
       Success("no", 413)},
      {"307 repeats the post",
       {{ReadRequest(), Send(Hop("307 T", "/n"))}, {ReadRequest(), Send(Reply("200 OK", "n"))}},
       plain,
       Success("n"),
       {"POST /p ", "POST /n ", "Authorization: Bearer t", "\r\n\r\n{}"}},
      {"cookie of a redirect",
       {{ReadRequest(), Send(Hop("307 T", "/n", "Set-Cookie: sid=42; Path=/\r\nSet-Cookie: a=b\r\n"))},
        {ReadRequest(), Send(Reply("200 OK", "n"))}},
       To("http://localhost:{port}/p"),
       Success("n"),
       {"POST /n ", "Cookie: ", "sid=42"}},
      {"ten redirects", Redirects(10), plain, Success("end")},
      {"eleven redirects", Redirects(11), {}, Failure(kReceive, 12156, 6)},
      {"redirect to nobody", Answer(Hop("302 F", "http://127.0.0.1:1/")), {}, Failure(kReceive, 12029, 3)},
  };
}

std::vector<ExchangeCase> RefusedCases() {
  const std::string long_name(512, 'n');
  const std::string fitting(511, 'n');
  return {
      {"unknown scheme", {}, To("ftp://h/"), Failure(kCrack, 12006, 6)},
      {"no scheme", {}, To("h/a"), Failure(kCrack, 12006, 6)},
      {"no host", {}, To("http://"), Failure(kCrack, 12005, 6)},
      {"port out of range", {}, To("http://h:65536/"), Failure(kCrack, 12005, 6)},
      {"host too long", {}, To("http://" + std::string(256, 'h') + "/"), Failure(kCrack, 122, 6)},
      {"url before method", {}, {.url = "h", .method = "PATCH"}, Failure(kCrack, 12006, 6)},
      {"method in lower case", {}, {.method = "get"}, Failure(kMethod)},
      {"method not in the table", {}, {.method = "PATCH"}, Failure(kMethod)},
      {"line break in a value", {}, {.headers = {{"X-A", "1\r\nX-B:2"}}}, Failure(kAddHeaders, 87, 6)},
      {"line feed in a key", {}, {.headers = {{"X-A\nX", "1"}}}, Failure(kAddHeaders, 87, 6)},
      {"empty key", {}, {.headers = {{"", "1"}}}, Failure(kAddHeaders, 12153, 6)},
      {"blank in a key", {}, {.headers = {{"X A", "1"}}}, Failure(kAddHeaders, 12153, 6)},
      {"user name too long", {}, {.user = long_name, .password = "p"}, Failure(kUser)},
      {"password too long", {}, {.user = "u", .password = long_name}, Failure(kPassword)},
      {"longest credentials", Ok(""), {.user = fitting, .password = fitting}, Success(""), {"Authorization: Basic "}},
      {"host of forbidden bytes", {}, To("http://h\xC3\xA9 x/"), Failure(kSend, 12007, 2)},
      {"nobody listens", {}, To("http://127.0.0.1:1/"), Failure(kSend, 12029, 3)},
  };
}

std::vector<ExchangeCase> SecureCases() {
  const auto refused = [](const char* name, kit::Identity identity) -> ExchangeCase {
    return {name,     {{Tls(identity), ReadRequest()}},         Secure(), Failure(kSend, 12175, 4), {},
            {"POST"}, {kChannelError, Failure(kSend, 12157, 4)}};
  };
  ExchangeRequest large = Secure();
  large.buffer_size = 200000;
  const std::string body(100000, 's');
  return {
      {"post over tls",
       {{Tls(), ReadRequest(), Send(Reply("200 OK", "tls"))}},
       Secure(),
       Success("tls"),
       {"POST /p ", "{}"}},
      {"certificate for an address",
       {{Tls(), ReadRequest(), Send(Reply("200 OK", "a"))}},
       To("https://127.0.0.1:{port}/p"),
       Success("a"),
       {},
       {},
       {kWineAddress}},
      {"large body over tls", {{Tls(), ReadRequest(), Send(Reply("200 OK", body))}}, large, Success(body)},
      {"body until close over tls",
       {{Tls(), ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nabc")}},
       Secure(),
       Success("abc")},
      {"body until close without a farewell",
       {{Tls(), ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nabc"), Drop()}},
       Secure(),
       Success("abc")},
      refused("self-signed", kit::Identity::kSelfSigned),
      refused("another host's certificate", kit::Identity::kOtherHost),
      refused("expired", kit::Identity::kExpired),
      refused("not yet valid", kit::Identity::kNotYet),
      refused("unknown authority", kit::Identity::kStranger),
      {"tls 1.0 only",
       {{Tls(kit::Identity::kOldTls)}},
       Secure(),
       Failure(kSend, 12157, 4),
       {},
       {"POST"},
       {kWineOldTls}},
      {"client certificate wanted",
       {{Tls(kit::Identity::kAsksBack), ReadRequest()}},
       Secure(),
       Failure(kReceive, 12044, 4),
       {},
       {"POST"},
       {kChannelError, Failure(kSend, 12157, 4)}},
      {"redirect to plain http",
       {{Tls(), ReadRequest(), Send(Hop("307 T", "http://127.0.0.1:{port}/"))}},
       Secure(),
       Failure(kReceive, 12156, 6)},
      {"redirect to tls",
       {{ReadRequest(), Send(Hop("307 T", "https://localhost:{port}/s"))},
        {Tls(), ReadRequest(), Send(Reply("200 OK", "s"))}},
       {},
       Success("s"),
       {"POST /p ", "POST /s "}},
  };
}

std::vector<ExchangeCase> FailedCallCases() {
  const auto failure = [](const char* call, const char* report, int count = 1) -> ExchangeCase {
    return {call,
            Ok("ok"),
            {.headers = {{"X-A", "1"}, {"User-Agent", "A"}},
             .user = "u",
             .password = "p",
             .orders = {.failing_call = call, .failing_count = count, .error = 12175}},
            Failure(report, 12175, 4)};
  };
  ExchangeCase no_named_proxy =
      failure("Open", "E2021060614:[ZELWREQ] WinHttpOpen() with named proxy failed. err=%lu(%s)");
  no_named_proxy.request.orders.proxy = "127.0.0.1:{port}";
  ExchangeCase no_timeouts = failure("SetTimeouts", "W2021060603:[ZELWREQ] WinHttpSetTimeouts() failed. err=%lu(%s)");
  no_timeouts.expected.result = WREQ_EXECUTE_OK;
  no_timeouts.expected.body = "ok";
  ExchangeCase no_proxies = failure("GetIEProxyConfigForCurrentUser", "");
  no_proxies.expected = Success("ok");
  return {
      failure("CrackUrl", kCrack),
      failure("CheckPlatform", "E2021060612:[ZELWREQ] WinHttpCheckPlatform() failed. err=%lu(%s)"),
      no_proxies,
      failure("Open", "E2021060613:[ZELWREQ] WinHttpOpen() with default proxy failed. err=%lu(%s)"),
      no_named_proxy,
      no_timeouts,
      failure("Connect", "E2021060615:[ZELWREQ] WinHttpConnect() failed. err=%lu(%s)"),
      failure("OpenRequest", "E2021060616:[ZELWREQ] WinHttpOpenRequest() failed. err=%lu(%s)"),
      failure("AddRequestHeaders", kAddHeaders, 2),
      failure("SetCredentials", "E2021060620:[ZELWREQ] WinHttpSetCredentials() failed. err=%lu(%s)"),
      failure("SendRequest", kSend),
      failure("ReceiveResponse", kReceive),
      failure("QueryHeaders", "E2021060623:[ZELWREQ] WinHttpQueryHeaders() failed. err=%lu(%s)"),
      failure("QueryHeaders", "E2021060624:[ZELWREQ] WinHttpQueryHeaders() failed. err=%lu(%s)", 2),
      failure("QueryDataAvailable", kData),
      failure("QueryDataAvailable", kData, 2),
      failure("ReadData", "E2021060626:[ZELWREQ] WinHttpReadData() failed. err=%lu(%s)"),
  };
}
