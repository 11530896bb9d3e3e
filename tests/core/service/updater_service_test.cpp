/*
 * Checks updating at two levels. The plain tests call free functions (version comparison,
 * timestamps, the 24-hour rule, manifest verification) with fixed inputs, while the fixture tests
 * drive the service against a loopback HTTP server and a scripted installer. A typical fixture
 * test sets the manifest to be served, waits for a coroutine of the service, then inspects the
 * collected log lines, the installer's requests and the exit codes. The served manifest is shared
 * with the server's threads under a mutex. Log pointer, message handler, environment and recorded
 * failures are process-wide, so the fixture puts them back after each test.
 */
#include "core/service/updater_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/model/scan_records.h"
#include "core/service/installer_handover.h"
#include "core/service/update_trust.h"
#include "support/test_support.h"
#include "support/scripted_installer.h"
#include "support/update_signer.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Lines of the "Updater" diagnostic category, collected while a test runs.
std::vector<std::string>* g_updaterLog = nullptr;
// Qt takes a plain function pointer here, so the handler cannot capture the fixture and reaches
// its log through the global pointer. While it is installed, messages of other categories are
// dropped, not passed on to the previous handler.
void collectUpdaterLines(QtMsgType, const QMessageLogContext& context, const QString& message) {
  // The category may be null, and building a std::string from null is undefined, so it is tested
  // before the comparison.
  if (g_updaterLog && context.category && std::string(context.category) == "Updater")
    g_updaterLog->push_back(message.toStdString());
}

// Holds slow handlers of the server until the test ends.
struct Gate {
  // Guards `open`, which stays true once set: a handler that arrives after the release passes
  // straight through.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wake-ups and a release that came first. The 10 s are real
    // time, untouched by the test time scale, and bound the wait if nobody releases the gate.
    cv.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    {
      // Changing the flag under the lock keeps a waiter from testing it, finding it false and then
      // going to sleep just after the notification.
      std::lock_guard lock(mutex);
      open = true;
    }
    // Several requests can be held at once, so one notification for a single waiter would not be
    // enough.
    cv.notify_all();
  }
};

using RecordingHandover = test::ScriptedInstaller;

using test::manifestOf;

class UpdaterTest : public ::testing::Test {
 protected:
  // The log pointer is set before the handler is installed, so no line is lost in between. Routes
  // are registered before the server starts, and the bucket URL is published last because it needs
  // the running server's address.
  void SetUp() override {
    g_updaterLog = &log;
    previousHandler = qInstallMessageHandler(collectUpdaterLines);
    // The handlers run on server threads. The two channels differ in path and hit counter but
    // share one answer, so a test can tell from the counters which channel was asked.
    server.server().Get("/cv3/updates/version.json", [this](const auto&, auto& res) {
      ++manifestHits;
      answerManifest(res);
    });
    server.server().Get("/cv3/updates/version_test.json", [this](const auto&, auto& res) {
      ++testManifestHits;
      answerManifest(res);
    });
    for (const char* path : {"/cv3/updates/version.json.sig", "/cv3/updates/version_test.json.sig"}) {
      server.server().Get(path, [this](const auto&, auto& res) {
        std::lock_guard lock(mutex);
        // An empty signature stands for a signature file that does not exist and gives 404, not an
        // empty 200 answer.
        if (signature.empty()) {
          res.status = 404;
          return;
        }
        res.set_content(signature, "text/plain");
      });
    }
    server.start();
    // A trailing slash on the setting is tolerated.
    bucketEnv = std::make_unique<test::ScopedEnv>("CORVELL_UPDATE_BUCKET_URL",
                                                  server.baseUrl().toLocal8Bit() + "/");
    // Records the code where the service would end the program, so a test can see that an exit was
    // requested and carry on.
    service.setExitHandler([this](int code) { exitCodes.push_back(code); });
  }

  // The gate opens first: a handler still held there would otherwise keep the server's destructor
  // waiting for up to the gate's 10 s.
  void TearDown() override {
    gate.release();
    qInstallMessageHandler(previousHandler);
    g_updaterLog = nullptr;
    // A listener set by a test may capture that test's locals by reference, and these are already
    // gone when TearDown runs.
    setHandoverFailureListener({});
    testing::forgetHandoverFailure();
  }

  void answerManifest(httplib::Response& res) {
    std::unique_lock lock(mutex);
    if (manifestHangs) {
      // The mutex is given up before the wait. Holding it would block the signature handlers and
      // any test that wants to change the manifest while a request hangs.
      lock.unlock();
      gate.wait();
      return;
    }
    res.status = manifestStatus;
    res.set_content(manifest, "application/json");
  }

  // Served with `by`'s signature (none: no signature file).
  void setManifest(const std::string& body, int status = 200,
                   const test::UpdateSigner* by = nullptr) {
    std::lock_guard lock(mutex);
    manifest = body;
    manifestStatus = status;
    // The signature covers exactly the bytes that will be served. Changing the body without
    // signing again would turn the test into one about a bad signature.
    signature = (by ? by : &signer)->sign(body);
  }
  void setUnsignedManifest(const std::string& body) {
    // This call takes and releases the mutex itself, so the lock below must come after it;
    // std::mutex is not recursive and locking first would deadlock.
    setManifest(body);
    std::lock_guard lock(mutex);
    signature.clear();
  }

