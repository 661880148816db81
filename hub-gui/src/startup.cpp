#include "zentarix/hub/startup.hpp"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zentarix/common/log.hpp"
#include "zentarix/hub/app_config.hpp"
#include "zentarix/hub/background.hpp"
#include "zentarix/hub/dispatch.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/platform/text.hpp"
#include "zentarix/shell/builder.hpp"

namespace zentarix::hub {
namespace {

std::optional<std::string> read_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---- Toolkit log records -------------------------------------------------

// The most verbose level the installed filter can let through; -1: none.
// Records above it are dropped before anything is formatted.
std::atomic<int> toolkit_max_level{-1};

log::Level level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return log::Level::error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return log::Level::warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return log::Level::info;
  return log::Level::debug;
}

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

// The toolkit's records become events whose target is the record's log
// domain ("Gtk", "GLib-GObject", ...).
GLogWriterOutput write_toolkit_record(GLogLevelFlags flags, const GLogField* fields,
                                      gsize n_fields, gpointer) {
  const log::Level level = level_of(flags);
  if (static_cast<int>(level) > toolkit_max_level.load(std::memory_order_relaxed)) {
    return G_LOG_WRITER_HANDLED;
  }
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN" && !field_text(fields[i]).empty()) domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  log::emit(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

// ---- The configuration thread --------------------------------------------

struct ThreadStart {
  const std::function<void()>* body;
};

void* config_thread_main(void* raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  ::pthread_setname_np(::pthread_self(), std::string(kConfigThreadName).c_str());
  (*start->body)();
  return nullptr;
}

Error thread_creation_error(int code) {
  return make_error("unable to create thread with 8MiB stack",
                    std::system_category().message(code));
}

}  // namespace

void init_logging() {
  const log::Filter filter = log::filter_from_env_value(read_env(log::kFilterVariable));
  const bool colour = log::colour_from_env_value(read_env("NO_COLOR"));
  const std::optional<log::Level> most_verbose = log::max_level(filter);
  log::install(filter, colour);
  toolkit_max_level.store(most_verbose ? static_cast<int>(*most_verbose) : -1,
                          std::memory_order_relaxed);
  // GLib allows its writer to be replaced once per process.
  static std::once_flag routed;
  std::call_once(routed, [] { g_log_set_writer_func(write_toolkit_record, nullptr, nullptr); });
}

std::string api_base_from(const std::optional<std::string>& raw_value) {
  std::string base = raw_value && platform::is_valid_utf8(*raw_value)
                         ? *raw_value
                         : std::string(default_api_base());
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string resolve_api_base() { return api_base_from(read_env(kApiBaseVariable)); }

Status run_on_config_thread(const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (int rc = ::pthread_attr_init(&attributes); rc != 0) return fail(thread_creation_error(rc));
  ThreadStart start{&body};
  pthread_t thread;
  int rc = ::pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes);
  if (rc == 0) rc = ::pthread_create(&thread, &attributes, config_thread_main, &start);
  ::pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(thread_creation_error(rc));
  if (rc = ::pthread_join(thread, nullptr); rc != 0) {
    fatal(fmt::format("join the configuration thread: {}", std::system_category().message(rc)));
  }
  return {};
}

shell::GeneratedAppConfig run_config_builder_thread(shell::AssetTable assets) {
  return build_generated_app_config(std::move(assets));
}

void hub_main() {
  init_logging();

  shell::AppBuilder builder = shell::make_builder();
  shell::register_component(builder, shell::Component::opener);
  shell::register_component(builder, shell::Component::updater);
  shell::register_component(builder, shell::Component::process);

  std::string api_base = resolve_api_base();
  std::optional<StoredSession> session = load_stored_session();
  InstalledDb installed = load_installed_db();
  shell::manage_state(builder,
                      build_app_state(std::move(api_base), std::move(session), std::move(installed)));
  shell::set_command_handler(builder, dispatch_command);
  shell::set_setup_hook(builder, startup_hook);

  std::optional<shell::GeneratedAppConfig> config;
  shell::AssetTable assets;  // nothing of the page is compiled in
  if (auto made = run_on_config_thread(
          [&config, &assets] { config.emplace(run_config_builder_thread(std::move(assets))); });
      !made) {
    fatal(made.error().full_text());
  }

  Result<int> exit_code = shell::run(std::move(builder), std::move(*config));
  if (!exit_code) {
    fatal(fmt::format("running the application failed: {}", exit_code.error().full_text()));
  }
  // Background tasks may still be running on the runtime's threads: end the
  // process here rather than run static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(*exit_code);
}

}  // namespace zentarix::hub
