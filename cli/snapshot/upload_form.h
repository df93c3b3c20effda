// The body of an upload: the service's fields as text parts, then the
// package as the file part, in one multipart/form-data body.
#pragma once

#include <map>
#include <string>

#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

struct Form {
  std::string body;
  std::string contentType;  // "multipart/form-data; boundary=..."
};

// The package at `path` (package.h) as the file part "bundle" (work.zip),
// after one text part per field; a field's name is quoted with backslashes
// before its quotes and backslashes. Every package error comes before
// anything is written.
Result<Form> multipartBody(const std::string& path, const std::map<std::string, std::string>& fields,
                           Progress* progress = nullptr);

}  // namespace korvane
