// The help text, printed byte for byte by `korvane help`.
#include "cli/frontend/run.h"

namespace korvane {

// Holds the whole help text as one raw string literal, so line breaks, quotes and column spacing
// reach the reader just as they are typed here. The text starts right after the opening
// parenthesis, which keeps a blank line from coming first, and it ends with its own line feed.
// Nothing here is derived from the command table: a changed command or option has to be edited in
// this text by hand. A closing parenthesis directly followed by a double quote would end the
// literal early.
const std::string_view kHelpText = R"(Korvane CLI — publish, read and evolve mathematical works.

Usage: korvane [--url ORIGIN] COMMAND [arguments] [options]

  login [--username NAME]                 Sign in; prompts securely for password
  register [--username NAME]              Create the same account used on the web
  logout | whoami                        Manage the current session
  my-works                              List owned/shared works, including archived
  list [--type TYPE] [--field FIELD]      List public repositories
  read WORK [--version N]                Read structured metadata
  pull WORK [--version N] [-o DIRECTORY] Download and verify a snapshot
  validate DIRECTORY_OR_ZIP             Check upload materials, without publishing
  upload DIRECTORY_OR_ZIP [--demo]       Publish a new work
  push WORK DIRECTORY_OR_ZIP --base-version N --note TEXT
  comment WORK --version N --file feedback.json
  comments WORK | history WORK | revisions WORK
  comment-state WORK COMMENT --state STATE
  revision WORK REVISION                Inspect proposal metadata and diff
  collaborators WORK                    List collaborators (owner only)
  propose WORK DIRECTORY_OR_ZIP --base-version N --title TEXT --note TEXT
  merge WORK REVISION | close WORK REVISION
  compare WORK --from-version N --to-version N
  cite WORK [--version N]
  collaborator WORK USERNAME [--remove]
  archive WORK [--undo]
  api METHOD /api/PATH [--file JSON]     Call any same-site JSON API

Global: --url ORIGIN, --help, --version
Login: --password-stdin reads one password line from stdin (automation only).
Registration requires actual acceptance of the site's terms/privacy policy.
All operation results are JSON; errors are JSON on stderr with a non-zero exit.
Account sessions are saved privately; no API tokens or language runtime required.
)";

}  // namespace korvane
