// What hostile and broken servers do, made by generators over stages, framings, codes and places.
#include "exchange_cases.h"

using namespace kit;

namespace {

constexpr char kWineProxies[] = "Wine sends another request to proxies, and does not look at what a tunnel answers";
constexpr char kWineHeads[] = "Wine takes the end of the stream for the end of the head";
constexpr char kWineLengths[] = "Wine reads malformed lengths in its own way, and past the length that was announced";
constexpr char kWineReadsOn[] = "Wine takes heads without limit, and bodies that are larger than announced";
constexpr char kWineStatus[] = "Wine takes status lines of other forms";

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
const Way kByProxy = {" by a proxy", "http://name.invalid/p", {}, "127.0.0.1:{port}"};
const Way kByTunnel = {
    " through a tunnel", "https://localhost:{port}/p", {ReadHead(), Send(kTunnelStands), Tls()}, "127.0.0.1:{port}"};

Script Joined(const Script& first, const Script& second) {
  Script script = first;
  script.insert(script.end(), second.begin(), second.end());
  return script;
}

ExchangeCase By(const Way& way, const std::string& name, const Script& rest, ExchangeOutcome expected,
                OnWindows windows = {}) {
  if (!way.proxy.empty()) windows = {kWineProxies};
  ExchangeRequest request = {.url = way.url, .orders = {.proxy = way.proxy}};
  return {name + way.name, {Joined(way.opening, rest)}, request, std::move(expected), {}, {}, std::move(windows)};
}

// A part of what a server sends, by the name of its stage.
struct Piece {
  const char* name;
  std::string text;
};

struct Cut {
  std::string name;
  std::string text;  // up to the cut
};

// In front of each piece, and in the middle of those that are more than a line end.
std::vector<Cut> Cuts(const std::vector<Piece>& pieces) {
  std::vector<Cut> cuts;
  std::string text;
  for (const Piece& piece : pieces) {
    cuts.push_back({std::string("before the ") + piece.name, text});
    const std::size_t half = piece.text.size() / 2;
    if (half > 1) cuts.push_back({std::string("in the ") + piece.name, text + piece.text.substr(0, half)});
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
  for (const Way& way : {kPlain, kOverTls, kByProxy, kByTunnel}) {
    for (const Cut& cut : Cuts(pieces)) {
      const std::size_t head = cut.text.find("\r\n\r\n");
      for (const auto& ending : kEndings) {
        const Script rest = Joined({ReadRequest(), Send(cut.text)}, ending.steps);
        ExchangeOutcome expected = Failure(kReceive, ending.reset ? 12030 : 12152, 6);
        OnWindows windows = {cut.text.empty() ? nullptr : kWineHeads};
        if (head != std::string::npos) {
          expected = Failure(kData, 12030, 6);
          windows = {kWineChunks};
          if (pieces.back().name == std::string("body")) windows = {kEndIsEnd, Success(cut.text.substr(head + 4))};
        }
        if (ending.reset) windows = {kWineReset};
        cases->push_back(By(way, ending.name + cut.name, rest, expected, windows));
      }
    }
  }
}

// Before there is a connection to send a request on.
void AddCutOpenings(std::vector<ExchangeCase>* cases) {
  const std::vector<Piece> tunnel = {{"status line of the tunnel", "HTTP/1.1 200 Stands\r\n"},
                                     {"header of the tunnel", "X-Proxy: 1\r\n"},
                                     {"end of the tunnel's head", "\r\n"}};
  // As much of a server's hello as makes a client wait for the rest.
  const std::vector<Piece> hello = {{"record", std::string("\x16\x03\x03\0\x4A", 5)},
                                    {"hello", std::string("\x02\0\0\x46\x03\x03", 6) + std::string(30, 'r')}};
  const Way to_tunnel = {"", kByTunnel.url, {ReadHead()}, kByTunnel.proxy};
  const Way to_tls = {"", kOverTls.url, {ReadSome()}};
  const Way to_tls_by_tunnel = {
      " through a tunnel", kByTunnel.url, {ReadHead(), Send(kTunnelStands), ReadSome()}, kByTunnel.proxy};
  const struct {
    const Way& way;
    const std::vector<Piece>& pieces;
  } kOpenings[] = {{to_tunnel, tunnel}, {to_tls, hello}, {to_tls_by_tunnel, hello}};
  for (const auto& [way, pieces] : kOpenings) {
    for (const Cut& cut : Cuts(pieces)) {
      for (const auto& ending : kEndings) {
        const Script rest = Joined({Send(cut.text)}, ending.steps);
        cases->push_back(
            By(way, ending.name + cut.name, rest, Failure(kSend, 12030, 6), {kChannelError, Failure(kSend, 12157, 4)}));
      }
    }
  }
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
  const std::string block(16 * 1024, 'x');
  const std::string close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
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

void AddFloods(std::vector<ExchangeCase>* cases) {
  const ExchangeOutcome too_large = Failure(kReceive, 12182, 6);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const struct {
    const char* name;
    std::string flood;
    ExchangeOutcome expected;
  } kFloods[] = {
      {"flood of interim replies", interim, too_large},
      {"flood of headers", "X: y\r\n", too_large},
      {"flood in a header", "x", too_large},
      {"flood of nothing known", "garbage", Failure(kReceive, 12152, 6)},
  };
  for (const auto& [name, flood, expected] : kFloods) {
    const bool in_head = flood[0] == 'X' || flood[0] == 'x';
    std::string block;
    while (block.size() < 16 * 1024)
      block += flood;
    cases->push_back(By(kPlain, name, {ReadRequest(), Send(in_head ? std::string(kHead) + "Y: " : ""), Flood(block)},
                        expected, {kWineReadsOn}));
  }
}

// What answers instead of a tunnel, and instead of TLS.
void AddWrongOpenings(std::vector<ExchangeCase>* cases) {
  const std::pair<const char*, std::string> kNoTunnel[] = {
      {"tunnel refused", Reply("407 Who", "x", "Proxy-Authenticate: Basic realm=\"r\"\r\n")},
      {"tunnel broken", Reply("502 Bad", "x")},
      {"tunnel elsewhere", Hop("302 F", "http://127.0.0.1:{port}/")},
  };
  for (const auto& [name, reply] : kNoTunnel) {
    const Way way = {"", kByTunnel.url, {ReadHead()}, kByTunnel.proxy};
    cases->push_back(By(way, name, {Send(reply)}, Failure(kSend, 12029, 3)));
    cases->back().request.headers = {{"Authorization", "Bearer hush"}};
    cases->back().not_sent = {"hush", "Authorization"};
  }
  const std::pair<const char*, std::string> kNoTls[] = {
      {"plain reply", Reply("200 OK", "x")},
      {"garbage", "garbage garbage"},
      {"alert", std::string("\x15\x03\x03\0\2\2\x28", 7)},
      {"oversized record", "\x16\x03\x03\xFF\xFF" + std::string(65535, 'x')},
  };
  for (const auto& [name, bytes] : kNoTls) {
    for (const Way& way :
         {Way{" instead of tls", kOverTls.url, {ReadSome()}}, Way{" instead of tls through a tunnel",
                                                                  kByTunnel.url,
                                                                  {ReadHead(), Send(kTunnelStands), ReadSome()},
                                                                  kByTunnel.proxy}}) {
      cases->push_back(By(way, name, {Send(bytes)}, Failure(kSend, 12157, 4)));
    }
  }
  const std::string record = "\x17\x03\x03\xFF\xFF" + std::string(65535, 'x');
  cases->push_back(By(kOverTls, "oversized record as reply", {ReadRequest(), SendPlain(record)},
                      Failure(kReceive, 12030, 6), {kWineReset}));
  cases->push_back(By(kOverTls, "plain reply behind the handshake", {ReadRequest(), SendPlain(Reply("200 OK", "x"))},
                      Failure(kReceive, 12030, 6), {kWineReset}));
  cases->push_back(By(kPlain, "tls instead of plain", {Tls()}, Failure(kReceive, 12152, 6), {kWineReset}));
}

}  // namespace

std::vector<ExchangeCase> MalformedCases() {
  const std::string head = kHead;
  const std::string chunked = kChunkedHead;
  const ExchangeOutcome invalid = Failure(kReceive, 12152, 6);
  const ExchangeOutcome too_large = Failure(kReceive, 12182, 6);
  const ExchangeOutcome bad_body = Failure(kData, 12152, 6);
  const auto nul = [](std::string text) { return text.replace(text.find('@'), 1, 1, '\0'); };
  std::string many = head;
  for (int i = 0; i < 8000; ++i)
    many += "X: " + std::to_string(i) + "\r\n";

  const struct {
    const char* name;
    std::string reply;
    ExchangeOutcome expected;
    const char* wine = nullptr;
  } kReplies[] = {
      {"http 0.9", "<html>hello</html>", invalid},
      {"http 2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", invalid},
      {"http 2 frame", std::string("\0\0\x12\4\0\0\0\0\0", 9) + std::string(18, '\1'), invalid},
      {"http 3", "HTTP/3 200 OK\r\n\r\n", invalid, kWineStatus},
      {"status 000", Reply("000 Null", "x"), invalid, kWineStatus},
      {"status 99", Reply("99 Low", "x"), invalid, kWineStatus},
      {"status 999", Reply("999 High", "x"), Success("x", 999)},
      {"status 1000", Reply("1000 Long", "x"), invalid, kWineStatus},
      {"status -20", Reply("-20 Minus", "x"), invalid, kWineStatus},
      {"status of letters", Reply("abc OK", "x"), invalid, kWineStatus},
      {"no reason", Reply("200", "x"), Success("x"), kWineStatus},
      {"two blanks", Reply(" 200 OK", "x"), Success("x"), kWineStatus},
      {"blank line first", "\r\n" + Reply("200 OK", "x"), invalid, kWineStatus},
      {"header without colon", head + "Lonely\r\nContent-Length: 1\r\n\r\nx", invalid, kWineHeads},
      {"header folded", head + "X: 1\r\n 2\r\nContent-Length: 1\r\n\r\nx", Success("x"), kWineHeads},
      {"nul in a header", nul(head + "X: a@b\r\nContent-Length: 1\r\n\r\nx"), invalid, kWineHeads},
      {"nul in the status line", nul("HTTP/1.1 200 O@K\r\n\r\n"), invalid, kWineHeads},
      {"one huge header", head + "X: " + std::string(70000, 'x') + "\r\n\r\n", too_large, kWineReadsOn},
      {"many small headers", many + "\r\n", too_large, kWineReadsOn},
      {"length negative", head + "Content-Length: -5\r\n\r\nhello", invalid, kWineLengths},
      {"length of letters", head + "Content-Length: five\r\n\r\nhello", invalid, kWineLengths},
      {"length overflows", head + "Content-Length: 99999999999999999999\r\n\r\nhello", Success("hello"), kWineLengths},
      {"two different lengths", head + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello", Success("hel"),
       kWineLengths},
      {"length too short", head + "Content-Length: 3\r\n\r\nhello", Success("hel"), kWineLengths},
      {"length and chunks", head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Success("hello")},
      {"204 with a body", "HTTP/1.1 204 No\r\nContent-Length: 5\r\n\r\nhello", Success("", 204)},
      {"gzip that nobody asked for", Reply("200 OK", "\x1F\x8B\x08", "Content-Encoding: gzip\r\n"),
       Success("\x1F\x8B\x08")},
      {"unknown encoding", Reply("200 OK", "raw", "Content-Encoding: zzz\r\n"), Success("raw")},
      {"unknown transfer encoding", head + "Transfer-Encoding: zzz\r\n\r\nhello", bad_body, kWineLengths},
      {"chunk size of letters", chunked + "zz\r\nhello\r\n", bad_body, kWineChunks},
      {"chunk size empty", chunked + "\r\nhello\r\n", bad_body, kWineChunks},
      {"chunk size negative", chunked + "-5\r\nhello\r\n", bad_body, kWineChunks},
      {"chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", bad_body, kWineChunks},
      {"chunk size overflows", chunked + "fffffffffffffffff\r\n", Failure(kData, 12183, 6), kWineChunks},
      {"401 with a challenge", Reply("401 No", "x", "WWW-Authenticate: Basic realm=\"r\"\r\n"), Success("x", 401)},
      {"407 of a server", Reply("407 No", "x", "Proxy-Authenticate: Basic realm=\"r\"\r\n"), Success("x", 407)},
  };
  std::vector<ExchangeCase> cases;
  for (const auto& [name, reply, expected, wine] : kReplies) {
    cases.push_back(By(kPlain, name, {ReadRequest(), Send(reply)}, expected, {wine}));
    // A challenge is answered by nobody, whatever is known.
    if (reply.find("authenticate") != std::string::npos || reply.find("Authenticate") != std::string::npos) {
      cases.back().name += ", credentials at hand";
      cases.back().request.user = cases.back().request.password = "u";
    }
  }
  AddFloods(&cases);
  AddWrongOpenings(&cases);
  return cases;
}

std::vector<ExchangeCase> RedirectCases() {
  std::vector<ExchangeCase> cases;
  for (int status = 300; status <= 308; ++status) {
    for (const std::string method : {"GET", "HEAD", "POST", "PUT"}) {
      const bool followed = status < 304 || status > 306;
      const bool as_get = followed && ((method == "POST" && status <= 302) || (method != "HEAD" && status == 303));
      const bool has_body = method == "POST" || method == "PUT";
      const std::string code = std::to_string(status);
      ExchangeCase& c = cases.emplace_back();
      c.name = code + " by " + method;
      c.request = {.method = method, .headers = {{"Content-Type", "a/b"}, {"X-A", "1"}}, .body = has_body ? "{}" : ""};
      const auto reply = [&method](std::string text) {
        if (method == "HEAD") text.erase(text.find("\r\n\r\n") + 4);
        return text;
      };
      c.server = {{ReadRequest(), Send(reply(Hop(code + " R", "/n")))}, {ReadRequest(), Send(Reply("200 OK", "n"))}};
      if (method == "HEAD") c.server[1][1] = Send(reply(Reply("200 OK", "n")));
      const bool empty = method == "HEAD" || status == 304;
      c.expected = followed ? Success(method == "HEAD" ? "" : "n")
                            : Success(empty ? "" : "gone", static_cast<std::uint32_t>(status));
      c.sent = {method + " /p HTTP"};
      if (followed) c.sent.push_back((as_get ? "GET" : method) + " /n HTTP");
      if (followed && !as_get && has_body) c.sent.insert(c.sent.end(), {"Content-Type: a/b", "\r\n\r\n{}"});
      if (as_get) c.not_sent = {"Content-", "{}"};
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
      {"../../../n", "/n"},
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
      {"HTTP://127.0.0.1:{port}/n", "/n"},
      {"http://127.0.0.1:{port}", "/"},
      {"http://127.0.0.1:{port}?x", "/?x"},
      {"http://user:secret@127.0.0.1:{port}/n", "/n"},
      {"", "", 12150},
      {" \t ", "", 12150},
      {"http://", "", 12005},
      {"http://127.0.0.1:{port}x/n", "", 12005},
      {"http://127.0.0.1:-1/n", "", 12005},
      {"http://127.0.0.1:65536/n", "", 12005},
      {"javascript:alert(1)", "", 12006},
      {"file:///etc/passwd", "", 12006},
      {std::string("/a\0b", 4), "", 12152},
  };
  for (const auto& [location, target, error] : kLocations) {
    ExchangeCase& c = cases.emplace_back();
    c.name = "location \"" + location + "\"";
    c.request = To("http://127.0.0.1:{port}/d/p?q");
    c.server = {{ReadRequest(), Send(Hop("307 R", location))}, {ReadRequest(), Send(Reply("200 OK", "n"))}};
    c.expected = error != 0 ? Failure(kReceive, error, 6) : Success("n");
    c.sent = {"POST /d/p?q HTTP"};
    if (error == 0) c.sent.push_back("POST " + target + " HTTP/1.1\r\n");
    c.not_sent = {"\r\nX-Evil", "secret", "Authorization"};
    c.windows = {kWineRedirects};
  }
  return cases;
}

std::vector<ExchangeCase> SecretCases() {
  const struct {
    const char* name;
    const char* from;
    const char* to;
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
        const Script last = Joined(opening(to), {ReadRequest(), Send(Reply("200 OK", "n"))});
        const std::string hop = Hop(std::string(status) + " R", to, "Set-Cookie: hush=1\r\n");
        c.server = {Joined(opening(from), {ReadRequest(), Send(hop)}), last};
        if (std::string_view(to).find("{other}") != std::string_view::npos) c.other = {last};
        c.request = To(from);
        c.request.headers = {{"Authorization", "Bearer hush"}, {"Cookie", "hush=2"}};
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
                 {ReadRequest(), Send(Reply("200 OK", "n"))}};
  back.request.headers = {{"Authorization", "Bearer hush"}};
  back.expected = Success("n");
  back.sent = {"hush", "POST /m HTTP"};
  back.not_sent = {"hush"};
  back.windows = {kPassesSecretsOn};
  return cases;
}

std::vector<ExchangeCase> SlowCases() {
  const Way tunnel = {" through a tunnel", kByTunnel.url, {ReadHead()}, kByTunnel.proxy};
  const Way handshake = {"", kOverTls.url, {ReadSome()}};
  const Script stands = {Send(kTunnelStands), ReadSome(), Stall()};
  const std::string head = kHead;
  const std::string chunked = kChunkedHead;
  const std::string sized = head + "Content-Length: 999\r\n\r\n";
  std::string trailers, extension(16 * 1024, 'x');
  while (trailers.size() < 16 * 1024)
    trailers += "T: 1\r\n";
  const struct {
    const char* name;
    const Way& way;
    Script rest;
    const char* report;
  } kWaits[] = {
      {"silent handshake", handshake, {Stall()}, kSend},
      {"trickling handshake", handshake, {Trickle("\x16\x03\x03\x3F\xFF" + std::string(200, '\2'))}, kSend},
      {"silence", tunnel, {Stall()}, kSend},
      {"trickling head", tunnel, {Trickle("HTTP/1.1 200 Stands\r\nX: ")}, kSend},
      {"silent handshake", tunnel, stands, kSend},
      {"request never read", kPlain, {Stall()}, kSend},
      {"request sipped", kPlain, {Sip()}, kSend},
      {"silence", kPlain, {ReadRequest(), Stall()}, kReceive},
      {"silence", kOverTls, {ReadRequest(), Stall()}, kReceive},
      {"trickling status line", kPlain, {ReadRequest(), Trickle("HTTP/1.1 200 " + std::string(200, 'x'))}, kReceive},
      {"trickling headers", kPlain, {ReadRequest(), Trickle("HTTP/1.1 200 OK\r\nX: ")}, kReceive},
      {"trickling headers", kOverTls, {ReadRequest(), Trickle("HTTP/1.1 200 OK\r\nX: ")}, kReceive},
      {"trickling interim replies", kPlain, {ReadRequest(), Trickle("HTTP/1.1 100 C\r\n\r\n")}, kReceive},
      {"silent body", kPlain, {ReadRequest(), Send(sized + "abc"), Stall()}, kData},
      {"trickling body", kPlain, {ReadRequest(), Send(sized), Trickle("x")}, kData},
      {"trickling body", kOverTls, {ReadRequest(), Send(sized), Trickle("x")}, kData},
      {"trickling until close", kPlain, {ReadRequest(), Send(head + "\r\n"), Trickle("x")}, kData},
      {"trickling chunks", kPlain, {ReadRequest(), Send(chunked), Trickle("1\r\nx\r\n")}, kData},
      {"trickling chunk extension", kPlain, {ReadRequest(), Send(chunked + "5;"), Trickle("x")}, kData},
      {"flood in a chunk extension", kPlain, {ReadRequest(), Send(chunked + "5;"), Flood(extension)}, kData},
      {"flood of trailers", kPlain, {ReadRequest(), Send(chunked + "0\r\n"), Flood(trailers)}, kData},
  };
  std::vector<ExchangeCase> cases;
  for (const auto& [name, way, rest, report] : kWaits) {
    cases.push_back(By(way, name, rest, Failure(report, 12002, 3), {kWineWaits}));
    cases.back().request.timeout_sec = 1;
    if (way.opening.empty() && report == kSend) cases.back().request.body.assign(64 * 1024 * 1024, 'b');
  }
  ExchangeCase& redirected = cases.emplace_back(cases[7]);
  redirected.name = "silence behind a redirect";
  redirected.server = {{ReadRequest(), Send(Hop("307 R", "/n"))}, {ReadRequest(), Stall()}};
  return cases;
}
