// The account commands: signing in and out, and who the session is.
#pragma once

#include <string>
#include <string_view>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

// login and register: asks for what the command line does not give, posts
// it, and yields the answer without its CSRF token.
Result<std::string> signIn(const Args& args, Client& client);

Result<std::string> logOut(const Args& args, Client& client, const std::string& workPath);
Result<std::string> whoAmI(const Args& args, Client& client, const std::string& workPath);

// An answer object without its `csrf` member, compact; null stays null;
// anything else fails with the JSON reader's message.
Result<std::string> cleanAnswer(std::string_view answer);

}  // namespace korvane