  // Built by hand, so the install tests need no manifest from the server.
  UpdateInfo offer() const { return {"3.1.0", "https://x/p.msi", "", std::nullopt, std::nullopt}; }

  void writeState(const std::string& json) {
    QDir().mkpath(dataDir.path());
    test::writeFile(dataDir.filePath("update_state.json"), QByteArray::fromStdString(json));
  }

  // `versionAtAttempt` is JSON text, not a bare string: the default parses to the string 3.0.55,
  // and a null pointer leaves the key out of the file altogether.
  void writeStateAgo(std::chrono::minutes ago, const char* versionAtAttempt = "\"3.0.55\"") {
    Json state = Json::object();
    state["lastAttemptedVersion"] = "3.1.0";
    // The age counts from the moment of writing, so it has grown slightly by the time the service
    // looks. 24h is therefore at least 24 hours old, and 23h59m leaves a minute to run the check.
    state["lastAttemptedAt"] = formatUtcIso(std::chrono::system_clock::now() - ago);
    if (versionAtAttempt) state["currentVersionAtAttempt"] = Json::parse(versionAtAttempt);
    writeState(state.dump());
  }

  // Matches a whole line exactly; a fragment of a line is not found.
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  std::vector<std::string> log;
  QtMessageHandler previousHandler = nullptr;
  // Shared with the server's handler threads; declared before the server, which joins them.
  Gate gate;
  // Guards the four manifest fields below: body, signature, status and the hang switch.
  std::mutex mutex;
  std::string manifest;
  std::string signature;
  int manifestStatus = 200;
  bool manifestHangs = false;
  // Atomic because the handlers count a hit before they take the mutex, and tests read the
  // counters without it.
  std::atomic<int> manifestHits{0}, testManifestHits{0};
  test::LoopbackServer server;

  // Signs what is served unless a test names another signer. The service accepts this key, whereas
  // the strangers in the tests are constructed with false and are refused.
  test::UpdateSigner signer;
  test::TempDir dataDir;
  test::TempDir tmp;
  // Initialised from `dataDir`, so it has to stay declared after it. Being destroyed in reverse
  // order, the variable is restored before the folder object goes away.
  test::ScopedEnv dataEnv{"CORVELL_DATA_DIR", dataDir.path().toLocal8Bit()};
  test::ScopedTempPath tmpEnv{tmp.path()};
  std::unique_ptr<test::ScopedEnv> bucketEnv;
  // Leaves room for a loaded sanitizer run while the slow-reply tests stay short; under Wine a
  // loopback answer takes longer still.
#ifdef Q_OS_WIN
  test::ScopedTimeScale timeScale{0.2};
#else
  // Limits are multiplied by this: the manifest's 10 s become 300 ms here and 2 s with the Windows
  // factor. Both stay well below the gate's unscaled 10 s, so a held request does run into the
  // limit.
  test::ScopedTimeScale timeScale{0.03};
#endif
  std::vector<int> exitCodes;
  // Shared with the service, so a test can script a refusal and read the requests through this
  // pointer. It must be declared before the service, which is built from it.
  std::shared_ptr<RecordingHandover> handover = std::make_shared<RecordingHandover>();
  // False selects the production channel. As the last member, the service is constructed after the
  // environment and time scale are in place and is destroyed before them.
  UpdaterService service{false, handover};
};

TEST(UpdaterVersion, ComparesFirstThreeNumericPieces) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"3.0.56", "3.0.55", true},  {"3.1", "3.0.55", true},          {"3.0.55.1", "3.0.55", false},
      {"3.0.55", "3.0.55", false}, {"4.x", "3.0.55", true},          {"3.0.x", "3.0.55", false},
      {"3.0.54", "3.0.55", false}, {"2.9.99", "3.0.55", false},      {"10.0.0", "9.9.9", true},
      {"", "0.0.0", false},        {"3.0.56-beta", "3.0.55", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdaterTimestamp, ReadsWhatTheStateFileWrites) {
  // Cut to microseconds because the written text has six fraction digits. A finer clock would lose
  // its last digits on the way through the text and the comparison would fail.
  const Timestamp now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  EXPECT_EQ(parseIsoTimestamp(formatUtcIso(now)), now);
  EXPECT_EQ(parseIsoTimestamp(formatLocalIso(now)), now);  // no zone: local time

  const auto epochPlus = [](long long micros) {
    return Timestamp(
        std::chrono::duration_cast<Timestamp::duration>(std::chrono::microseconds(micros)));
  };
  EXPECT_EQ(parseIsoTimestamp("1970-01-01T00:00:01.5Z"), epochPlus(1'500'000));
  // 02:00 at an offset of +02:00 is midnight UTC, so the offset is subtracted and the result is
  // the epoch itself.
  EXPECT_EQ(parseIsoTimestamp("1970-01-01T02:00:00+02:00"), epochPlus(0));
  // 1.9 microseconds become 1: digits beyond the sixth are cut off, not rounded.
  EXPECT_EQ(parseIsoTimestamp("1970-01-01T00:00:00.0000019Z"), epochPlus(1));
  // Month 13, hour 25 and a non-numeric offset are rejected instead of being carried over into the
  // next year or day, and the parser reports them by an empty result.
  for (const char* bad :
       {"", "yesterday", "2025-13-01T00:00:00Z", "2025-03-07T25:00:00Z", "2025-03-07T10:00:00+ab"})
    EXPECT_EQ(parseIsoTimestamp(bad), std::nullopt) << bad;
}

