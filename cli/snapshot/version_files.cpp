#include "cli/snapshot/version_files.h"

namespace korvane {

Result<VersionFiles> fetchVersionFiles(Client& client, const std::string& workId, std::int64_t version,
                                       Progress* progress) {
  std::string metadataPath = "/api/works/" + workId;
  if (version >= 1) metadataPath += "/versions/" + std::to_string(version);
  VersionFiles fetched;
  fetched.work = TRY(decodeWork(TRY(client.request(metadataPath, "GET", {}, {}, progress))));
  if (fetched.work.Version < 1) return fail(std::string(kInvalidVersion));
  // The bundle of the version the service answered, which is the one the
  // record describes.
  std::string bundlePath = "/api/works/" + workId + "/versions/" + std::to_string(fetched.work.Version) + "/bundle";
  const std::string bundle = TRY(client.request(bundlePath, "GET", {}, {}, progress));
  fetched.files = TRY(verifiedFiles(bundle, fetched.work, progress));
  return fetched;
}

}  // namespace korvane
