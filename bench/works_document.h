// A JSON answer of work records of a given size, the same every time: what
// a large listing from the service looks like.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvane::bench {

// Appends whole records until the next might not fit. A target too small for one record still
// yields valid JSON, with an empty "works" array; "total" is 1 whatever the count.
inline std::string makeWorksDocument(std::size_t targetBytes) {
  static const char* kWords[] = {"algebra", "topology", "lemma", "proof",  "theorem", "group",    "ring",
                                 "field",   "module",   "sheaf", "scheme", "functor", "category", "manifold"};
  // A fixed seed, so no run depends on the clock. It must not be zero: shifts and xors of zero
  // give zero for ever.
  std::uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto words = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[next() % 14];
    }
    return s;
  };
  // Four draws of 16 hex digits give 64, the length of a SHA-256 in hex.
  auto hex = [&] {
    std::string s;
    char buf[17];
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(next()));
      s += buf;
    }
    return s;
  };
  std::string doc = "{\"works\":[";
  doc.reserve(targetBytes + 4096);
  // snprintf cuts at 511 characters, which would break the JSON. The abstract alone can take 224
  // (25 words of up to 8 letters and 24 spaces), so longer texts or more fields need a larger
  // buffer.
  char buf[512];
  for (int i = 0;; ++i) {
    std::string work;
    std::snprintf(buf, sizeof buf,
                  "{\"work_id\":\"w%06x\",\"version\":%d,\"title\":\"%s\",\"abstract\":\"%s \\u00e9t\\u00e9 <b>&\","
                  "\"owner\":\"user%d\",\"created_at\":\"2026-03-04T05:06:07.123456Z\",\"score\":%.15g,"
                  "\"demo\":%s,\"archived\":null,\"tags\":[\"math\",\"draft\"],\"files\":[",
                  i, static_cast<int>(next() % 40 + 1), words(6).c_str(), words(25).c_str(), i % 977,
                  static_cast<double>(next() % 1000000) / 7.0, i % 7 == 0 ? "true" : "false");
    work += buf;
    for (int f = 0; f < 4; ++f) {
      std::snprintf(buf, sizeof buf, "%s{\"path\":\"chapter%d/section%d.tex\",\"bytes\":%d,\"sha256\":\"%s\"}",
                    f ? "," : "", f / 2, f % 2, static_cast<int>(next() % 99999 + 10), hex().c_str());
      work += buf;
    }
    work += "],\"sha256\":\"" + hex() + "\"}";
    // The 32 bytes cover the comma and the 12 bytes that close the document.
    if (doc.size() + work.size() + 32 > targetBytes) break;
    if (i) doc += ',';
    doc += work;
  }
  doc += "],\"total\":1}";
  return doc;
}

}  // namespace korvane::bench