TEST(UpdaterBadUpdateRule, SameVersionWithin24WholeHours) {
  // One instant serves both to build the states and to ask the question, so the 24h row lies
  // exactly on the boundary and does not depend on how fast the test runs.
  const Timestamp now = std::chrono::system_clock::now();
  const auto state = [&](std::chrono::minutes ago, std::optional<std::string> atAttempt,
                         std::string version = "3.1.0") {
    return std::optional<UpdateState>(UpdateState{version, now - ago, atAttempt});
  };
  struct Case {
    const char* what;
    std::optional<UpdateState> state;
    bool skipBackground;
    bool skipLaunch;
  };
  // Age is counted in whole hours in both directions: 23h59m is 23 and still blocks, 24h does not,
  // and an attempt dated 25h ahead by a wrong clock does not block either. An attempt made from
  // 3.0.54 blocks nobody, since the running version has changed since. With no version on record,
  // the background check holds back but the launch check goes ahead.
  const Case cases[] = {
      {"no state", std::nullopt, false, false},
      {"23h59m ago", state(23h + 59min, "3.0.55"), true, true},
      {"24h ago", state(24h, "3.0.55"), false, false},
      {"23h in the future", state(-23h, "3.0.55"), true, true},
      {"25h in the future", state(-25h, "3.0.55"), false, false},
      {"no version at attempt", state(1h, std::nullopt), true, false},
      {"attempted from 3.0.54", state(1h, "3.0.54"), false, false},
      {"other version attempted", state(1h, "3.0.55", "3.0.99"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldSkipUpdate(c.state, "3.1.0", UpdateCaller::background, now), c.skipBackground)
        << c.what;
    EXPECT_EQ(shouldSkipUpdate(c.state, "3.1.0", UpdateCaller::launch, now), c.skipLaunch)
        << c.what;
  }
}

// What a manifest must be before anyone acts on it: the maker's signature over its exact bytes,
// unexpired, readable, and newer than what runs.
TEST(UpdateVerifier, OnlyASignedUnexpiredNewerManifestIsOffered) {
  const test::UpdateSigner maker;
  const test::UpdateSigner stranger(false);
  const Timestamp now = std::chrono::system_clock::now();
  // The three package bytes "MSI" go in so that the length and hash of the resulting offer can be
  // checked further down.
  const auto manifest = [&](const std::string& version, Timestamp expires) {
    return test::signedManifestText({version, "https://x/p.msi", QByteArray("MSI"), expires});
  };
  const std::string good = manifest("3.1.0", now + 24h);
  std::string tampered = good;
  // The text becomes 4.1.0, which is still readable and even newer, so nothing but the signature
  // can give the change away.
  tampered[tampered.find("3.1.0")] = '4';
  using Kind = ManifestVerdict::Kind;
  // `refusal` is compared as a prefix, because the expiry message goes on after "expired on " with
  // text that depends on the clock.
  struct Case {
    const char* what;
    std::string body, signature;
    UpdateKeys keys;
    Kind kind;
    std::string refusal;
  };
  const UpdateKeys ours{maker.publicKey()};
  // 70 * 1024 = 71,680 characters of notes exceed the 64 KiB limit (65,536). The text is otherwise
  // complete and signed correctly, so its size is the sole ground for refusal. `manifestOf` adds
  // an expiry date, which is why the "no expiry" row spells out its JSON by hand.
  const std::string oversized = manifestOf(R"("version":"3.1.0","url":"u","releaseNotes":")" +
                                           std::string(70 * 1024, 'x') + "\"");
  // Each refused row breaks one condition and is otherwise properly signed, unless the signature
  // or key is the point. That ties the expected message to a single cause.
  const std::vector<Case> cases = {
      {"good", good, maker.sign(good), ours, Kind::offered, ""},
      {"another of the maker's keys", good, maker.sign(good), {stranger.publicKey(), maker.publicKey()},
       Kind::offered, ""},
      {"a byte changed after signing", tampered, maker.sign(good), ours, Kind::refused,
       "the manifest does not carry the maker's signature"},
      {"signed by another key", good, stranger.sign(good), ours, Kind::refused,
       "the manifest does not carry the maker's signature"},
      {"a signature that is not base64", good, "not a signature!", ours, Kind::refused,
       "the manifest does not carry the maker's signature"},
      {"no key built in", good, maker.sign(good), {}, Kind::refused,
       "this build of Corvell has no update key, so it trusts no manifest"},
      {"expired", manifest("3.1.0", now - 1s), maker.sign(manifest("3.1.0", now - 1s)), ours,
       Kind::refused, "the signed manifest expired on "},
      {"not newer", manifest("3.0.54", now + 24h), maker.sign(manifest("3.0.54", now + 24h)), ours,
       Kind::notNewer, "version 3.0.54 is not newer than the installed 3.0.55"},
      {"equal", manifest("3.0.55", now + 24h), maker.sign(manifest("3.0.55", now + 24h)), ours,
       Kind::notNewer, "version 3.0.55 is not newer than the installed 3.0.55"},
      {"no expiry", R"({"version":"3.1.0","url":"u"})",
       maker.sign(R"({"version":"3.1.0","url":"u"})"), ours, Kind::refused,
       "the signed manifest has no expiry date"},
      {"no url", manifestOf(R"("version":"3.1.0")"), maker.sign(manifestOf(R"("version":"3.1.0")")),
       ours, Kind::incomplete, "the signed manifest names no version or package"},
      {"a length that is not a count", manifestOf(R"("version":"3.1.0","url":"u","length":"9")"),
       maker.sign(manifestOf(R"("version":"3.1.0","url":"u","length":"9")")), ours, Kind::refused,
       "the signed manifest is not readable (manifest \"length\" is not a byte count)"},
      {"oversized, even when signed", oversized, maker.sign(oversized), ours, Kind::refused,
       "the manifest is larger than any manifest of ours"},
  };
  for (const Case& c : cases) {
    const ManifestVerdict verdict = verifySignedManifest(c.body, c.signature, c.keys, now, "3.0.55");
    EXPECT_EQ(verdict.kind, c.kind) << c.what;
    EXPECT_THAT(verdict.refusal, ::testing::StartsWith(c.refusal)) << c.what;
    // A genuine manifest that is not newer still carries its offer, so a caller can name the
    // version; refused and incomplete ones carry none.
    EXPECT_EQ(verdict.offer.has_value(), c.kind == Kind::offered || c.kind == Kind::notNewer)
        << c.what;
  }
  const ManifestVerdict offered = verifySignedManifest(good, maker.sign(good), ours, now, "3.0.55");
  // Stops the test here if there is no offer, since the lines below dereference it.
  ASSERT_TRUE(offered.offer);
  EXPECT_EQ(offered.offer->length, 3);
  EXPECT_EQ(offered.offer->sha256, QCryptographicHash::hash("MSI", QCryptographicHash::Sha256)
                                       .toHex()
                                       .toStdString());

  // The build's own keys: base64 of 32 bytes, separated by commas or blanks.
  const std::string key = QByteArray(32, 'k').toBase64().toStdString();
  // A comma followed by a blank counts as one separator and yields no empty key between the two.
  // Repeated keys are kept, hence 2.
  EXPECT_EQ(parseUpdateKeys(key + ", " + key)->size(), 2u);
  EXPECT_EQ(parseUpdateKeys(""), UpdateKeys{});
  // Valid base64, but one byte short of a key. A malformed entry fails the whole list with an
  // empty optional, which differs from a list without keys.
  EXPECT_EQ(parseUpdateKeys(QByteArray(31, 'k').toBase64().toStdString()), std::nullopt);
  EXPECT_EQ(parseUpdateKeys("****"), std::nullopt);
}

