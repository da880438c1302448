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
constexpr char kWineOldTls[] = "Wine speaks TLS 1.0";
constexpr char kWineAddress[] = "Wine does not look for addresses in certificates";

std::vector<Script> Redirects(std::size_t count) {
  std::vector<Script> scripts(count, {ReadRequest(), Send(Hop("307 T", "/p"))});
  scripts.push_back({ReadRequest(), Send(Reply("200 OK", "end"))});
  return scripts;
}

std::string Varied(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 31 >> 7);
  return bytes;
}

}  // namespace

std::vector<ExchangeCase> ReplyCases() {
  const std::string large = Varied(300000);
  const ExchangeRequest post = {.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}}};
  const ExchangeRequest blanks = {.headers = {{"X-A", "a:b:c"}, {"X-B", ""}, {"X-C", "  v"}, {"X-D", " \t"}}};
  const ExchangeRequest tunnel = {
      .url = Secure().url, .headers = post.headers, .proxy = "http=127.0.0.1:1;https=127.0.0.1:{port}"};
  const Script stands = {ReadHead(), Send("HTTP/1.1 200 Stands\r\nX-Proxy: 1\r\n\r\n"), Tls(), ReadRequest(),
                         Send(Reply("200 OK", "ok"))};
  const std::string chunks = "3;x=y\r\nabc\r\n0A\r\n0123456789\r\n0\r\nT: 1\r\n\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: x\r\n\r\n";
  const std::string cookies = Hop("307 T", "/n", "Set-Cookie: sid=42; Path=/\r\nSet-Cookie: a=b\r\n");
  const std::string unchanged = "/a//b/../c?x=%zz&y=";
  return {
      {"plain post",
       Ok("{\"a\":1}"),
       post,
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
      {"colon, blanks and empty values", Ok(""), blanks, Success(""), {"X-A: a:b:c\r\n", "X-B:", "\r\nX-C: v\r\nX-D:"}},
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
      {"user name alone", Ok(""), {.user = "u"}, Success(""), {}, {"Authorization"}},
      {"the user's proxy",
       Ok("p"),
       {.url = "http://name.invalid/p", .proxy = "127.0.0.1:{port}"},
       Success("p"),
       {"POST http://name.invalid:80/p HTTP/1.1\r\n"}},
      {"a port as the proxy", Ok("p"), {.url = "http://name.invalid/p", .proxy = ":{port}"}, Success("p")},
      NotOnWindows(kWineProxies,
                   {"a tunnel", {stands}, tunnel, Success("ok"), {"CONNECT localhost:", "POST /p ", "Bearer t"}}),
      {"target unchanged",
       Ok(""),
       To("http://127.0.0.1:{port}" + unchanged + "\"<>{}|\\^`'+"),
       Success(""),
       {"POST " + unchanged + "\"<>{}|\\^`'+ HTTP"},
       {},
       {kEscapes, {}, {"POST " + unchanged + "%22%3C%3E%7B%7D%7C%5C%5E%60'+ HTTP"}}},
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
      {"user information",
       Ok(""),
       To("http://u:hush@127.0.0.1:{port}/"),
       Success(""),
       {"POST / "},
       {"hush", "Authoriz"}},
      {"error status with body", Answer(Reply("500 Broken", "{\"e\":1}")), {}, Success("{\"e\":1}", 500)},
      {"large body into a large buffer", Ok(large), {.buffer_size = 400000}, Success(large)},
      {"no buffer", Ok("abc"), {.buffer_size = {}}, Success("")},
      {"buffer of no bytes", Ok("abc"), {.buffer_size = 0}, Success("")},
      {"chunked",
       Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks),
       {},
       Success("abc0123456789")},
      {"until close", Answer("HTTP/1.0 200 OK\r\n\r\nabc"), {}, Success("abc")},
      {"bare line ends", Answer("HTTP/1.1 200 OK\nContent-Length: 1\n\nz"), {}, Success("z")},
      NotOnWindows(kWineReplies, {"interim replies", Answer(interim + Reply("201 Made", "m")), {}, Success("m", 201)}),
      {"early reply",
       {{ReadHead(), Send(Reply("413 Too Large", "no")), Stall()}},
       {.body = std::string(3000000, 'b')},
       Success("no", 413),
       {},
       {"Expect:"}},
      {"cookie of a redirect",
       {{ReadRequest(), Send(cookies)}, {ReadRequest(), Send(Reply("200 OK", "n"))}},
       To("http://localhost:{port}/p"),
       Success("n"),
       {"POST /n ", "Cookie: ", "sid=42"}},
      {"ten redirects", Redirects(10), post, Success("end")},
      {"eleven redirects", Redirects(11), {}, Failure(kReceive, 12156, 6)},
      {"redirect to nobody", Answer(Hop("302 F", "http://127.0.0.1:1/")), {}, Failure(kReceive, 12029, 3)},
  };
}

std::vector<ExchangeCase> RefusedCases() {
  const std::string long_name(512, 'n'), fitting(511, 'n');
  return {
      {"unknown scheme", {}, To("ftp://h/"), Failure(kCrack, 12006, 6)},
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
      {"empty host", {}, To("http:///a"), Failure(kSend, 12029, 3)},
      {"nobody listens", {}, To("http://127.0.0.1:1/"), Failure(kSend, 12029, 3)},
      {"proxy's port of letters", {}, {.proxy = "127.0.0.1:abc"}, Failure(kSend, 12029, 3)},
      {"proxy's port out of range", {}, {.proxy = "127.0.0.1:99999"}, Failure(kSend, 12029, 3)},
  };
}

std::vector<ExchangeCase> SecureCases() {
  const std::string large = Varied(300000), until_close = "HTTP/1.1 200 OK\r\n\r\nabc";
  std::vector<ExchangeCase> cases = {
      {"large body",
       {{Tls(), ReadRequest(), Send(Reply("200 OK", large))}},
       {.url = Secure().url, .buffer_size = 400000},
       Success(large),
       {"POST /p ", "{}"}},
      NotOnWindows(kWineAddress, {"certificate for an address",
                                  {{Tls(), ReadRequest(), Send(Reply("200 OK", "a"))}},
                                  To("https://127.0.0.1:{port}/p"),
                                  Success("a")}),
      {"body until close", {{Tls(), ReadRequest(), Send(until_close)}}, Secure(), Success("abc")},
      {"no farewell", {{Tls(), ReadRequest(), Send(until_close), Drop()}}, Secure(), Success("abc")},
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
  const OnWindows one_number = {kChannelError, Failure(kSend, 12157, 4)};
  const struct {
    const char* name;
    Identity identity;
    ExchangeOutcome expected;
    OnWindows windows;
  } kRefused[] = {
      {"self-signed", Identity::kSelfSigned, Failure(kSend, 12175, 4), one_number},
      {"another host's certificate", Identity::kOtherHost, Failure(kSend, 12175, 4), one_number},
      {"expired", Identity::kExpired, Failure(kSend, 12175, 4), one_number},
      {"not yet valid", Identity::kNotYet, Failure(kSend, 12175, 4), one_number},
      {"unknown authority", Identity::kStranger, Failure(kSend, 12175, 4), one_number},
      {"tls 1.0 only", Identity::kOldTls, Failure(kSend, 12157, 4), {kWineOldTls}},
      {"client certificate wanted", Identity::kAsksBack, Failure(kReceive, 12044, 4), one_number},
  };
  for (const auto& [name, identity, expected, windows] : kRefused)
    cases.push_back({name, {{Tls(identity), ReadRequest()}}, Secure(), expected, {}, {"POST"}, windows});
  return cases;
}
