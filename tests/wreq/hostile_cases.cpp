// What hostile and broken servers do, made by generators over stages, framings, codes and places.
#include "exchange_cases.h"

using namespace kit;

namespace {

constexpr char kHead[] = "HTTP/1.1 200 OK\r\n";
constexpr char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr char kTunnelStands[] = "HTTP/1.1 200 Stands\r\n\r\n";

// A way to a server, and what that does in front of the first request.
struct Way {
  const char* name;
  std::string url;
  Script opening = {};
  std::string proxy = {};
};
const Way kPlain = {"", "http://127.0.0.1:{port}/p"};
const Way kOverTls = {" over tls", "https://localhost:{port}/p", {Tls()}};
const Way kByTunnel = {
    " through a tunnel", "https://localhost:{port}/p", {ReadHead(), Send(kTunnelStands), Tls()}, "127.0.0.1:{port}"};
// As far as to what the client waits for: the answer to CONNECT, and the server's hello.
const Way kToTunnel = {" through a tunnel", kByTunnel.url, {ReadHead()}, kByTunnel.proxy};
const Way kToTls = {" in the handshake", kOverTls.url, {ReadSome()}};
const Way kToTlsByTunnel = {
    " in the tunnel's handshake", kByTunnel.url, {ReadHead(), Send(kTunnelStands), ReadSome()}, kByTunnel.proxy};

Script Joined(const Script& first, const Script& second) {
  Script script = first;
  script.insert(script.end(), second.begin(), second.end());
  return script;
}

ExchangeCase By(const Way& way, const std::string& name, const Script& rest, ExchangeOutcome expected,
                OnWindows windows = {}) {
  if (!way.proxy.empty()) windows = {kWineProxies};
  ExchangeRequest request = {.url = way.url, .proxy = way.proxy};
  return {name + way.name, {Joined(way.opening, rest)}, request, std::move(expected), {}, {}, std::move(windows)};
}

// A part of what a server sends, by the name of its stage; or all of it up to a cut.
struct Piece {
  std::string name, text;
};

// In front of each piece, and in the middle of those that are more than a line end.
std::vector<Piece> Cuts(const std::vector<Piece>& pieces) {
  std::vector<Piece> cuts;
  std::string text;
  for (const Piece& piece : pieces) {
    cuts.push_back({"before the " + piece.name, text});
    const std::size_t half = piece.text.size() / 2;
    if (half > 1) cuts.push_back({"in the " + piece.name, text + piece.text.substr(0, half)});
    text += piece.text;
  }
  return cuts;
}

const struct {
  const char* name;
  Script steps;
  bool reset;
} kEndings[] = {{"closed ", {}, false}, {"dropped ", {Drop()}, false}, {"reset ", {Reset()}, true}};

void AddCutReplies(std::vector<ExchangeCase>* cases, const std::vector<Piece>& pieces) {
  for (const Way& way : {kPlain, kOverTls, kByTunnel}) {
    for (const Piece& cut : Cuts(pieces)) {
      const std::size_t head = cut.text.find("\r\n\r\n");
      for (const auto& ending : kEndings) {
        const Script rest = Joined({ReadRequest(), Send(cut.text)}, ending.steps);
        ExchangeOutcome expected = Failure(kReceive, ending.reset ? 12030 : 12152, 6);
        OnWindows windows = {cut.text.empty() && !ending.reset ? nullptr : kWineReplies};
        if (head != std::string::npos) expected = Failure(kData, 12030, 6);
        if (head != std::string::npos && pieces.back().name == "body" && !ending.reset)
          windows = {kEndIsEnd, Success(cut.text.substr(head + 4))};
        cases->push_back(By(way, ending.name + cut.name, rest, expected, windows));
      }
    }
  }
}

// Before there is a connection to send a request on.
void AddCutOpenings(std::vector<ExchangeCase>* cases) {
  const std::vector<Piece> tunnel = {
      {"status line", "HTTP/1.1 200 Stands\r\n"}, {"header", "X-Proxy: 1\r\n"}, {"end of the head", "\r\n"}};
  // As much of a server's hello as makes a client wait for the rest.
  const std::vector<Piece> hello = {{"record", std::string("\x16\x03\x03\0\x4A", 5)},
                                    {"hello", std::string("\x02\0\0\x46\x03\x03", 6) + std::string(30, 'r')}};
  const OnWindows windows = {kChannelError, Failure(kSend, 12157, 4)};
  for (const auto& [way, pieces] : {std::pair(&kToTunnel, &tunnel), {&kToTls, &hello}, {&kToTlsByTunnel, &hello}}) {
    for (const Piece& cut : Cuts(*pieces)) {
      for (const auto& ending : kEndings) {
        const Script rest = Joined({Send(cut.text)}, ending.steps);
        cases->push_back(By(*way, ending.name + cut.name, rest, Failure(kSend, 12030, 6), windows));
      }
    }
  }
}

// As often as makes a block of some 16 KB.
std::string Block(const std::string& text) {
  std::string block;
  while (block.size() < 16 * 1024)
    block += text;
  return block;
}

std::string ChunkOf(const std::string& data) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string size;
  for (std::size_t rest = data.size(); rest > 0; rest /= 16)
    size.insert(size.begin(), kDigits[rest % 16]);
  return size + "\r\n" + data + "\r\n";
}

}  // namespace

