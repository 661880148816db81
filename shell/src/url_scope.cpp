// Wildcard patterns (window labels, URL scopes) and the URL opener's scope
// check.

#include <fmt/format.h>

#include "zentarix/shell/acl.hpp"

namespace zentarix::shell {

WildcardPattern compile_wildcard(std::string_view pattern) {
  WildcardPattern compiled{std::string(pattern), {}};
  for (;;) {
    const auto star = pattern.find('*');
    compiled.pieces.emplace_back(pattern.substr(0, star));
    if (star == std::string_view::npos) break;
    pattern.remove_prefix(star + 1);
  }
  return compiled;
}

bool wildcard_matches(const WildcardPattern& pattern, std::string_view text) {
  const auto& pieces = pattern.pieces;
  if (pieces.empty()) return false;  // only a default-constructed pattern; it matches nothing
  if (pieces.size() == 1) return text == pieces.front();

  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;

  // The pieces between the stars, each at its leftmost place after the
  // previous one; leftmost placement never loses a match.
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const auto at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

Status check_open_url(const CompiledUrlScope& scope, std::string_view url) {
  auto matches = [url](const std::vector<WildcardPattern>& patterns) {
    for (const auto& pattern : patterns) {
      if (wildcard_matches(pattern, url)) return true;
    }
    return false;
  };
  if (matches(scope.deny) || !matches(scope.allow)) {
    return fail(fmt::format("Not allowed to open url {}", url));
  }
  return {};
}

}  // namespace zentarix::shell
