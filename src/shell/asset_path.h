#pragma once
// The pure half of the asset server's scope: which file a request target
// names, and whether a path lies within a released folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::shell {

// The absolute file path named by a request target
// "/<secret>/<encoded path>[?query][#fragment]", decoded once; nullopt when
// the secret does not match (compared in constant time), an escape is
// malformed, or the decoded path is not absolute or holds a NUL byte.
std::optional<std::string> asset_request_path(std::string_view target, std::string_view secret);

// Whether `inner` equals `outer` or lies below it, component by component.
// Both are taken as canonical paths: nothing is resolved here.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace quorel::shell