std::vector<ExchangeCase> CutOffCases() {
  std::vector<ExchangeCase> cases;
  AddCutReplies(&cases, {{"status line", kHead},
                         {"length", "Content-Length: 10\r\n"},
                         {"end of the head", "\r\n"},
                         {"body", "0123456789"}});
  AddCutReplies(&cases, {{"chunk size", std::string(kChunkedHead) + "5;x=y\r\n"},
                         {"chunk", "hello"},
                         {"end of the chunk", "\r\n"},
                         {"last chunk size", "0\r\n"},
                         {"trailer", "T: 1\r\n"},
                         {"end of the trailer", "\r\n"}});
  AddCutOpenings(&cases);
  return cases;
}

std::vector<ExchangeCase> BodySizeCases() {
  std::vector<ExchangeCase> cases;
  const std::string block = Block("x"), close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  for (const Way& way : {kPlain, kOverTls}) {
    for (const std::size_t size : {std::size_t{1231}, std::size_t{1232}, std::size_t{100000}}) {
      const std::string body(size, 'b');
      const std::string name = std::to_string(size) + " bytes ";
      const ExchangeOutcome expected = size < 1232 ? Success(body) : TooBig();
      cases.push_back(By(way, name + "by length", {ReadRequest(), Send(Reply("200 OK", body))}, expected));
      cases.push_back(By(way, name + "until close", {ReadRequest(), Send(close + body)}, expected));
      const std::string chunks = ChunkOf(body.substr(0, 600)) + ChunkOf(body.substr(600)) + "0\r\n\r\n";
      cases.push_back(By(way, name + "in chunks", {ReadRequest(), Send(kChunkedHead + chunks)}, expected));
    }
    const std::string huge = std::string(kHead) + "Content-Length: 9223372036854775807\r\n\r\n";
    cases.push_back(By(way, "endless by length", {ReadRequest(), Send(huge), Flood(block)}, TooBig()));
    cases.push_back(By(way, "endless until close", {ReadRequest(), Send(close), Flood(block)}, TooBig()));
    cases.push_back(By(way, "endless in chunks", {ReadRequest(), Send(kChunkedHead), Flood(ChunkOf(block))}, TooBig()));
    ExchangeCase after = By(way, "endless behind a redirect",
                            {ReadRequest(), Send("HTTP/1.1 307 T\r\nLocation: /n\r\n\r\n"), Flood(block)},
                            Success("end"), {kWineRedirects});
    after.server.push_back(Joined(way.opening, {ReadRequest(), Send(Reply("200 OK", "end"))}));
    cases.push_back(std::move(after));
  }
  return cases;
}

