#include "support/fake_tools.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include "platform/windows/system_tools.h"
#endif

namespace corvell::test {

namespace {
void put(const QString& path, const QByteArray& bytes) { writeFile(path, bytes); }
}  // namespace

FakeCase& FakeCase::out(const QByteArray& bytes) {
  put(dir_ + "/stdout", bytes);
  return *this;
}
FakeCase& FakeCase::err(const QByteArray& bytes) {
  put(dir_ + "/stderr", bytes);
  return *this;
}
FakeCase& FakeCase::exit(int code) {
  put(dir_ + "/exit", QByteArray::number(code));
  return *this;
}
FakeCase& FakeCase::delay(double seconds) {
  put(dir_ + "/delay", QByteArray::number(seconds, 'f', 3));
  return *this;
}
FakeCase& FakeCase::hang() {
  put(dir_ + "/hang", "");
  return *this;
}
FakeCase& FakeCase::times(int n) {
  put(dir_ + "/times", QByteArray::number(n));
  return *this;
}
FakeCase& FakeCase::run(const QByteArray& shCode) {
  put(dir_ + "/run", shCode);
  return *this;
}

FakeCase& FakeCase::whenArgFileHas(int n, const QByteArray& text) {
  put(dir_ + "/when", QByteArray::number(n) + '\n' + text + '\n');
  return *this;
}
FakeCase& FakeCase::copyToArg(int n, const QString& source) {
  put(dir_ + "/copy", QByteArray::number(n) + '\n' + source.toUtf8() + '\n');
  return *this;
}

FakeTools::FakeTools(const QStringList& tools) {
  for (const QString& tool : tools) installAt(tool, bin_.filePath(tool));
  path_ = std::make_unique<ScopedPathPrepend>(bin_.path());
  env_ = std::make_unique<ScopedEnv>("FAKE_TOOLS_STATE", state_.path().toLocal8Bit());
#ifdef Q_OS_WIN
  // The platform starts the system's own tools from the system folder: the stand-ins' folder is
  // that folder while they stand in, for this process (the hook) and for the programs it starts
  // (CORVELL_SYSTEM_DIR, which a copy not installed per machine takes). PowerShell lives in a
  // folder of its own there.
  if (tools.contains(QStringLiteral("powershell.exe"))) {
    installAt(QStringLiteral("powershell.exe"),
              bin_.filePath(QStringLiteral("WindowsPowerShell/v1.0/powershell.exe")));
  }
  oldSystemFolder_ = testing::setSystemFolder(QDir::toNativeSeparators(bin_.path()));
  systemEnv_ =
      std::make_unique<ScopedEnv>("CORVELL_SYSTEM_DIR", QDir::toNativeSeparators(bin_.path()));
  // Windows looks for a program named without a folder in the current folder before System32
  // and PATH: the stand-ins' folder is the current one while they stand in.
  current_ = std::make_unique<ScopedCurrentDir>(bin_.path());
#endif
}

FakeTools::~FakeTools() {
#ifdef Q_OS_WIN
  testing::setSystemFolder(oldSystemFolder_);
#endif
}

void FakeTools::installAt(const QString& tool, const QString& path) const {
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The Windows stand-in is always "<name>.exe" and goes by the case folder that exists, with or
  // without ".exe": the folder is there from the start, so that a tool given no answers still
  // records its calls under the name the test asks for.
  QDir().mkpath(state_.filePath("cases/" + tool));
#ifdef Q_OS_WIN
  // Windows finds programs by their .exe name; the stand-in takes its name from its file name.
  const QString exe = path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? path : path + ".exe";
  QFile::remove(exe);
  QFile::copy(QStringLiteral(CORVELL_FAKE_TOOL_EXE), exe);
#else
  QFile::remove(path);
  writeScript(path, readFile(fakesDir() + "/fake_tool"));
  // The tool's name comes from the file name: keep the requested one.
#endif
}

FakeCase FakeTools::addCase(const QString& tool) {
  const QString dir =
      state_.filePath(QStringLiteral("cases/%1/%2").arg(tool).arg(next_++, 4, 10, QChar('0')));
  QDir().mkpath(dir);
  return FakeCase(dir);
}

FakeCase FakeTools::on(const QString& tool, const QStringList& args) {
  FakeCase c = addCase(tool);
  QByteArray joined;
  for (const QString& a : args) joined += a.toUtf8() + '\0';
  put(c.dir() + "/args", joined);
  return c;
}

FakeCase FakeTools::onGlob(const QString& tool, const QString& glob) {
  FakeCase c = addCase(tool);
  put(c.dir() + "/glob", glob.toUtf8());
  return c;
}

QList<FakeTools::Call> FakeTools::calls(const QString& tool) const {
  QDir dir(state_.filePath("calls/" + tool));
  // Names are "<nanoseconds>-<pid>", the time the stand-in took once running. Tools started
  // together can take it in any order: where the stand-in noted when the system created it
  // ("<time> <pid>"), that orders them as their caller started them.
  struct Started {
    QString name;
    unsigned long long ns = 0;
    std::optional<std::pair<unsigned long long, unsigned long long>> spawned;
  };
  std::vector<Started> started;
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    Started s{name, name.section('-', 0, 0).toULongLong(), std::nullopt};
    const QList<QByteArray> spawned =
        readFile(dir.filePath(name + "/spawned")).trimmed().split(' ');
    if (spawned.size() == 2) s.spawned.emplace(spawned[0].toULongLong(), spawned[1].toULongLong());
    started.push_back(std::move(s));
  }
  std::sort(started.begin(), started.end(), [](const Started& a, const Started& b) {
    if (a.spawned && b.spawned && *a.spawned != *b.spawned) return *a.spawned < *b.spawned;
    return a.ns < b.ns;
  });
  QStringList names;
  for (const Started& s : started) names << s.name;
  QList<Call> result;
  for (const QString& name : names) {
    Call call;
    const QByteArray raw = readFile(dir.filePath(name + "/args"));
    QList<QByteArray> parts = raw.split('\0');
    if (!parts.isEmpty()) parts.removeLast();  // after the last terminator
    for (const QByteArray& p : parts) call.args << QString::fromUtf8(p);
    call.script = readFile(dir.filePath(name + "/script"));
    call.commandLine = readFile(dir.filePath(name + "/cmdline"));
    call.matched = !QFile::exists(dir.filePath(name + "/unmatched"));
    call.startedNs = name.section('-', 0, 0).toULongLong();
    call.pid = name.section('-', 1, 1).toLongLong();
    call.endedNs = readFile(dir.filePath(name + "/ended")).trimmed().toULongLong();
    result << call;
  }
  return result;
}

}  // namespace corvell::test