TEST_F(UpdaterTest, OffersANewerVersionFromTheChannelsSignedManifest) {
  // The mixed-case hash shows that the value is handed on as written, without changing its case.
  setManifest(manifestOf(R"("version":"3.1.0","url":"https://x/p.msi","sha256":"AbC",)"
                         R"("length":7,"releaseNotes":"n")"));
  const std::optional<UpdateInfo> offered = QCoro::waitFor(service.checkForUpdates());
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->version, "3.1.0");
  EXPECT_EQ(offered->sha256, "AbC");
  EXPECT_EQ(offered->length, 7);
  EXPECT_EQ(manifestHits, 1);
  EXPECT_EQ(testManifestHits, 0);
  EXPECT_THAT(log, Contains("Checking for updates (current: 3.0.55, channel: production)"));
  EXPECT_THAT(log, Contains("Update available: 3.1.0 (current: 3.0.55)"));

  // Gets no installer, as it is used just for checking; it reads the same server through the same
  // environment variable.
  UpdaterService testChannel(true);
  // A null hash counts as not given and does not make the manifest unreadable.
  setManifest(manifestOf(R"("version":"3.0.56","url":"u","sha256":null)"));
  EXPECT_EQ(QCoro::waitFor(testChannel.checkForUpdates())->version, "3.0.56");
  EXPECT_EQ(testManifestHits, 1);
  EXPECT_THAT(log, Contains("Checking for updates (current: 3.0.55, channel: test)"));
}

