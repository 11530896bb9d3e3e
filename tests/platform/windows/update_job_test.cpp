// The update service's job for one request, against a real loopback bucket and a stand-in
// msiexec.exe in the system folder it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <mutex>

#include "core/service/update_install.h"
#include "platform/windows/install_site.h"
#include "platform/windows/service_handover.h"
#include "support/fake_tools.h"
#include "support/test_support.h"
#include "support/update_signer.h"
#include "support/wait_until.h"

namespace corvell {
namespace {

using ::testing::HasSubstr;

const QByteArray kPackage("the new package's bytes");

class UpdateJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner is installed beside the program; the service copies it to its own folder.
    QFile::copy(QStringLiteral(CORVELL_INSTALL_RUNNER_EXE),
                program.filePath(WindowsInstallSite::runnerFileName()));
    for (const char* channel : {"version", "version_test"}) {
      const std::string path = std::string("/cv3/updates/") + channel + ".json";
      server.server().Get(path, [this](const auto&, auto& res) {
        std::lock_guard lock(mutex);
        res.set_content(manifest, "application/json");
      });
      server.server().Get(path + ".sig", [this](const auto&, auto& res) {
        std::lock_guard lock(mutex);
        if (signature.empty()) res.status = 404;
        else res.set_content(signature, "text/plain");
      });
    }
    server.server().Get("/pkg/update.msi", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex);
      res.set_content(served.toStdString(), "application/octet-stream");
    });
    server.start();
  }

  // The bucket offers `fields` (the package's address on this server), signed by `by`.
  void offer(test::ManifestFields fields, const test::UpdateSigner* by) {
    fields.url = server.baseUrl().toStdString() + "/pkg/update.msi";
    std::lock_guard lock(mutex);
    manifest = test::signedManifestText(fields);
    signature = by ? by->sign(manifest) : std::string();
  }

  UpdateJob job(std::string signer = {}) const {
    UpdateJob j;
    j.bucketBase = server.baseUrl();
    j.keys = {maker.publicKey()};
    j.signerSha256 = std::move(signer);
    j.installedVersion = "3.0.55";
    j.workFolder = program.filePath("update");
    j.resultPath = ServiceHandover::resultPath(program.path());
    return j;
  }

  // The outcome the service or, once it took the package, the installer runner left.
  UpdateResult run(const std::string& channel, const UpdateJob& j) {
    const QString resultPath = ServiceHandover::resultPath(program.path());
    QFile::remove(resultPath);
    WindowsInstallSite site(program.path(), tools.binDir(), /*runnerWaits=*/false);
    QNetworkAccessManager http;
    const std::optional<UpdateResult> refused = QCoro::waitFor(runUpdateJob(channel, j, &site, &http));
    if (refused) return *refused;
    std::optional<UpdateResult> written;
    test::waitUntil([&] {
      written = parseUpdateResult(test::readFile(resultPath).toStdString());
      return written.has_value();
    }, std::chrono::seconds(30));
    return written.value_or(UpdateResult{});
  }

  std::mutex mutex;
  std::string manifest, signature;
  QByteArray served = kPackage;
  test::LoopbackServer server;
  test::UpdateSigner maker{false};
  test::FakeTools tools{{"msiexec.exe"}};
  test::TempDir program;
};

