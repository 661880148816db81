// The updater's page operations and the small argument helpers that both
// window parts share.

#include "facility_common.hpp"

#include <fmt/format.h>

#include "zentarix/common/time.hpp"
#include "zentarix/shell/facilities.hpp"
#include "zentarix/shell/runtime.hpp"

namespace zentarix::shell {

namespace {

// Builds the page's view of a release. Unknown notes or date become null, and the date is written
// as RFC 3339 text.
json::Value update_value(const AvailableUpdate& update, const std::string& current_version) {
  json::Value value = json::Value::object();
  value["version"] = update.version;
  value["currentVersion"] = current_version;
  value["notes"] = update.notes ? json::Value(*update.notes) : json::Value(nullptr);
  value["pubDate"] = update.pub_date ? json::Value(format_rfc3339(*update.pub_date)) : json::Value(nullptr);
  return value;
}

// The release found by the last check, or a fresh check.
Task<Result<std::optional<AvailableUpdate>>> known_or_checked(Updater updater,
                                                              std::shared_ptr<UpdateProgress> progress) {
  {
    // The braces end the lock before the co_await below, so no mutex is held while the coroutine
    // is suspended.
    std::lock_guard lock(progress->mutex);
    if (progress->available) co_return progress->available;
  }
  auto checked = co_await check(updater);
  // Only a found release is stored. A failed check, or a check that finds nothing, leaves the
  // stored value as it was.
  if (checked && *checked) {
    std::lock_guard lock(progress->mutex);
    progress->available = *checked;
  }
  co_return checked;
}

// "check" always checks afresh. The other operations reuse the stored release or check, download
// it into `folder`, then either store the verified package ("download") or start it
// ("download_and_install").
Task<void> updater_task(Invocation call, Updater updater, std::shared_ptr<UpdateProgress> progress,
                        std::filesystem::path folder, std::string operation) {
  if (operation == "check") {
    auto checked = co_await check(updater);
    if (!checked) co_return call.reject(checked.error().full_text());
    std::lock_guard lock(progress->mutex);
    progress->available = *checked;
    // A new check discards the earlier download, so a later install needs a new download.
    progress->downloaded.reset();
    co_return call.resolve(*checked ? json::write_compact(update_value(**checked, updater.current_version))
                                    : std::string("null"));
  }
  auto known = co_await known_or_checked(updater, progress);
  if (!known) co_return call.reject(known.error().full_text());
  if (!*known) co_return call.reject("No update is available");
  // An empty path means the private folder could not be created, so the call is refused before
  // anything is fetched.
  if (folder.empty()) co_return call.reject("download update: no private folder can be created");
  auto package = co_await download_package(updater, **known, folder);
  if (!package) co_return call.reject(package.error().full_text());
  if (operation == "download") {
    std::lock_guard lock(progress->mutex);
    progress->downloaded = *package;
    co_return call.resolve(json::write_compact(
        json::Value{{"version", package->version}, {"bytes", package->bytes}}));
  }
  // Only download_and_install reaches this point; its package is started directly and is never
  // stored in `progress`.
  if (auto started = start_package(*package); !started) co_return call.reject(started.error().full_text());
  co_return call.resolve("null");
}

}  // namespace

void answer(const Invocation& call, Result<json::Value> outcome) {
  if (outcome) {
    call.resolve(json::write_compact(*outcome));
  } else {
    call.reject(outcome.error().full_text());
  }
}

// Absent or null `code`, or a non-object `args`, gives 0. For example {"code": 3} gives 3, while
// 3.5, "3" or 2147483648 fail.
Result<int> exit_code_argument(std::string_view command, const json::Value& args) {
  int code = 0;
  if (args.is_object()) {
    if (auto found = args.find("code"); found != args.end() && !found->is_null()) {
      if (!found->is_number_integer() || *found < INT32_MIN || *found > INT32_MAX) {
        return fail(fmt::format("{}: argument `code` must be a 32-bit integer", command));
      }
      code = found->get<int>();
    }
  }
  return code;
}

void updater_operation(const AppHandle& handle, const std::shared_ptr<UpdateProgress>& progress,
                       const std::function<std::filesystem::path()>& private_folder,
                       std::string_view operation, const Invocation& call) {
  // Unknown operations are rejected before an updater is built.
  if (operation != "check" && operation != "download" && operation != "install" &&
      operation != "download_and_install") {
    return call.reject(not_provided(call.command).full_text());
  }
  auto built = updater(handle);
  if (!built) return call.reject(with_context("updater", built.error()).full_text());
  // install is answered at once from the stored package; the other three operations run in a
  // spawned task.
  if (operation == "install") {
    // Copied out under the lock so that start_package runs without holding the mutex.
    std::optional<VerifiedPackage> package;
    {
      std::lock_guard lock(progress->mutex);
      package = progress->downloaded;
    }
    // Only a package that this run downloaded and verified is ever started.
    if (!package) return call.reject("No verified update package: download it first");
    if (auto started = start_package(*package); !started) return call.reject(started.error().full_text());
    return call.resolve("null");
  }
  // private_folder() is called only here, so install never creates a folder. The task gets its own
  // copies of the call and the shared progress, which keep them alive until it finishes.
  spawn(updater_task(call, std::move(*built), progress, private_folder(), std::string(operation)));
}


}  // namespace zentarix::shell
