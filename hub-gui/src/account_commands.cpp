// Sign-in, registration, sign-out and the account query. The web-API calls
// run as blocking jobs; the session file and the in-memory session change
// only through save_session (sign-in) and the sign-out below.

#include <filesystem>
#include <system_error>

#include "zentarix/hub/api_client.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/data_folder.hpp"
#include "zentarix/hub/stores.hpp"

namespace zentarix::hub {

namespace {

// Runs a sign-in job (login or registration) and stores its session.
template <class Job>
shell::Task<CommandAnswer> sign_in(AppState& state, Job job) {
  auto joined = co_await shell::run_blocking(std::move(job));
  if (!joined) co_return std::unexpected(join_error_text(joined.error()));
  if (!*joined) co_return std::unexpected(joined->error().full_text());
  // The API base is read again: the job ran without holding it.
  auto summary = save_session(state, std::move(**joined), current_api_base(state));
  if (!summary) co_return std::unexpected(summary.error().full_text());
  co_return write_session_summary(*summary);
}

}  // namespace

shell::Task<CommandAnswer> auth_login(AppState& state, std::string email, std::string password) {
  std::string api_base = current_api_base(state);
  JsonBody body;
  body.emplace("email", std::move(email));
  body.emplace("password", std::move(password));
  auto job = [api_base = std::move(api_base), body = std::move(body)] {
    return api_login(api_base, body);
  };
  co_return co_await sign_in(state, std::move(job));
}

shell::Task<CommandAnswer> auth_register(AppState& state, std::string email, std::string password,
                                         std::optional<std::string> display_name) {
  std::string api_base = current_api_base(state);
  JsonBody body;
  body.emplace("display_name", display_name ? json::Value(std::move(*display_name)) : json::Value());
  body.emplace("email", std::move(email));
  body.emplace("password", std::move(password));
  auto job = [api_base = std::move(api_base), body = std::move(body)] {
    return api_register(api_base, body);
  };
  co_return co_await sign_in(state, std::move(job));
}

shell::Task<CommandAnswer> auth_logout(AppState& state) {
  std::string api_base = current_api_base(state);
  std::optional<std::string> token = current_token(state);
  if (token) {
    auto job = [api_base = std::move(api_base), token = std::move(*token)] {
      return api_logout(api_base, token);
    };
    // Whatever the web API answers (or if it cannot be reached), the user is
    // signed out here; the request only has to finish first.
    (void)co_await shell::run_blocking(std::move(job));
  }
  state.session.set(std::nullopt);
  std::error_code ignored;
  std::filesystem::remove(session_file_path(), ignored);
  // Copies of the token an interrupted save may have left beside it.
  remove_leftover_temp_files(hub_data_dir());
  co_return std::string("null");
}

shell::Task<CommandAnswer> auth_whoami(AppState& state) {
  std::string api_base = current_api_base(state);
  std::optional<std::string> token = current_token(state);
  if (!token) co_return std::unexpected(std::string("Not signed in"));
  auto job = [api_base = std::move(api_base), token = std::move(*token)] {
    return api_me(api_base, token);
  };
  auto joined = co_await shell::run_blocking(std::move(job));
  if (!joined) co_return std::unexpected(join_error_text(joined.error()));
  if (!*joined) co_return std::unexpected(joined->error().full_text());
  co_return json::write_compact(**joined);
}

}  // namespace zentarix::hub