TEST_F(UpdaterTest, AnythingButASignedNewerManifestGivesNoUpdateAndOneLine) {
  const test::UpdateSigner stranger(false);
  struct Case {
    std::string body;
    int status;
    std::string line;
    const test::UpdateSigner* by = nullptr;
    bool unsigned_ = false;
  };
  // Most rows that should fail for another reason offer 9.0.0, so being too old cannot explain the
  // missing update. In the "up to date" lines the installed version stands first and the offered
  // one second.
  const std::vector<Case> cases = {
      {manifestOf(R"("version":"3.0.55","url":"u")"), 200, "Already up to date (3.0.55 >= 3.0.55)"},
      {manifestOf(R"("version":"3.0.1","url":"u")"), 200, "Already up to date (3.0.55 >= 3.0.1)"},
      {manifestOf(R"("version":"9.0.0")"), 200, "Invalid manifest: missing version or url"},
      {manifestOf(R"("version":null,"url":"u")"), 200, "Invalid manifest: missing version or url"},
      {manifestOf(R"("version":310,"url":"u")"), 200,
       "Update check error: the signed manifest is not readable (manifest \"version\" is number, "
       "not a string)"},
      {R"(["9.0.0"])", 200,
       "Update check error: the signed manifest is not readable (manifest is not a JSON object)"},
      {manifestOf(R"("version":"9.0.0","url":"u")"), 404, "Update check failed: HTTP 404"},
      {manifestOf(R"("version":"9.0.0","url":"u")"), 200,
       "Update check error: the manifest does not carry the maker's signature", &stranger},
      {manifestOf(R"("version":"9.0.0","url":"u")"), 200,
       "Update check error: the manifest's signature did not arrive (HTTP 404)", nullptr, true},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the two lines counted below are this row's: the opening "Checking
    // for updates" line and its outcome.
    log.clear();
    if (c.unsigned_) setUnsignedManifest(c.body);
    else setManifest(c.body, c.status, c.by);
    EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt) << c.body;
    // An assertion rather than an expectation, because log[1] is read next.
    ASSERT_EQ(log.size(), 2u) << c.body;
    EXPECT_EQ(log[1], c.line) << c.body;
    // Each row starts without the failure recorded by the one before; the repeat test below also
    // relies on this clean start.
    testing::forgetHandoverFailure();
  }

  // A manifest that is not the maker's is logged once, not at every periodic check.
  log.clear();
  setManifest(manifestOf(R"("version":"9.0.0","url":"u")"), 200, &stranger);
  QCoro::waitFor(service.checkForUpdates());
  QCoro::waitFor(service.checkForUpdates());
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("signature") != l.npos; }),
            1);
  // The second refusal was not logged again, yet the reason can still be asked for.
  EXPECT_EQ(service.lastCheckError(), "the manifest does not carry the maker's signature");
}

TEST_F(UpdaterTest, ABuildWithoutAKeyFetchesNothing) {
  // Replaces the keys for the whole process, so the signer's key is put back at the end of the
  // test.
  testing::useUpdateKeys(UpdateKeys{});
  // Properly signed and newer, so any fetch would show in the hit counter and lead to an offer.
  setManifest(manifestOf(R"("version":"9.0.0","url":"u")"));
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_EQ(manifestHits, 0);
  EXPECT_TRUE(logged("Update check skipped: this build has no update key"));
  EXPECT_THAT(handover->requests, IsEmpty());
  testing::useUpdateKeys(UpdateKeys{signer.publicKey()});
}

TEST_F(UpdaterTest, SlowOrUnreachableManifestGivesNoUpdate) {
  {
    std::lock_guard lock(mutex);
    manifestHangs = true;
  }
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  // The message names the nominal limit of 10 s although the scaled wait is far shorter.
  EXPECT_THAT(log, Contains("Update check error: no response within 10 s"));

  // Overrides the fixture's URL until the test ends. The service already exists at this point, so
  // this works because the address is looked up at the time of the check, not at construction.
  test::ScopedEnv refused("CORVELL_UPDATE_BUCKET_URL", QByteArray("http://127.0.0.1:") +
                                                           QByteArray::number(test::refusedPort()));
  log.clear();
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_THAT(log, Contains("Update check error: network error ConnectionRefusedError"));
  // Log lines must name the kind of error without giving away the server's address.
  for (const auto& line : log) EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
}

TEST_F(UpdaterTest, InstallRecordsTheAttemptAsksForTheChannelAndExits) {
  EXPECT_TRUE(QCoro::waitFor(service.installUpdate(offer())));
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // The installer is told the channel, nothing it would have to trust.
  EXPECT_EQ(handover->requests, std::vector<std::string>{"production 3.1.0"});
  // Shares the installer object, so its request is appended to the same list. The first service's
  // attempt at 3.1.0 was recorded a moment ago and does not stop this one: the 24-hour rule
  // belongs to the checks, not to `installUpdate`.
  UpdaterService testChannel(true, handover);
  // Keeps this service's exit out of `exitCodes`, which belongs to the fixture's service.
  testChannel.setExitHandler([](int) {});
  QCoro::waitFor(testChannel.installUpdate(offer()));
  EXPECT_EQ(handover->requests.back(), "test 3.1.0");

  // The attempt is on record, compact, keys in order.
  const Json state =
      Json::parse(test::readFile(dataDir.filePath("update_state.json")).toStdString());
  ASSERT_EQ(state.size(), 3u);
  auto it = state.begin();
  EXPECT_EQ(it.key(), "lastAttemptedVersion");
  EXPECT_EQ(*it, "3.1.0");
  // The iterator moves on inside this and the next expectation, so their order matters. The time
  // itself is not compared here because it comes from the clock; it is checked below to be less
  // than a minute old.
  EXPECT_EQ((++it).key(), "lastAttemptedAt");
  EXPECT_EQ((++it).key(), "currentVersionAtAttempt");
  EXPECT_EQ(*it, "3.0.55");
  // Writing the parsed object out again must give the same bytes, which proves that the file
  // contains no extra white space.
  EXPECT_EQ(QByteArray::fromStdString(state.dump()),
            test::readFile(dataDir.filePath("update_state.json")));
  const auto loaded = UpdaterService::loadUpdateState();
  ASSERT_TRUE(loaded);
  EXPECT_LT(std::chrono::system_clock::now() - loaded->lastAttemptedAt, 1min);
  EXPECT_TRUE(logged("Update installed. App exiting now."));
  EXPECT_EQ(lastHandoverFailure(), std::nullopt);
}