namespace {

// What has no end, and what comes instead of a tunnel, of TLS, and of a reply over TLS.
void AddWrongBytes(std::vector<ExchangeCase>* cases) {
  const std::string no_http = Reply("200 OK", "x"), oversized = "\x03\x03\xFF\xFF" + std::string(65535, 'x');
  const ExchangeOutcome too_large = Failure(kReceive, 12182, 6), invalid = Failure(kReceive, 12152, 6);
  const ExchangeOutcome broken = Failure(kReceive, 12030, 6);
  const ExchangeOutcome no_tunnel = Failure(kSend, 12029, 3), no_tls = Failure(kSend, 12157, 4);
  const struct {
    const char* name;
    const Way& way;
    Script rest;
    ExchangeOutcome expected;
    const char* wine = kWineReplies;
  } kRows[] = {
      {"flood of interim replies", kPlain, {ReadRequest(), Flood(Block("HTTP/1.1 100 C\r\n\r\n"))}, too_large},
      {"flood of headers", kPlain, {ReadRequest(), Send(kHead), Flood(Block("X: y\r\n"))}, too_large},
      {"flood in a header", kPlain, {ReadRequest(), Send(kHead), Send("Y: "), Flood(Block("x"))}, too_large},
      {"flood of nothing known", kPlain, {ReadRequest(), Flood(Block("garbage"))}, invalid},
      {"refused", kToTunnel, {Send(Reply("407 Who", "x"))}, no_tunnel, nullptr},
      {"broken", kToTunnel, {Send(Reply("502 Bad", "x"))}, no_tunnel, nullptr},
      {"elsewhere", kToTunnel, {Send(Hop("302 F", "http://127.0.0.1:{port}/"))}, no_tunnel, nullptr},
      {"plain reply", kToTls, {Send(no_http)}, no_tls, nullptr},
      {"plain reply", kToTlsByTunnel, {Send(no_http)}, no_tls, nullptr},
      {"garbage", kToTls, {Send("garbage garbage")}, no_tls, nullptr},
      {"alert", kToTls, {Send(std::string("\x15\x03\x03\0\2\2\x28", 7))}, no_tls, nullptr},
      {"oversized record", kToTls, {Send("\x16" + oversized)}, no_tls, nullptr},
      {"oversized record", kOverTls, {ReadRequest(), SendPlain("\x17" + oversized)}, broken},
      {"plain reply", kOverTls, {ReadRequest(), SendPlain(no_http)}, broken},
      {"tls instead of plain", kPlain, {Tls()}, invalid},
  };
  for (const auto& [name, way, rest, expected, wine] : kRows) {
    ExchangeCase& c = cases->emplace_back(By(way, name, rest, expected, {wine}));
    c.request.headers = {{"Authorization", "Bearer hush"}};
    if (expected.report == kSend) c.not_sent = {"hush", "Authorization"};
  }
}

}  // namespace

