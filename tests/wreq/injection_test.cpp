// Whatever bytes a caller hands over, in whatever place: the server sees at most one request, with exactly the header
// lines that belong to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "exchange_run.h"

namespace {

const std::pair<const char*, ExchangeRequest> kPlaces[] = {
    {"path", To("http://127.0.0.1:{port}/a{text}")},
    {"client id", To("http://127.0.0.1:{port}/p?speaker={text}")},
    {"user information", To("http://127.0.0.1:1{text}@127.0.0.1:{port}/")},
    {"port", To("http://127.0.0.1:{port}{text}/")},
    {"header key", {.headers = {{"X-{text}", "1"}}}},
    {"header value", {.headers = {{"X-A", "{text}"}}}},
    {"token", {.headers = {{"Authorization", "Bearer {text}"}}}},
    {"user agent", {.headers = {{"User-Agent", "{text}"}}}},
    {"user", {.user = "{text}", .password = "p"}},
    {"password", {.user = "u", .password = "{text}"}},
};

ExchangeRequest With(ExchangeRequest request, const std::string& text) {
  const auto put = [&text](std::string& field) {
    if (const std::size_t at = field.find("{text}"); at != std::string::npos) field.replace(at, 6, text);
  };
  put(request.url);
  for (auto& [key, value] : request.headers)
    put(key), put(value);
  if (request.user) put(*request.user), put(*request.password);
  return request;
}

std::vector<std::string> HostileTexts() {
  std::vector<std::string> texts;
  for (int byte = 1; byte <= 255; ++byte)
    texts.push_back({'a', static_cast<char>(byte), 'b'});
  for (const char* end : {"\r\n", "\n", "\r", "\t", " ", "%0D%0A", "%00", "#", "?", "\xC4\x8D\xC4\x8A", "\v", "\x85"}) {
    const std::string e = end;
    std::string smuggled = "a";
    for (const char* line : {"", "X-Evil: 1", "", "GET /evil HTTP/1.1", "Host: evil", ""})
      smuggled.append(line).append(e);
    texts.insert(texts.end(), {e, smuggled});
    for (const std::size_t length : {255, 256, 510, 511, 512, 1023, 1024, 2000}) {
      const std::string filler(length - e.size(), 'x');
      texts.push_back(std::string(filler).append(e));
      texts.push_back(std::string(e).append(filler));
    }
  }
  return texts;
}

std::ptrdiff_t Count(const std::string& text, char wanted) {
  return std::count(text.begin(), text.end(), wanted);
}

void RunPlace(const ExchangeRequest& place) {
  const kit::HttpServer server(Ok("ok"));
  ASSERT_EQ(Execute(With(place, ""), server.port()).result, WREQ_EXECUTE_OK);
  std::size_t expected = 1;
  for (const std::string& text : HostileTexts())
    expected += Execute(With(place, text), server.port()).result == WREQ_EXECUTE_OK ? 1 : 0;
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(requests.size(), expected);
  EXPECT_GT(requests.size(), 2u);
  for (const std::string& seen : requests) {
    const std::size_t end = seen.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(end + 4), "{}") << seen;
    const std::string head = seen.substr(0, end + 2);
    EXPECT_EQ(Count(head, '\n'), Count(requests[0].substr(0, requests[0].find("\r\n\r\n") + 2), '\n')) << head;
    EXPECT_EQ(Count(head, '\r'), Count(head, '\n')) << head;
    EXPECT_EQ(head.find("\nX-Evil"), std::string::npos) << head;
    EXPECT_EQ(head.rfind("POST /", 0), 0u) << head;
  }
}

TEST(WreqInjection, NoTextAddsAnything) {
  PrepareExchanges();
  for (const auto& [name, place] : kPlaces) {
    SCOPED_TRACE(name);
    RunPlace(place);
  }
}

}  // namespace