TEST_F(UpdaterTest, ARefusedInstallKeepsTheProgramRunningAndTheNextCheckFree) {
  // An attempt recorded earlier, for another version: it must survive an install that fails.
  const std::string earlier =
      R"({"lastAttemptedVersion":"3.0.99","lastAttemptedAt":"2025-03-07T13:05:09.123Z",)"
      R"("currentVersionAtAttempt":"3.0.55"})";
  std::vector<HandoverFailure> heard;
  setHandoverFailureListener([&](const HandoverFailure& f) { heard.push_back(f); });
  // The second round fails for a different reason, so the listener must hear it even though the
  // version is the same and nothing was forgotten in between.
  for (const bool stateUnwritable : {false, true}) {
    SCOPED_TRACE(stateUnwritable ? "the attempt cannot be recorded" : "the installer refuses");
    heard.clear();
    handover->requests.clear();
    handover->refusal = QString("the manifest does not carry the maker's signature.");
    writeState(earlier);
    // A data "folder" that is a file: nothing can be written in it.
    const QString plainFile = QDir(tmp.path()).filePath("plain_file");
    // Optional, so that the override can be lifted before the end of the round.
    std::optional<test::ScopedEnv> unwritable;
    if (stateUnwritable) {
      test::writeFile(plainFile, "x");
      unwritable.emplace("CORVELL_DATA_DIR", QFile::encodeName(plainFile));
    }
    // Twice: the window hears a failure once, not at every check.
    for (int round = 0; round < 2; ++round)
      EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer())));
    // A failed install must not ask the program to exit, or a refusal would close it without an
    // update.
    EXPECT_THAT(exitCodes, IsEmpty());
    // Nothing is asked of the installer without the record that stops a retry loop.
    EXPECT_EQ(handover->requests.size(), stateUnwritable ? 0u : 2u);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].version, "3.1.0");
    EXPECT_THAT(heard[0].reason.toStdString(),
                HasSubstr(stateUnwritable ? "update_state.json" : "maker's signature"));
    EXPECT_EQ(lastHandoverFailure(), heard[0]);
    // Lifted before the checks below, because `loadUpdateState` finds its folder through the
    // environment variable.
    unwritable.reset();
    // The record is written before the installer is asked, so a refusal has to bring the previous
    // file back byte for byte.
    EXPECT_EQ(test::readFile(dataDir.filePath("update_state.json")),
              QByteArray::fromStdString(earlier));
    QFile::remove(plainFile);
    // The record still speaks of 3.0.99, so 3.1.0 is not held back for 24 hours after an install
    // that never began.
    EXPECT_FALSE(shouldSkipUpdate(UpdaterService::loadUpdateState(), "3.1.0",
                                  UpdateCaller::background, std::chrono::system_clock::now()));
  }

  // Without any earlier record, a refusal leaves none either.
  QFile::remove(dataDir.filePath("update_state.json"));
  // The refusal set in the loop is still in force here.
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer())));
  EXPECT_FALSE(QFile::exists(dataDir.filePath("update_state.json")));

  // Once the cause is gone, the next check installs.
  handover->refusal.reset();
  EXPECT_TRUE(QCoro::waitFor(service.installUpdate(offer())));
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // A successful hand-over also clears the failure recorded by the earlier refusals.
  EXPECT_EQ(lastHandoverFailure(), std::nullopt);
}

TEST_F(UpdaterTest, OversizedManifestIsNotRead) {
  // A manifest is a few lines: one over 64 KiB is not read, signed or not.
  setManifest(manifestOf(R"("version":"3.1.0","url":"u","releaseNotes":")" +
                         std::string(70 * 1024, 'x') + "\""));
  // The limit applies while the answer is being fetched, before any signature check; hence the
  // message about the answer's size and not the verifier's own one.
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_TRUE(logged("Update check error: answer larger than 65536 bytes"));
}

