#include "platform/windows/tool_json.h"

#include <stdexcept>

namespace corvell {

namespace {
// smartctl's and ConvertTo-Json's output stays within a handful of levels.
constexpr int kMaxDepth = 64;
}  // namespace

Json parseToolJson(const std::string& text) {
  return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) throw std::runtime_error("JSON nested deeper than 64 levels");
    return true;
  });
}

}  // namespace corvell
