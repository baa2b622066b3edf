// The listing of S3-type sources: where a List action starts (the include prefixes, the
// prefixes a prefix-list prepare action left, the whole bucket, or the folder packs of an
// interrupted listing), reduced to the shortest prefixes so that no object is listed twice. Runs
// on the list driver's task.
#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/level_order_result.h"
#include "migrator/migrator.h"

namespace migrator {

std::vector<std::string> filterShortestPrefixes(std::vector<std::string> prefixes) {
  std::sort(prefixes.begin(), prefixes.end());
  std::vector<std::string> kept;
  for (std::string& p : prefixes) {
    if (p.empty()) continue;
    if (!kept.empty() && p.compare(0, kept.back().size(), kept.back()) == 0) continue;
    kept.push_back(std::move(p));
  }
  return kept;
}

base::Error Migrator::DispatchS3List(const manage_api::AssignedAction& action) {
  if (action.PrefixOwnedBy) {
    curTaskLevel.store(action.PrefixOwnedBy->Hierarchy + 1);
    wakeListingTurns();
  }
  if (action.StartFilePack) setObjectResultOrderID(action.StartFilePack->Hierarchy, action.StartFilePack->Number - 1);
  if (action.StartFolderPack) setDirResultOrderID(action.StartFolderPack->Hierarchy, action.StartFolderPack->Number - 1);

  const std::shared_ptr<const open_api::ListConfig> lc = filter ? filter->GetListConfig() : nullptr;
  if (lc && lc->ListIncludePrefixes && !lc->ListIncludePrefixes->empty()) {
    dispatchS3List(*lc->ListIncludePrefixes, action);
    return {};
  }
  if (!action.Prefix || action.Prefix->empty()) {
    if (lc && lc->ListIncludeObjectBucketKeys && lc->ListIncludeObjectBucketKeys->Keys &&
        !lc->ListIncludeObjectBucketKeys->Keys->empty()) {
      // The task's file packs came from its prepare action.
      signalChan->Close();
      return {};
    }
    if (filter && filter->NeedBuildS3Prepare()) {
      auto prefixes = filter->BuildS3Prepare();
      if (!prefixes.ok()) {
        trace::log::Errorf("Failed to build s3 list error %s task_id %d agent_id %d lease_id %s",
                           prefixes.err().Message(), taskId, agentId, leaseId);
        return prefixes.err();
      }
      dispatchS3List(std::move(*prefixes), action);
      return {};
    }
    dispatchS3List({""}, action);
    return {};
  }
  if (action.PrefixOwnedBy) return processPackForDispatch(action);
  return base::New(base::Sprintf("resume prefix %s has no owning folder pack", *action.Prefix));
}

void Migrator::dispatchS3List(std::vector<std::string> prefixes, const manage_api::AssignedAction& action) {
  if (!(prefixes.size() == 1 && prefixes[0].empty())) prefixes = filterShortestPrefixes(std::move(prefixes));
  int64_t level = 0, ownerLevel = 0, ownerNumber = 0;
  if (action.PrefixOwnedBy) {
    ownerLevel = action.PrefixOwnedBy->Hierarchy;
    ownerNumber = action.PrefixOwnedBy->Number;
    level = ownerLevel + 1;
  }
  // The prefixes to list, with their start-after markers; a resumed action skips those before
  // its prefix.
  std::vector<std::pair<std::string, std::string>> todo;
  for (const std::string& p : prefixes) {
    std::string marker;
    if (action.Prefix) {
      if (p < *action.Prefix) continue;
      if (p == *action.Prefix) marker = action.StartAfter.value_or("");
    }
    todo.emplace_back(p, marker);
  }
  if (todo.empty()) {
    // Nothing is left to list: no task could carry the level end, so the listing ends here.
    trace::log::Infof("task id %d: no prefix left to list, end list action", taskId);
    signalChan->Close();
    return;
  }
  for (size_t i = 0; i < todo.size(); ++i) {
    auto owner = std::make_shared<manage_api::HierarchyNumber>();
    owner->Hierarchy = ownerLevel;
    owner->Number = ownerNumber;
    DispatchTask(level, todo[i].first, todo[i].second, owner, i + 1 == todo.size());
  }
}

}  // namespace migrator
