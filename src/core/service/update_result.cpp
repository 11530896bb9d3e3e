/*
 * Turns an update outcome into JSON and back, words it for a person, and makes sure it is
 * announced once. The writer and the parser must agree on key names and types, since the parser
 * rejects the whole object over one required key that is missing or wrong. Whether a result was
 * already told is decided by its timestamp alone, kept in a small file in the data folder.
 */
#include "core/service/update_result.h"

#include <QDir>
#include <QFile>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"

namespace corvell {

namespace {
// The result a person was last told of, by the time the service wrote it.
constexpr const char* kToldFile = "update_result_told.txt";
}  // namespace

// The exit code is written as null when no installer ran, so the key is there in every file.
std::string formatUpdateResult(const UpdateResult& result) {
  Json json = Json::object();
  json["channel"] = result.channel;
  json["version"] = result.version;
  json["installed"] = result.installed;
  json["reason"] = result.reason;
  json["installerExitCode"] =
      result.installerExitCode ? Json(*result.installerExitCode) : Json(nullptr);
  json["at"] = formatUtcIso(result.at);
  json["restarted"] = result.restarted;
  return json.dump(2) + "\n";
}

// at() throws on a missing key and get() on a wrong type; the catch turns both into nullopt, so a
// half-filled result never gets out.
std::optional<UpdateResult> parseUpdateResult(std::string_view text) {
  try {
    const Json json = parseBoundedJson(text);
    if (!json.is_object()) return std::nullopt;
    UpdateResult result;
    result.channel = json.at("channel").get<std::string>();
    result.version = json.at("version").get<std::string>();
    result.installed = json.at("installed").get<bool>();
    result.reason = json.at("reason").get<std::string>();
    if (const Json* code = jsonValue(json, "installerExitCode"))
      result.installerExitCode = code->get<int>();
    const std::optional<Timestamp> at = parseIsoTimestamp(json.at("at").get<std::string>());
    if (!at) return std::nullopt;
    result.at = *at;
    result.restarted = json.at("restarted").get<bool>();
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QString updateResultText(const UpdateResult& result) {
  const QString version = QString::fromStdString(result.version);
  if (result.installed) return QStringLiteral("Updated to ") + version;
  const QString why = QString::fromStdString(result.reason);
  // The version is empty when the request was refused before a manifest could be verified, for
  // example when the fetch failed.
  if (version.isEmpty()) return QStringLiteral("The update was not installed: ") + why;
  return QStringLiteral("Update ") + version + QStringLiteral(" was not installed: ") + why;
}

std::optional<UpdateResult> takeUntoldUpdateResult(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Reads at most 64 KiB; an object that runs past that is cut off and fails to parse.
  const QByteArray bytes = file.read(64 * 1024);
  const std::optional<UpdateResult> result =
      parseUpdateResult(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (!result) return std::nullopt;
  // The finishing time identifies the result, so a later update with the same version and reason
  // is still told.
  const QByteArray stamp = QByteArray::fromStdString(formatUtcIso(result->at));
  const QString toldPath = dataFilePath(QString::fromLatin1(kToldFile));
  QFile told(toldPath);
  // trimmed() drops the newline written with the mark. A missing or unreadable mark counts as not
  // told.
  if (told.open(QIODevice::ReadOnly) && told.read(256).trimmed() == stamp) return std::nullopt;
  QDir().mkpath(dataDir());
  // Told once: when the mark cannot be kept, the person hears it again at the next start,
  // which beats never hearing it.
  replaceFile(toldPath, stamp + "\n");
  return result;
}

}  // namespace corvell
