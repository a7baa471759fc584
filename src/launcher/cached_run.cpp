#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "identity/app_identity.h"
#include "identity/run_variables.h"
#include "launcher/cached_copy.h"
#include "launcher/launcher.h"
#include "launcher/progress.h"
#include "path_template/expand_path_template.h"
#include "payload/content_id.h"
#include "platform/diagnostics.h"
#include "platform/environment.h"
#include "platform/remove_tree.h"

namespace launcher {
namespace {

// A start looks at its copy again after losing a race to publish it, or after moving a copy
// that failed its check aside; a few rounds are more than concurrent starts need.
constexpr int publish_rounds = 3;
// The values that name the run, as a fresh directory's name would have made them.
constexpr char16_t run_values_template[] = u"{TIME_US}{RANDOM}";

const char16_t* content_id() { return identity::identity_string(identity::IdentityString::content_id); }

// The use file's time is the last recorded use.
void record_use_at(const std::u16string& copy, std::int64_t now) {
  const std::u16string path = joined(copy, payload::cache_use_name);
  if (os::set_write_time(path.c_str(), now)) return;
  const os::Handle file = os::create_file_for_writing(path.c_str());
  if (file == os::invalid_handle) return;
  os::close_handle(file);
  os::set_write_time(path.c_str(), now);
}

// The folder that holds this product's copies, as a full path; none when it cannot be had.
std::optional<std::u16string> copies_folder() {
  std::u16string folder;
  char16_t name[platform::variable_name_capacity] = {};
  platform::widen_ascii_append(name, identity::cache_root_variable, platform::variable_name_capacity);
  if (char16_t* root = platform::get_environment_value(name)) {
    folder = root;
    std::free(root);
    for (const identity::IdentityString part : {identity::IdentityString::company, identity::IdentityString::product}) {
      const char16_t* value = identity::identity_string(part);
      if (value[0] != u'\0') folder = joined(folder, value);
    }
  } else {
    char16_t expanded[payload::path_capacity];
    const char16_t* spec = identity::identity_string(identity::IdentityString::unpack_folder);
    if (!path_template::expand_path_template(expanded, spec, payload::path_capacity)) return std::nullopt;
    folder = expanded;
  }
  char16_t full[payload::path_capacity];
  const std::uint32_t length = os::full_path_name(folder.c_str(), payload::path_capacity, full);
  if (length == 0 || length >= payload::path_capacity) return std::nullopt;
  return std::u16string(full, length);
}

// The product's folder, opened by its chain of trust: the path through its handle, which stays
// open until the process ends; none when a level fails.
std::optional<std::u16string> trusted_folder(const std::u16string& folder) {
  const os::Handle held = os::open_trusted_folder(folder.c_str());
  if (held == os::invalid_handle) return std::nullopt;
  char16_t path[payload::path_capacity];
  if (!os::held_directory_path(held, path, payload::path_capacity)) {
    os::close_directory(held);
    return std::nullopt;
  }
  return std::u16string(path);
}

// The run's own values and the launcher's variables, as a parent sets them; no child follows,
// so none is marked, and the application sees the launcher's own path as its first argument.
void publish_run_as_parent(RunState& state) {
  prepare_parent_environment();
  platform::remove_environment_value(identity::child_marker_variable);
  char16_t values[payload::path_capacity];
  if (!path_template::expand_path_template(values, run_values_template, payload::path_capacity)) {
    platform::fail_path_template_expansion(run_values_template);
  }
  publish_launcher_variables(state);
  char16_t** arguments = os::argument_vector();
  if (arguments != nullptr && os::argument_count() > 0) arguments[0] = const_cast<char16_t*>(state.executable.module_file_name());
}

struct CleanupRequest {
  std::u16string folder;
  std::u16string own_id;
  std::int64_t now;
  bool unused_copies;
  // Set when the application has returned: the removal stops at its next entry, and what is
  // left goes at a later start.
  std::atomic<bool> stop{false};
};

// Beside the application, never on its way: what killed starts left, and once a day the copies
// of other builds.
void cleanup_thread(void* argument) {
  auto* request = static_cast<CleanupRequest*>(argument);
  const platform::RemovalLimits limits{&request->stop};
  remove_abandoned_copies(request->folder, limits);
  if (request->unused_copies) remove_unused_copies(request->folder, request->own_id, request->now, limits);
}

void copy_into(char16_t* buffer, const std::u16string& text) {
  buffer[0] = u'\0';
  platform::append_bounded(buffer, text.c_str(), payload::path_capacity);
}

// The copy as it is at its name now: opened as itself, the user's own, reached through its
// handle, and held (shared) before it is checked, so that no start replaces it meanwhile.
struct OpenedCopy {
  os::Handle directory = os::invalid_handle;
  os::Handle hold = os::invalid_handle;
  std::u16string path;
};
enum class Opening { opened, missing, refused };
Opening open_held_copy(const std::u16string& name, OpenedCopy& opened) {
  os::FileKind kind = os::FileKind::none;
  opened.directory = os::open_directory(os::invalid_handle, name.c_str(), &kind);
  if (opened.directory == os::invalid_handle) return kind == os::FileKind::none ? Opening::missing : Opening::refused;
  char16_t path[payload::path_capacity];
  if (!os::private_to_current_user(opened.directory) || !os::held_directory_path(opened.directory, path, payload::path_capacity)) {
    return Opening::refused;
  }
  opened.path = path;
  const std::u16string marker = joined(opened.path, payload::cache_marker_name);
  opened.hold = os::hold_open(marker.c_str());
  // A marker that is there but cannot be held: a start holds the copy alone, to replace it.
  if (opened.hold == os::invalid_handle && os::file_kind(marker.c_str()) != os::FileKind::none) return Opening::refused;
  return Opening::opened;
}

void close_copy(OpenedCopy& opened) {
  if (opened.hold != os::invalid_handle) os::close_handle(opened.hold);
  if (opened.directory != os::invalid_handle) os::close_directory(opened.directory);
  opened = {};
}

std::optional<KeptCopy> open_copy(RunState& state, payload::AttachedData attached_data, bool elevated,
                                  bool (*may_run_from)(const std::u16string& folder)) {
  const std::u16string id = content_id();
  if (!payload::is_content_id(id)) return std::nullopt;
  std::optional<std::u16string> named_folder = copies_folder();
  if (!named_folder) return std::nullopt;
  if (elevated) *named_folder += u" (elevated)";
  const payload::AttachedDataHeader header = payload::read_attached_data_header(attached_data);
  const CopyTable table = read_copy_table(header);
  if (table.paths.empty()) return std::nullopt;
  const std::optional<std::u16string> folder = trusted_folder(*named_folder);
  if (!folder) return std::nullopt;
  if (may_run_from != nullptr && !may_run_from(*folder)) return std::nullopt;

  const std::u16string copy = joined(*folder, id);
  const std::u16string named_copy = joined(*named_folder, id);
  // Room for the longest path, and for the staging folder's longer name.
  for (const std::u16string& path : table.paths) {
    if (std::max(copy.size(), named_copy.size()) + 32 + path.size() >= payload::path_capacity) return std::nullopt;
  }
  const std::int64_t now = os::system_time_as_file_time();
  bool record_use = true;
  OpenedCopy opened;
  for (int round = 0; round < publish_rounds && opened.hold == os::invalid_handle; ++round) {
    switch (open_held_copy(copy, opened)) {
      case Opening::refused: close_copy(opened); return std::nullopt;
      case Opening::opened: {
        const CopyCheck check = opened.hold != os::invalid_handle ? check_copy(opened.path, table, id) : CopyCheck{};
        if (check.verdict == CopyCheck::Verdict::sound) {
          record_use = !check.last_use || now - *check.last_use >= use_record_interval;
          continue;
        }
        // Mended or replaced only while no start holds it: a running copy stays whole, and this
        // start then runs from a fresh directory.
        close_copy(opened);
        if (check.verdict == CopyCheck::Verdict::mend) {
          if (!mend_unheld_copy(copy, header, table, check)) return std::nullopt;
          continue;
        }
        if (!remove_copy(copy)) return std::nullopt;
        break;
      }
      case Opening::missing: break;
    }
    // Each try its own: a run that falls back to a fresh directory must find nothing of a staging
    // folder in its state, and a second try nothing of the first one's in the unpacker's.
    const auto unpacker = std::make_unique<payload::Unpacker>();
    const auto staged = std::make_unique<payload::UnpackResult>();
    // A first start unpacks all as a fresh run does, and shows it the same way. Closing the window
    // ends this start at once; the next start removes the staging folder it leaves.
    UnpackProgress progress;
    progress.start(chosen_progress_indicator(), attached_data, *staged, [](void*) { os::end_as_interrupted(); }, nullptr);
    const Published published = publish_copy(copy, id, attached_data, table, *unpacker, *staged);
    progress.end();
    if (published == Published::failed) return std::nullopt;
  }
  if (opened.hold == os::invalid_handle) {
    close_copy(opened);
    return std::nullopt;
  }
  // The hold and the copy's handle stay open until this process ends: the removal of unused
  // copies leaves a copy in use alone, and the paths below go through the handle.
  copy_into(state.unpack_directory, named_copy);
  copy_into(state.unpacked.main_library_path, joined(opened.path, table.paths[0]));
  if (record_use) record_use_at(opened.path, now);
  return KeptCopy{*folder, id, now, record_use, opened.path};
}

}  // namespace

bool cached_executable() { return content_id()[0] != u'\0'; }

std::optional<KeptCopy> open_kept_copy(RunState& state, payload::AttachedData attached_data,
                                       bool (*may_run_from)(const std::u16string& folder)) {
  // An elevated process keeps copies of its own that the same user's unelevated processes
  // cannot write: owned by the administrators, in a folder beside the user's.
  const bool elevated = os::runs_elevated();
  os::keep_private_to_administrators(elevated);
  std::optional<KeptCopy> copy = open_copy(state, attached_data, elevated, may_run_from);
  os::keep_private_to_administrators(false);
  return copy;
}

int run_beside_clean_up(const KeptCopy& copy, const std::function<int()>& application) {
  // Ended before the process exits, so that it never holds a lock that the exit needs. Never
  // freed: an application that ends the process itself ends it with the thread still running.
  // Most starts find nothing to clean up, and then start no thread: its start and end would
  // be the larger part of the time beyond the application's own.
  CleanupRequest* request = nullptr;
  os::Handle cleanup = nullptr;
  if (copies_to_clean_up(copy.folder, copy.id, copy.record_use)) {
    request = new CleanupRequest{copy.folder, copy.id, copy.now, copy.record_use};
    cleanup = os::start_joinable_thread(cleanup_thread, request);
  }
  const int exit_code = application();
  if (cleanup != nullptr) {
    request->stop.store(true);
    os::join_thread(cleanup);
  }
  return exit_code;
}

std::optional<int> run_from_kept_copy(RunState& state, payload::AttachedData attached_data, bool child) {
  const std::optional<KeptCopy> copy = open_kept_copy(state, attached_data);
  if (!copy) return std::nullopt;
  if (!child) publish_run_as_parent(state);
  return run_beside_clean_up(*copy, [&state] { return hand_off_to_main_library(state); });
}

}  // namespace launcher
