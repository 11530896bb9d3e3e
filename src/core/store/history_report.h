#pragma once

// The stored history in words and as JSON, for support staff (corvell-scan --history).

#include <optional>
#include <string>

#include "core/store/history_store.h"

namespace corvell {

// One table per drive (or only the drive of `serial`), oldest row first, then the battery's
// table when no serial is given. Times are local. Says so when nothing is stored.
std::string historyText(const HistoryStore& store, const std::optional<std::string>& serial);

// {"drives": [{"serial", "model", "label", "rows": [...]}], "battery": [...]}; "battery" only
// when no serial is given. Times in UTC.
Json historyJson(const HistoryStore& store, const std::optional<std::string>& serial);

}  // namespace corvell