TEST_F(UpdaterTest, StateFileThatCannotBeReadCountsAsAbsent) {
  struct Case {
    std::string json;
    bool logsFailure;
  };
  // Two kinds of unusable file: an attempt whose version or time is absent or whose version has
  // the wrong type is ignored quietly, while broken JSON, an unreadable time or a mistyped
  // `currentVersionAtAttempt` leaves one log line.
  const std::vector<Case> cases = {
      {"not json", true},
      {"[]", true},
      {R"({"lastAttemptedVersion":"3.1.0"})", false},
      {R"({"lastAttemptedVersion":3,"lastAttemptedAt":"2025-03-07T13:05:09.123Z"})", false},
      {R"({"lastAttemptedVersion":"3.1.0","lastAttemptedAt":"last week"})", true},
      {R"({"lastAttemptedVersion":"3.1.0","lastAttemptedAt":"2025-03-07T13:05:09.123Z",)"
       R"("currentVersionAtAttempt":3})",
       true},
  };
  for (const auto& c : cases) {
    log.clear();
    writeState(c.json);
    EXPECT_EQ(UpdaterService::loadUpdateState(), std::nullopt) << c.json;
    EXPECT_EQ(log.size(), c.logsFailure ? 1u : 0u) << c.json;
    // The size expectation above does not stop the test, so log[0] is read only if a line is
    // there.
    if (c.logsFailure && !log.empty()) {
      EXPECT_THAT(log[0], HasSubstr("Failed to load update state (treating as none): "));
    }
  }
  // An explicit null is accepted as "version unknown", unlike the number 3 in the last row above.
  writeState(R"({"lastAttemptedVersion":"3.1.0","lastAttemptedAt":"2025-03-07T13:05:09.123456Z",)"
             R"("currentVersionAtAttempt":null})");
  const auto state = UpdaterService::loadUpdateState();
  ASSERT_TRUE(state);
  // All six fraction digits survive loading and writing.
  EXPECT_EQ(formatUtcIso(state->lastAttemptedAt), "2025-03-07T13:05:09.123456Z");
  EXPECT_EQ(state->currentVersionAtAttempt, std::nullopt);
}