std::vector<ExchangeCase> MalformedCases() {
  const std::string head = kHead, chunked = kChunkedHead, sized = head + "Content-Length: ", one = sized + "1\r\n\r\nx";
  const ExchangeOutcome invalid = Failure(kReceive, 12152, 6), bad_body = Failure(kData, 12152, 6);
  const std::string realm = "Authenticate: Basic realm=\"r\"\r\n", gzip = "\x1F\x8B\x08";
  const struct {
    const char* name;
    std::string reply;
    ExchangeOutcome expected;
    const char* wine = nullptr;
  } kReplies[] = {
      {"http 0.9", "<html>hello</html>", invalid},
      {"http 3", "HTTP/3 200 OK\r\n\r\n", invalid, kWineReplies},
      {"status 99", Reply("99 Low", "x"), invalid, kWineReplies},
      {"status 999", Reply("999 High", "x"), Success("x", 999)},
      {"status 1000", Reply("1000 Long", "x"), invalid, kWineReplies},
      {"status of letters", Reply("abc OK", "x"), invalid, kWineReplies},
      {"no reason", Reply("200", "x"), Success("x"), kWineReplies},
      {"two blanks", Reply(" 200 OK", "x"), Success("x"), kWineReplies},
      {"blank line first", "\r\n" + Reply("200 OK", "x"), invalid, kWineReplies},
      {"header without colon", head + "Lonely\r\n" + one.substr(head.size()), invalid, kWineReplies},
      {"header folded", head + "X: 1\r\n 2\r\n" + one.substr(head.size()), Success("x"), kWineReplies},
      {"folded before any header", head + " X: 1\r\n\r\n", invalid, kWineReplies},
      {"header begins with CR", head + "\rX: 1\r\n\r\n" + std::string(100000, 'x'), invalid, kWineReplies},
      {"nul in a header", head + "X: a" + std::string(1, '\0') + "b\r\n\r\n", invalid, kWineReplies},
      {"a huge header", head + "X: " + std::string(70000, 'x') + "\r\n\r\n", Failure(kReceive, 12182, 6), kWineReplies},
      {"length negative", sized + "-5\r\n\r\nhello", invalid, kWineReplies},
      {"length of letters", sized + "five\r\n\r\nhello", invalid, kWineReplies},
      {"length overflows", sized + "99999999999999999999\r\n\r\nhello", Success("hello"), kWineReplies},
      {"two lengths", sized + "5\r\nContent-Length: 3\r\n\r\nhello", Success("hel"), kWineReplies},
      {"length too short", sized + "3\r\n\r\nhello", Success("hel"), kWineReplies},
      {"length and chunks", sized + "3\r\n" + chunked.substr(head.size()) + "5\r\nhello\r\n0\r\n\r\n",
       Success("hello")},
      {"204 with a body", "HTTP/1.1 204 No\r\nContent-Length: 5\r\n\r\nhello", Success("", 204)},
      {"gzip that nobody asked for", Reply("200 OK", gzip, "Content-Encoding: gzip\r\n"), Success(gzip)},
      {"unknown transfer encoding", head + "Transfer-Encoding: zzz\r\n\r\nhello", bad_body, kWineReplies},
      {"chunk size of letters", chunked + "zz\r\nhello\r\n", bad_body, kWineReplies},
      {"chunk size in C's way", chunked + "0x2\r\nhi\r\n0\r\n\r\n", bad_body, kWineReplies},
      {"trailer without colon", chunked + "0\r\nLonely\r\n\r\n", bad_body, kWineReplies},
      {"chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", bad_body, kWineReplies},
      {"chunk size overflows", chunked + "fffffffffffffffff\r\n", Failure(kData, 12183, 6), kWineReplies},
      {"401, credentials at hand", Reply("401 No", "x", "WWW-" + realm), Success("x", 401)},
      {"407, credentials at hand", Reply("407 No", "x", "Proxy-" + realm), Success("x", 407)},
  };
  std::vector<ExchangeCase> cases;
  for (const auto& [name, reply, expected, wine] : kReplies) {
    cases.push_back(By(kPlain, name, {ReadRequest(), Send(reply)}, expected, {wine}));
    // A challenge is answered by nobody, whatever is known.
    if (std::string_view(name).starts_with("40")) cases.back().request.user = cases.back().request.password = "u";
  }
  AddWrongBytes(&cases);
  return cases;
}

