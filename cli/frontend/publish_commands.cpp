// validate, upload, push and propose: a package and a few text fields, sent
// as one multipart form.
#include "cli/frontend/publish_commands.h"

#include "cli/frontend/progress_line.h"
#include "cli/snapshot/upload_form.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

// Compared against the trimmed note only in push and propose; upload fills in a default, and
// validate sends whatever was given.
constexpr std::string_view kNoteRequired = "--note is required for revisions";
constexpr std::string_view kTitleRequired = "--title is required";
constexpr std::string_view kFirstNote = "Initial publication";

}  // namespace

// Options are checked and the endpoint chosen before the form is built, so a missing note, title
// or base version fails with nothing packaged or sent. `workPath` matters only to push and
// propose; the other two post to fixed paths.
Result<std::string> publish(const Args& args, Client& client, const std::string& workPath) {
  const std::string& command = args.command;
  // Right for upload and validate; push and propose replace it with the second argument.
  std::string package = args.positional[0];
  std::map<std::string, std::string> fields{
      {"change_note", args.option("note")},
      {"is_demo", args.flag("demo") ? "true" : "false"},
  };
  std::string endpoint;
  if (command == "push" || command == "propose") {
    package = args.positional[1];
    fields["base_version"] = std::to_string(TRY(args.number("base-version", true)));
    // Trimming serves the test alone: the note is sent as typed, outer white space included.
    if (unicode::trimSpace(fields["change_note"]).empty()) return fail(std::string(kNoteRequired));
    if (command == "propose") {
      std::string title = args.option("title");
      if (title.empty()) return fail(std::string(kTitleRequired));
      fields["title"] = title;
      endpoint = workPath + "/revisions";
    } else {
      fields["resolves"] = args.option("resolves");
      endpoint = workPath + "/versions";
    }
  } else if (command == "validate") {
    endpoint = "/api/bundles/validate";
  } else {  // upload
    // Only an empty note gets the default; one made of spaces is sent as it is.
    if (fields["change_note"].empty()) fields["change_note"] = kFirstNote;
    endpoint = "/api/works";
  }
  // Erased when the handler returns, before the answer or the error is
  // written.
  ProgressLine progress;
  Form form = TRY(multipartBody(package, fields, progress.sink()));
  return client.request(endpoint, "POST", std::move(form.body), form.contentType, progress.sink());
}

}  // namespace korvane
