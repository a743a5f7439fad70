#include "ruroz_skill_core/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace ruroz::paths {

fs::path standardized(const fs::path& path) {
  fs::path n = path.lexically_normal();
  if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path r = fs::weakly_canonical(absolute, ec);
  return standardized(ec ? absolute : r);
}

}  // namespace ruroz::paths
