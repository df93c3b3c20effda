// The reading and review commands, pull among them.
#pragma once

#include <map>
#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

// Form encoding of a query: members in name order, "+" for a blank, and
// "%XX" for every byte but letters, digits and - _ . ~.
std::string formEncode(const std::map<std::string, std::string>& query);

Result<std::string> listWorks(const Args& args, Client& client, const std::string& workPath);
Result<std::string> readWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> citeWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> workCollection(const Args& args, Client& client, const std::string& workPath);
Result<std::string> readRevision(const Args& args, Client& client, const std::string& workPath);
Result<std::string> compareVersions(const Args& args, Client& client, const std::string& workPath);
Result<std::string> myWorks(const Args& args, Client& client, const std::string& workPath);
Result<std::string> addComment(const Args& args, Client& client, const std::string& workPath);
Result<std::string> setCommentState(const Args& args, Client& client, const std::string& workPath);
Result<std::string> settleRevision(const Args& args, Client& client, const std::string& workPath);
Result<std::string> setCollaborator(const Args& args, Client& client, const std::string& workPath);
Result<std::string> archiveWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> pullWork(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
