// The request pipeline: every exchange with the service goes through here.
#include <limits>

#include "cli/client/client.h"
#include "cli/client/header_text.h"
#include "cli/client/set_cookie.h"
#include "cli/os/local_time.h"
#include "cli/util/version.h"

namespace korvane {

namespace {

constexpr std::string_view kCsrfPath = "/api/session";
constexpr std::string_view kNoCsrf = "Server returned no CSRF value";
constexpr std::string_view kTooLarge = "Response exceeds 36 MiB limit";
constexpr std::string_view kJsonType = "application/json";

// The text of a one-member answer record (`csrf`, `error`), read strictly:
// a member of another kind is an error.
Result<std::string> memberText(std::string_view answer, std::string_view member) {
  auto doc = TRY(json::parseView(answer));
  auto record = TRY(json::RecordReader::of(doc.root()));
  std::string text;
  TRY(record.text(member, text));
  return text;
}

// The service's own explanation of a refusal, if it gave a usable one. As
// the reader does, a member of another kind is passed over and an earlier
// string member stays.
std::string refusalMessage(std::string_view answer) {
  auto doc = json::parseView(answer);
  if (!doc) return {};
  auto record = json::RecordReader::of(doc->root());
  if (!record) return {};
  std::string text;
  for (json::Ref v : record->members("error")) {
    if (v.kind() == json::Kind::String) text = v.text();
  }
  return text;
}

bool isGatewayStatus(int status) {
  return status == 502 || status == 503 || status == 504;
}

// A token goes back to the service as a header value, so one that could
// not stand there, a line break in it above all, is as good as none.
bool usableToken(std::string_view token) {
  return !token.empty() && isHeaderValue(token);
}

// Now plus `seconds`, in the local zone as the clock tells it.
Time expiresAfter(std::int64_t seconds) {
  Time t = Time::now();
  // A Max-Age past the end of time stays at its end.
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  t.unixSeconds = t.unixSeconds > kLast - seconds ? kLast : t.unixSeconds + seconds;
  t.offsetSeconds = localOffsetAt(t.unixSeconds);
  return t;
}

}  // namespace

Result<std::string> Client::request(std::string_view path, std::string_view method, std::string body,
                                    std::string_view contentType, Progress* progress) {
  const bool write = method != "GET";
  // The first write of a run needs the CSRF token, which GET /api/session
  // announces; that exchange runs this whole pipeline itself.
  if (write && csrf.empty()) {
    std::string answer = TRY(request(kCsrfPath, "GET", {}, {}));
    std::string token = TRY(memberText(answer, "csrf"));
    if (!usableToken(token)) return fail(std::string(kNoCsrf));
    csrf = std::move(token);
  }

  HttpRequest req;
  req.method = std::string(method);
  req.url = origin + std::string(path);
  req.body = std::move(body);
  req.progress = progress;
  req.headers = {
      {"User-Agent", "Korvane-CLI/" + std::string(kVersion)},
      {"Accept", std::string(kJsonType)},
      {"Origin", origin},
  };
  if (write) {
    req.headers.emplace_back("X-CSRF-Token", csrf);
    req.headers.emplace_back("Content-Type", std::string(contentType.empty() ? kJsonType : contentType));
  }

  // The session cookie is captured and saved once the answer's headers are
  // in, before its body is read: a login the service accepted is kept even
  // if the body never arrives.
  auto capture = [this](int, const std::vector<std::string>& setCookies) -> Status {
    for (const auto& line : setCookies) {
      auto c = parseSetCookie(line);
      if (!c || c->Name != kSessionCookie) continue;
      if (c->MaxAge > 0 && c->Expires.isZero()) c->Expires = expiresAfter(c->MaxAge);
      cookie = std::move(*c);
    }
    return save();
  };
  HttpAnswer answer = TRY(http->exchange(std::move(req), kAnswerLimit, capture));
  if (answer.overLimit) return fail(std::string(kTooLarge));

  if (answer.status < 400) {
    // Only an object (or null) can carry the token: a list, a bundle or
    // any other answer is not read twice.
    std::size_t first = answer.body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && answer.body[first] == '{') {
      auto token = memberText(answer.body, "csrf");
      if (token && usableToken(*token)) csrf = std::move(*token);
    }
    return std::move(answer.body);
  }
  std::string message = refusalMessage(answer.body);
  if (message.empty()) message = "HTTP " + std::to_string(answer.status);
  // A gateway that gave up waiting (or could not reach the service) says
  // nothing of whether the service did the write it passed on.
  if (answer.writeSentWhole && isGatewayStatus(answer.status)) message += "; " + std::string(kMayHaveReceived);
  return std::unexpected(Error{std::move(message), answer.status});
}

Result<std::string> Client::json(std::string_view path, std::string_view method,
                                 const std::optional<json::Value>& value) {
  if (!value) return request(path, method, {}, {});
  std::string body = json::object(*value);
  if (body.empty()) return fail("json: unsupported value");
  return request(path, method, std::move(body), {});
}

}  // namespace korvane
