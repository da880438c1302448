#include "exchange_cases.h"

using kit::Drop;
using kit::ReadHead;
using kit::ReadRequest;
using kit::ReadSome;
using kit::Reply;
using kit::Reset;
using kit::Script;
using kit::Send;
using kit::Stall;
using kit::Tls;
using kit::Trickle;

namespace {

constexpr char kCrack[] = "E2021060610:[ZELWREQ] WinHttpCrackUrl() failed. err=%lu(%s)";
constexpr char kMethod[] = "E2021060611:[ZELWREQ] The method not implemented.";
constexpr char kAddHeaders[] = "E2021060617:[ZELWREQ] WinHttpAddRequestHeaders() failed. err=%lu(%s)";
constexpr char kUser[] = "E2021060618:[ZELWREQ] mbstowcs() for auth_basic user name failed.";
constexpr char kPassword[] = "E2021060619:[ZELWREQ] mbstowcs() for auth_basic user pass failed.";
constexpr char kSend[] = "E2021060621:[ZELWREQ] WinHttpSendRequest() failed. err=%lu(%s)";
constexpr char kReceive[] = "E2021060622:[ZELWREQ] WinHttpReceiveResponse() failed. err=%lu(%s)";
constexpr char kData[] = "E2021060625:[ZELWREQ] WinHttpQueryDataAvailable() failed. err=%lu(%s)";

// Why Windows, or Wine where it is not like Windows, does otherwise.
constexpr char kEscapes[] = "escapes more characters, and takes a byte for a code unit, whose UTF-8 it escapes";
constexpr char kQueryInHost[] = "takes a query right behind the host for a part of its name";
constexpr char kPassesSecretsOn[] =
    "hands all headers of the caller on; where we follow redirects ourselves we are stricter";
constexpr char kEndIsEnd[] = "takes the end of the stream for the end of the body, whatever its announced length";
constexpr char kChannelError[] = "Wine has one number for all that can happen in a handshake";
constexpr char kWineRedirects[] = "Wine resolves locations wrongly, and follows 302 with the old length and no body";
constexpr char kWineInterim[] = "Wine takes an interim reply for the final one";
constexpr char kWineReset[] = "Wine ends with any of several numbers, or none, when a connection is reset";
constexpr char kWineNoLimit[] = "Wine takes heads of any size";
constexpr char kWineChunks[] = "Wine takes most malformed or incomplete chunks for the end of the body";
constexpr char kWineChunkNumber[] = "Wine leaves a number of its own";
constexpr char kWineSocketNumber[] = "Wine leaves the socket's number for a time-out";
constexpr char kWineWaits[] =
    "Wine waits without limit for a head or in a handshake, and counts time from the last byte";
constexpr char kWineAddress[] = "Wine does not look for addresses in certificates";

std::vector<Script> Answer(std::string reply) {
  return {{ReadRequest(), Send(std::move(reply))}};
}
std::vector<Script> Ok(std::string_view body) {
  return Answer(Reply("200 OK", body));
}

ExchangeOutcome Success(std::string body, std::uint32_t status = 200) {
  return {.status = status, .body = std::move(body)};
}
ExchangeOutcome Failure(const char* report, std::uint32_t error = 0, std::uint32_t kind = 0) {
  return {.result = WREQ_EXECUTE_FAILED, .report = report, .error = error, .kind = kind};
}
ExchangeOutcome TooBig() {
  return {.result = WREQ_EXECUTE_BODY_TOO_BIG};
}

ExchangeRequest To(std::string url) {
  return {.url = std::move(url)};
}
ExchangeRequest Secure() {
  return {.url = "https://localhost:{port}/p"};
}

std::string Hop(const char* status, const char* location, const char* more = "") {
  return Reply(status, "gone", std::string("Location: ") + location + "\r\n" + more);
}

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
      {"401 is an answer", Answer(Reply("401 No", "x", "WWW-Authenticate: Basic\r\n")), {}, Success("x", 401)},
      {"largest body that fits", Ok(full), {}, Success(full)},
      {"body one byte too big", Ok(full + "f"), {}, TooBig()},
      {"body far too big", Ok(large), {}, TooBig()},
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
      {"302 makes a get of it",
       {{ReadRequest(), Send(Hop("302 F", "../x y?z#f"))}, {ReadRequest(), Send(Reply("200 OK", "n"))}},
       plain,
       Success("n"),
       {"GET /x%20y?z HTTP", "Authorization: Bearer t"},
       {"Content-", "{}"},
       {kWineRedirects}},
      {"cookie of a redirect",
       {{ReadRequest(), Send(Hop("307 T", "/n", "Set-Cookie: sid=42; Path=/\r\nSet-Cookie: a=b\r\n"))},
        {ReadRequest(), Send(Reply("200 OK", "n"))}},
       To("http://localhost:{port}/p"),
       Success("n"),
       {"POST /n ", "Cookie: ", "sid=42"}},
      {"another origin gets no secrets",
       {{ReadRequest(), Send(Hop("307 T", "/p", "Set-Cookie: sid=42\r\n"))},
        {ReadRequest(), Send(Hop("308 P", "https://localhost:{port}/n"))},
        {Tls(), ReadRequest(), Send(Reply("200 OK", ""))}},
       secret,
       Success(""),
       {"Bearer t", "mine=1", "sid=42", "POST /n ", "\r\n\r\n{}"},
       {"Bearer", "Cookie"},
       {kPassesSecretsOn}},
      {"ten redirects", Redirects(10), plain, Success("end")},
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

std::vector<ExchangeCase> BrokenCases() {
  const auto answer = [](const char* name, std::string reply, const char* report, std::uint32_t error,
                         std::uint32_t kind, OnWindows windows = {}) -> ExchangeCase {
    return {name, Answer(std::move(reply)), {}, Failure(report, error, kind), {}, {}, std::move(windows)};
  };
  const auto slow = [](const char* name, Script script, const char* report,
                       OnWindows windows = {kWineWaits}) -> ExchangeCase {
    return {name, {std::move(script)}, {.timeout_sec = 1}, Failure(report, 12002, 3), {}, {}, std::move(windows)};
  };
  const std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  ExchangeCase never_read = slow("server never reads", {Stall()}, kSend, {kWineSocketNumber, Failure(kSend, 10060, 6)});
  never_read.request.body.assign(64 * 1024 * 1024, 'b');
  return {
      answer("closed without a reply", "", kReceive, 12152, 6),
      answer("garbage", "garbage\r\n\r\n", kReceive, 12152, 6),
      answer("only an interim reply", "HTTP/1.1 100 Continue\r\n\r\n", kReceive, 12152, 6),
      {"reset behind the request", {{ReadRequest(), Reset()}}, {}, Failure(kReceive, 12030, 6), {}, {}, {kWineReset}},
      answer("head too large", head + "X: " + std::string(70000, 'x') + "\r\n\r\n", kReceive, 12182, 6, {kWineNoLimit}),
      answer("body cut off", head + "Content-Length: 10\r\n\r\nabc", kData, 12030, 6, {kEndIsEnd, Success("abc")}),
      answer("cut off in a chunk", chunked + "5\r\nab", kData, 12030, 6, {kWineChunks}),
      answer("cut off between chunks", chunked + "2\r\nab\r\n", kData, 12030, 6, {kWineChunks}),
      answer("bad chunk size", chunked + "zz\r\n", kData, 12152, 6, {kWineChunkNumber, Failure(kData, 122, 6)}),
      answer("huge chunk size", chunked + "fffffffffffffffffffff\r\n", kData, 12183, 6, {kWineChunks}),
      {"reset in the body",
       {{ReadRequest(), Send(head + "Content-Length: 10\r\n\r\nabc"), Reset()}},
       {},
       Failure(kData, 12030, 6),
       {},
       {},
       {kWineReset}},
      answer("redirect without location", head.substr(0, 9) + "302 F\r\n\r\n", kReceive, 12150, 6),
      {"eleven redirects", Redirects(11), {}, Failure(kReceive, 12156, 6)},
      answer("redirect to an unknown scheme", Hop("302 F", "ftp://h/"), kReceive, 12006, 6, {kWineRedirects}),
      answer("redirect to a bad port", Hop("302 F", "http://h:99999/"), kReceive, 12005, 6, {kWineRedirects}),
      answer("redirect to nobody", Hop("302 F", "http://127.0.0.1:1/"), kReceive, 12029, 3),
      slow("silent server", {ReadRequest(), Stall()}, kReceive),
      slow("trickling head", {ReadRequest(), Trickle("HTTP/1.1 200 OK\r\nX: ")}, kReceive),
      slow("endless interim replies", {ReadRequest(), Trickle("HTTP/1.1 100 C\r\n\r\n")}, kReceive),
      slow("silent in the body", {ReadRequest(), Send(head + "Content-Length: 9\r\n\r\nabc"), Stall()}, kData,
           {kWineSocketNumber, Failure(kData, 10060, 6)}),
      slow("trickling body", {ReadRequest(), Send(head + "Content-Length: 999\r\n\r\n"), Trickle("x")}, kData),
      slow("trickling chunks", {ReadRequest(), Send(chunked), Trickle("1\r\nx\r\n")}, kData),
      never_read,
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
  ExchangeRequest silent = Secure();
  silent.timeout_sec = 1;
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
      {"body cut off over tls",
       {{Tls(), ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")}},
       Secure(),
       Failure(kData, 12030, 6),
       {},
       {},
       {kEndIsEnd, Success("abc")}},
      refused("self-signed", kit::Identity::kSelfSigned),
      refused("another host's certificate", kit::Identity::kOtherHost),
      refused("expired", kit::Identity::kExpired),
      {"plain server", {{Send("HTTP/1.1 400 Bad\r\n\r\n")}}, Secure(), Failure(kSend, 12157, 4)},
      {"closed in the handshake",
       {{ReadSome()}},
       Secure(),
       Failure(kSend, 12030, 6),
       {},
       {},
       {kChannelError, Failure(kSend, 12157, 4)}},
      {"reset in the handshake",
       {{ReadSome(), Reset()}},
       Secure(),
       Failure(kSend, 12030, 6),
       {},
       {},
       {kChannelError, Failure(kSend, 12157, 4)}},
      {"silent handshake", {{Stall()}}, silent, Failure(kSend, 12002, 3), {}, {}, {kWineWaits}},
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