std::vector<ExchangeCase> RedirectCases() {
  std::vector<ExchangeCase> cases;
  for (int status = 300; status <= 308; ++status) {
    for (const std::string method : {"GET", "HEAD", "POST", "PUT"}) {
      const bool followed = status < 304 || status > 306;
      const bool as_get = followed && ((method == "POST" && status <= 302) || (method != "HEAD" && status == 303));
      const bool has_body = method == "POST" || method == "PUT";
      ExchangeCase& c = cases.emplace_back();
      c.name = std::to_string(status) + " by " + method;
      c.server = {{ReadRequest(), Send(Hop(std::to_string(status) + " R", "/n"))}, Ok("n")[0]};
      c.request = {.method = method, .headers = {{"Content-Type", "a/b"}, {"Authorization", "Bearer t"}}};
      if (!has_body) c.request.body.clear();
      c.expected = followed ? Success("n") : Success("gone", static_cast<std::uint32_t>(status));
      if (method == "HEAD" || status == 304) c.expected.body.clear();
      c.sent = {method + " /p HTTP"};
      if (followed) c.sent.insert(c.sent.end(), {(as_get ? "GET" : method) + " /n HTTP", "Bearer t"});
      if (followed && !as_get && has_body) c.sent.push_back("\r\n\r\n{}");
      c.not_sent = as_get ? std::vector<std::string>{"Content-", "{}"} : std::vector<std::string>{};
      if (!followed) c.not_sent = {" /n "};
      if (status != 307) c.windows = {kWineRedirects};
      if (status == 307) c.windows.sent = c.sent;
    }
  }

  const struct {
    std::string location;
    std::string target;       // of the second request
    std::uint32_t error = 0;  // instead
  } kLocations[] = {
      {"n", "/d/n"},
      {"../n", "/n"},
      {"?x", "/d/p?x"},
      {"#f", "/d/p?q"},
      {"/n#f", "/n"},
      {" \t/n \t", "/n"},
      {"/a b\t\x01\xC3\xA9", "/a%20b%09%01%C3%A9"},
      {"/a%0D%0AX-Evil:1", "/a%0D%0AX-Evil:1"},
      {"/a\rX-Evil: 1", "/a"},
      {"/a\nX-Evil: 1", "/a"},
      {"/a\r\nLocation: /b", "/a"},
      {"//127.0.0.1:{port}/n", "/n"},
      {"http://127.0.0.1:{port}?x", "/?x"},
      {"http://user:secret@127.0.0.1:{port}/n", "/n"},
      {"", "", 12150},
      {"http://", "", 12005},
      {"http://127.0.0.1:{port}x/n", "", 12005},
      {"http://127.0.0.1:65536/n", "", 12005},
      {"javascript:alert(1)", "", 12006},
      {std::string("/a\0b", 4), "", 12152},
  };
  for (const auto& [location, target, error] : kLocations) {
    ExchangeCase& c = cases.emplace_back();
    c.name = "location \"" + location + "\"";
    c.request = To("http://127.0.0.1:{port}/d/p?q");
    c.server = {{ReadRequest(), Send(Hop("307 R", location))}, Ok("n")[0]};
    c.expected = error != 0 ? Failure(kReceive, error, 6) : Success("n");
    c.sent = {"POST /d/p?q HTTP"};
    if (error == 0) c.sent.push_back("POST " + target + " HTTP/1.1\r\n");
    c.not_sent = {"\r\nX-Evil", "secret", "Authorization"};
    c.windows = {kWineRedirects};
  }
  ExchangeCase& blanks = cases.emplace_back(cases.back());
  blanks.name = "blanks in front of the colon";
  blanks.server[0] = {ReadRequest(), Send(Hop("307 R\r\nLocation \t: /n", "/other"))};
  blanks.expected = Success("n");
  blanks.sent.push_back("POST /n HTTP");
  return cases;
}

std::vector<ExchangeCase> SecretCases() {
  const struct {
    const char *name, *from, *to;
    bool refused = false;
  } kMoves[] = {
      {"another host", "http://127.0.0.1:{port}/p", "http://localhost:{port}/n"},
      {"another port", "http://localhost:{port}/p", "http://localhost:{other}/n"},
      {"tls", "http://localhost:{port}/p", "https://localhost:{port}/n"},
      {"another host over tls", "https://127.0.0.1:{port}/p", "https://localhost:{port}/n"},
      {"plain", "https://localhost:{port}/p", "http://localhost:{other}/n", true},
  };
  std::vector<ExchangeCase> cases;
  for (const auto& [name, from, to, refused] : kMoves) {
    for (const char* status : {"300", "301", "302", "303", "307", "308"}) {
      for (const bool basic : {false, true}) {
        ExchangeCase& c = cases.emplace_back();
        c.name = std::string(status) + " to " + name + (basic ? " with credentials" : " with a token");
        const auto opening = [](std::string_view url) { return url[4] == 's' ? Script{Tls()} : Script{}; };
        const Script last = Joined(opening(to), Ok("n")[0]);
        const std::string cookie = "Set-Cookie: hush=1\r\n";
        c.server = {Joined(opening(from), {ReadRequest(), Send(Hop("307 R", "/again", cookie))}),
                    Joined(opening(from), {ReadRequest(), Send(Hop(std::string(status) + " R", to, cookie))}), last};
        if (std::string_view(to).find("{other}") != std::string_view::npos) c.other = {last};
        c.request = To(from);
        c.request.headers = {
            {"Authorization", "Bearer hush"}, {"AUTHORIZATION", "hush"}, {"Cookie", "hush=2"}, {"Host", "hush"}};
        if (basic) c.request.user = "u", c.request.password = "p";
        c.expected = refused ? Failure(kReceive, 12156, 6) : Success("n");
        c.sent = {basic ? "Authorization: Basic dTpw" : "Bearer hush"};
        if (!refused) c.not_sent = {"hush", "Authorization", "Cookie", "dTpw"};
        c.windows = {kPassesSecretsOn};
      }
    }
  }
  // A way back to where the secrets came from does not bring them back.
  ExchangeCase& back = cases.emplace_back();
  back.name = "there and back";
  back.server = {{ReadRequest(), Send(Hop("307 R", "http://localhost:{port}/n"))},
                 {ReadRequest(), Send(Hop("307 R", "http://127.0.0.1:{port}/m"))},
                 Ok("n")[0]};
  back.request.headers = {{"Authorization", "Bearer hush"}};
  back.expected = Success("n");
  back.sent = {"hush", "POST /m HTTP"};
  back.not_sent = {"hush"};
  back.windows = {kPassesSecretsOn};
  return cases;
}