TEST_F(UpdaterTest, BackgroundCheckSkipsARecentFailedAttemptAndRetriesAfter24Hours) {
  setManifest(manifestOf(R"("version":"3.1.0","url":"https://x/p.msi")"));

  writeStateAgo(23h + 59min);
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_TRUE(
      logged("Skipping update to 3.1.0 — attempted within 24h and version unchanged "
             "(still 3.0.55). Possible bad update package."));
  EXPECT_THAT(handover->requests, IsEmpty());

  writeStateAgo(24h);
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_TRUE(logged("Background update found: 3.1.0. Installing..."));
  // Counts the requests since the start of the test: none from the skipped check, one from this
  // one.
  EXPECT_EQ(handover->requests.size(), 1u);
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  log.clear();
  handover->refusal = QString("no.");
  // The install above recorded a fresh attempt from 3.0.55, which would make this check skip. An
  // attempt from 3.0.54 lets it through to the installer, which now refuses.
  writeStateAgo(1h, "\"3.0.54\"");
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_TRUE(logged("Background update install failed. Will retry next cycle."));
}

TEST_F(UpdaterTest, LaunchCheckPrintsItsWayThrough) {
  // Returns everything printed during one launch check. Reading the captured text also ends the
  // capture, so that the next call can start a new one.
  const auto launch = [&](std::chrono::milliseconds limit = 15s) {
    ::testing::internal::CaptureStdout();
    QCoro::waitFor(runLaunchUpdateCheck(&service, limit));
    return ::testing::internal::GetCapturedStdout();
  };
  setManifest(manifestOf(R"("version":"3.0.55","url":"u")"));
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] No update available, proceeding to launch.\n");

  // An attempt without the version it came from does not hold the launch check back.
  setManifest(manifestOf(R"("version":"3.1.0","url":"https://x/p.msi")"));
  writeStateAgo(1h, nullptr);
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Update available, installing before launch...\n");
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  // Overwrites the record that the successful install just made, so the age under test is the one
  // given here.
  writeStateAgo(23h + 59min);
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Skipping early update to 3.1.0 — attempted within 24h and "
            "version unchanged. Possible bad update.\n");

  writeStateAgo(24h);
  handover->refusal = QString("no.");
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Update available, installing before launch...\n"
            "[Updater] Install failed, proceeding to launch.\n");
  // Still the one exit from the successful install: neither the skipped nor the refused update
  // asks the program to end.
  EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(UpdaterTest, WithoutAnInstallerANewVersionIsOnlyAnnounced) {
  // A copy the user unpacked, or a system without an installer.
  handover->isAvailable = false;
  setManifest(manifestOf(R"("version":"3.1.0","url":"https://x/p.msi")"));
  const std::string announced =
      "[Updater] Update 3.1.0 available; this system has no installer hand-over, so nothing is "
      "installed.\n";
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(runLaunchUpdateCheck(&service));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Updater] Early launch check for updates...\n" + announced);
  ::testing::internal::CaptureStdout();
  // The background check prints the same announcement again, although the launch check has already
  // made it for this version.
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), announced);
  EXPECT_THAT(handover->requests, IsEmpty());
  EXPECT_THAT(exitCodes, IsEmpty());

  // Only what the maker signed is announced.
  const test::UpdateSigner stranger(false);
  setManifest(manifestOf(R"("version":"3.2.0","url":"https://x/p.msi")"), 200, &stranger);
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The unsigned-for 3.2.0 leaves the announced version untouched, so it cannot displace a genuine
  // announcement.
  EXPECT_EQ(announcedUpdateVersion(), "3.1.0");
}

TEST_F(UpdaterTest, LaunchCheckGivesUpOnASilentServer) {
  {
    std::lock_guard lock(mutex);
    manifestHangs = true;
  }
  // The manifest's own 10 s limit ends the wait within the launch check's 15 s.
  ::testing::internal::CaptureStdout();
  // With the factor 0.03 the manifest's limit ends after 300 ms and the launch limit would follow
  // at 450 ms. The check thus finishes by itself with no offer, which reads as no update.
  QCoro::waitFor(runLaunchUpdateCheck(&service));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] No update available, proceeding to launch.\n");

  // A launch limit shorter than the manifest's is reported as a failed check.
  ::testing::internal::CaptureStdout();
  // Now the launch limit comes first, at 60 ms against 300 ms, while the printed text keeps the
  // nominal 2 s.
  QCoro::waitFor(runLaunchUpdateCheck(&service, 2s));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Early update check failed (no answer within 2 s), proceeding to launch.\n");
  EXPECT_THAT(exitCodes, IsEmpty());
}

TEST_F(UpdaterTest, PeriodicChecksRunUntilStopped) {
  setManifest(manifestOf(R"("version":"3.0.55","url":"u")"));
  // Counts the line that opens each check, which appears whether or not an answer arrives in time.
  const auto checks = [&] {
    return std::count(log.begin(), log.end(),
                      "Checking for updates (current: 3.0.55, channel: production)");
  };
  // 60 s -> 1 ms for the first check, 4 h -> 144 ms between the others. (The manifest's own
  // limit shrinks to nothing too: the checks are counted, not their answers.)
  test::ScopedTimeScale fast(0.00001);
  service.startPeriodicChecks();
  // The sleep is real time. Checks are due at about 1, 145 and 289 ms, so expecting two leaves
  // room for a slow machine.
  QCoro::waitFor(QCoro::sleepFor(400ms));
  EXPECT_GE(checks(), 2);  // the first check and at least one tick
  service.stopPeriodicChecks();
  // Lets a check that was already under way write its line before the count is taken.
  QCoro::waitFor(QCoro::sleepFor(20ms));
  const auto afterStop = checks();
  // Long enough for two more ticks of 144 ms, had the timer survived the stop.
  QCoro::waitFor(QCoro::sleepFor(400ms));
  EXPECT_EQ(checks(), afterStop);

  // A stop does not cancel the first check.
  log.clear();
  service.startPeriodicChecks();
  service.stopPeriodicChecks();
  // Longer than one 144 ms interval, so a timer still running would add a second check to the
  // expected one.
  QCoro::waitFor(QCoro::sleepFor(200ms));
  EXPECT_EQ(checks(), 1);
}

TEST_F(UpdaterTest, ClosedServiceChecksNothing) {
  setManifest(manifestOf(R"("version":"9.0.0","url":"u")"));
  service.close();
  // A closed client shows up as "no update" plus a log line; the caller gets no exception to
  // handle.
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_EQ(manifestHits, 0);
  EXPECT_TRUE(logged("Update check error: HTTP client is closed"));
}

// The installer's outcome is told to each person once, whoever started the program.
TEST_F(UpdaterTest, TheInstallersResultIsToldOncePerPerson) {
  test::TempDir program;
  // Separate from the fixture's installer, with its result file in a folder of its own that both
  // data folders below can share.
  test::ScriptedInstaller installer;
  installer.resultPath = program.filePath("update-result.json");
  EXPECT_EQ(takeInstallerResult(&installer), std::nullopt);  // none yet
  UpdateResult failed{"production", "3.1.0", false, "the package was signed by someone else", 1603,
                      std::chrono::system_clock::now(), true};
  test::writeFile(installer.resultPath, QByteArray::fromStdString(formatUpdateResult(failed)));
  const std::optional<UpdateResult> told = takeInstallerResult(&installer);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->reason, failed.reason);
  EXPECT_EQ(told->installerExitCode, 1603);
  EXPECT_EQ(updateResultText(*told),
            "Update 3.1.0 was not installed: the package was signed by someone else");
  // The result file is still there; what has changed is the note, kept per data folder, that this
  // result was told.
  EXPECT_EQ(takeInstallerResult(&installer), std::nullopt);  // told already
  EXPECT_EQ(toldUpdateResult(), told);

  // Another person (another data folder) hears it too; a newer result is new to everyone.
  test::TempDir otherData;
  {
    // Points the service at a data folder without such a note. The block's end restores the first
    // folder for the steps that follow.
    test::ScopedEnv other("CORVELL_DATA_DIR", otherData.path().toLocal8Bit());
    EXPECT_TRUE(takeInstallerResult(&installer));
  }
  UpdateResult installed = failed;
  installed.installed = true;
  installed.reason.clear();
  installed.installerExitCode = 0;
  // Gives the second result a later time than the first, so it is news even to someone who has
  // already heard the failure.
  installed.at += 1s;
  test::writeFile(installer.resultPath, QByteArray::fromStdString(formatUpdateResult(installed)));
  EXPECT_EQ(updateResultText(*takeInstallerResult(&installer)), "Updated to 3.1.0");
  // A result file that is not one is nothing to tell.
  test::writeFile(installer.resultPath, "{\"installed\": \"yes\"}");
  EXPECT_EQ(takeInstallerResult(&installer), std::nullopt);
  // The told result is kept process-wide and TearDown does not reset it, so it is dropped here for
  // the tests that follow.
  testing::forgetToldUpdateResult();
}

}  // namespace
}  // namespace corvell