TEST_F(UpdateJobTest, InstallsTheSignedPackageFromItsOwnFolderAndLeavesTheResult) {
  tools.onGlob("msiexec.exe", "*").exit(0).times(1);
  tools.onGlob("msiexec.exe", "*").exit(87);  // ERROR_INVALID_PARAMETER (1603 does not fit a POSIX exit status)
  offer({"3.1.0", "", kPackage, std::nullopt}, &maker);
  const UpdateResult result = run("test", job());
  EXPECT_TRUE(result.installed) << result.reason;
  EXPECT_EQ(result.channel, "test");
  EXPECT_EQ(result.version, "3.1.0");
  EXPECT_EQ(result.installerExitCode, 0);
  // Windows Installer, from the system folder, quietly, on the copy in the service's folder.
  const auto calls = tools.calls("msiexec.exe");
  ASSERT_EQ(calls.size(), 1);
  const QString work = QDir::toNativeSeparators(program.filePath("update"));
  EXPECT_EQ(calls[0].args, (QStringList{"/i", work + QDir::separator() + "update.msi", "/qn",
                                        "/norestart", "/l*v",
                                        work + QDir::separator() + "installer.log"}));
  // The package is gone once installed; the runner ran from the folder, which is the service's
  // alone.
  EXPECT_FALSE(QFile::exists(program.filePath("update/update.msi")));
  EXPECT_TRUE(QFile::exists(program.filePath("update/" + WindowsInstallSite::runnerFileName())));
#ifndef Q_OS_WIN
  EXPECT_EQ(QFile::permissions(program.filePath("update")) & 0x0077, 0);
#endif

  // Windows Installer's refusal is the person's to read, with where its log is.
  const UpdateResult refused = run("production", job());
  EXPECT_FALSE(refused.installed);
  EXPECT_EQ(refused.installerExitCode, 87);
  EXPECT_THAT(refused.reason, HasSubstr("exit code 87"));
  EXPECT_THAT(refused.reason, HasSubstr("installer.log"));
}

// Nothing runs unless the maker signed it, it is current, newer, and the bytes are the ones signed.
TEST_F(UpdateJobTest, RefusesWhatTheMakerDidNotSign) {
  const test::UpdateSigner stranger(false);
  const auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(24);
  struct Case {
    const char* what;
    test::ManifestFields fields;
    const test::UpdateSigner* by;
    std::string channel;
    QByteArray served;
    std::string reason;
    std::string signer;
  };
  const QByteArray longer = kPackage + "!";
  QByteArray swapped = kPackage;
  swapped[0] = 'T';
  const std::vector<Case> cases = {
      {"unsigned", {"3.1.0", "", kPackage, std::nullopt}, nullptr, "production", kPackage,
       "the update's manifest could not be fetched (the manifest's signature did not arrive (HTTP 404))", ""},
      {"another key", {"3.1.0", "", kPackage, std::nullopt}, &stranger, "production", kPackage,
       "the manifest does not carry the maker's signature", ""},
      {"expired", {"3.1.0", "", kPackage, yesterday}, &maker, "production", kPackage,
       "the signed manifest expired on ", ""},
      {"not newer", {"3.0.55", "", kPackage, std::nullopt}, &maker, "production", kPackage,
       "version 3.0.55 is not newer than the installed 3.0.55", ""},
      {"no length or digest", {"3.1.0", "", std::nullopt, std::nullopt}, &maker, "production",
       kPackage, "the signed manifest gives no SHA-256 or length for the package", ""},
      {"longer than signed", {"3.1.0", "", kPackage, std::nullopt}, &maker, "production", longer,
       "the package could not be downloaded", ""},
      {"other bytes", {"3.1.0", "", kPackage, std::nullopt}, &maker, "production", swapped,
       "the downloaded package is not the one the maker signed (its length or SHA-256 differ)", ""},
      {"another signer's package", {"3.1.0", "", kPackage, std::nullopt}, &maker, "production",
       kPackage, "", std::string(64, 'a')},
      {"not a channel", {"3.1.0", "", kPackage, std::nullopt}, &maker,
       "production\" & calc.exe", kPackage, "the request named no update channel", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.fields, c.by);
    {
      std::lock_guard lock(mutex);
      served = c.served;
    }
    const UpdateResult result = run(c.channel, job(c.signer));
    EXPECT_FALSE(result.installed);
    if (!c.reason.empty()) {
      EXPECT_THAT(result.reason, ::testing::StartsWith(c.reason));
    }
    EXPECT_FALSE(result.reason.empty());
    EXPECT_FALSE(QFile::exists(program.filePath("update/update.msi")));
    // The result is there for every person's Corvell to say.
    const std::optional<UpdateResult> written = parseUpdateResult(
        test::readFile(ServiceHandover::resultPath(program.path())).toStdString());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->reason, result.reason);
  }
  EXPECT_TRUE(tools.calls("msiexec.exe").isEmpty());
}

}  // namespace
}  // namespace corvell