std::vector<ExchangeCase> SlowCases() {
  const std::string head = kHead, chunked = kChunkedHead;
  const std::string sized = head + "Content-Length: 999\r\n\r\n", huge = "Content-Length: 99999999999\r\n\r\n";
  const struct {
    const char* name;
    const Way& way;
    Script rest;
    const char* report;
  } kWaits[] = {
      {"silence", kToTls, {Stall()}, kSend},
      {"trickling", kToTls, {Trickle("\x16\x03\x03\x3F\xFF" + std::string(200, '\2'))}, kSend},
      {"silence", kToTunnel, {Stall()}, kSend},
      {"trickling head", kToTunnel, {Trickle("HTTP/1.1 200 Stands\r\nX: ")}, kSend},
      {"silence", kToTlsByTunnel, {Stall()}, kSend},
      {"request never read", kPlain, {Stall()}, kSend},
      {"request sipped", kPlain, {Sip()}, kSend},
      {"silence", kPlain, {ReadRequest(), Stall()}, kReceive},
      {"trickling status line", kPlain, {ReadRequest(), Trickle("HTTP/1.1 200 " + std::string(200, 'x'))}, kReceive},
      {"trickling headers", kPlain, {ReadRequest(), Trickle("HTTP/1.1 200 OK\r\nX: ")}, kReceive},
      {"silent body", kPlain, {ReadRequest(), Send(sized + "abc"), Stall()}, kData},
      {"trickling body", kPlain, {ReadRequest(), Send(sized), Trickle("x")}, kData},
      {"trickling chunks", kPlain, {ReadRequest(), Send(chunked), Trickle("1\r\nx\r\n")}, kData},
      {"trickling chunk extension", kPlain, {ReadRequest(), Send(chunked + "5;"), Trickle("x")}, kData},
      {"flood in a chunk extension", kPlain, {ReadRequest(), Send(chunked + "5;"), Flood(Block("x"))}, kData},
      {"flood of trailers", kPlain, {ReadRequest(), Send(chunked + "0\r\n"), Flood(Block("T: 1\r\n"))}, kData},
      {"flood of hello requests", kToTls, {Flood(Block(std::string("\x16\3\3\0\4\0\0\0\0", 9)))}, kSend},
      {"endless refusal", kToTunnel, {Send("HTTP/1.1 407 Who\r\n" + huge), Flood(Block("x"))}, kSend},
  };
  std::vector<ExchangeCase> cases;
  for (const auto& [name, way, rest, report] : kWaits) {
    cases.push_back(By(way, name, rest, Failure(report, 12002, 3), {kWineWaits}));
    cases.back().request.timeout_sec = 1;
    cases.back().slow = true;
    if (way.opening.empty() && report == kSend) cases.back().request.body.assign(64 * 1024 * 1024, 'b');
  }
  ExchangeCase& redirected = cases.emplace_back(cases.at(7));
  redirected.name = "silence behind a redirect";
  redirected.server = {{ReadRequest(), Send(Hop("307 R", "/n"))}, {ReadRequest(), Stall()}};
  return cases;
}
