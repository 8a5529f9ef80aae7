// The download job against a release feed and archives served over HTTPS on
// loopback, in the feed's real shape, with archives built by the test.

#include "terminal/download.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "archive_builder.hpp"
#include "core/codec.hpp"
#include "faulty_file_ops.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/recording_page.hpp"
#include "platform/https_fixture.hpp"
#include "state/app_state.hpp"
#include "terminal_support.hpp"

namespace mg::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mg::Json;
using mg::testing::TempDir;

// Digest of the raw bytes as hex text, 64 characters for the 32 bytes of SHA-256.
std::string sha256_hex(const std::string& bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return mg::codec::hex_text(out);
}

// Builds a feed with one version and one download. Without a digest the sha256 field is present
// and null instead of left out, and another distro gives a feed with no build for this system.
std::string feed_of(const std::string& url, const std::optional<std::string>& sha,
                    const std::string& distro = "linux") {
  Json archive = {{"type", "tgz"}, {"url", url}, {"sha256", sha ? Json(*sha) : Json()}};
  Json feed = {
      {"versions",
       {{{"version", "9.9.9"}, {"downloads", {{{"arch", "x86_64"}, {"distro", distro}, {"archive", archive}}}}}}}};
  return feed.dump();
}

// Runs the real download job against a local HTTPS server whose handlers answer from the fixture's
// own members. A test first sets the feed with serve_feed, then calls run, and checks the result,
// the progress recorded by page_ and what is left in the tools folder.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(authority_.ok());
    TempDir build;
    // Random content: the archive stays as large as its files.
    std::string noise(1500000, '\0');
    // Random bytes hardly shrink under gzip, so about 1.5 MB are sent. That spans two full steps
    // of 524,288 bytes and a rest, enough for progress reports between the first and the last.
    randombytes_buf(noise.data(), noise.size());
    ASSERT_TRUE(
        testing::build_archive(build.path() / "a.tgz", true,
                               {testing::file("mongosh-9.9.9-linux-x64/bin/mongosh", "#!/bin/sh\necho 9.9.9\n", 0755),
                                testing::file("mongosh-9.9.9-linux-x64/lib/big.js", noise)}));
    archive_ = testing::read_file(build.path() / "a.tgz");
    // Unpacks without trouble but has no file named mongosh, so the job gets as far as looking for
    // the executable.
    ASSERT_TRUE(
        testing::build_archive(build.path() / "b.tgz", true, {testing::file("top/bin/not-mongosh", "x", 0755)}));
    no_exe_ = testing::read_file(build.path() / "b.tgz");
    // Has the right name in the right place but exits with 1: the copy passes the checksum and the
    // unpacking and fails when it is run.
    ASSERT_TRUE(
        testing::build_archive(build.path() / "c.tgz", true,
                               {testing::file("top/bin/mongosh", "#!/bin/sh\necho broken >&2\nexit 1\n", 0755)}));
    broken_ = testing::read_file(build.path() / "c.tgz");

    auto& s = server_.server();
    s.Get("/compass/mongosh.json", [this](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server's threads while a test may be replacing the feed, so text and
      // status are read under the same lock that serve_feed takes.
      std::lock_guard lock(mutex_);
      res.status = feed_status_;
      res.set_content(feed_, "application/json");
    });
    s.Get("/dl/a.tgz",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(archive_, "application/gzip"); });
    s.Get("/dl/b.tgz",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(no_exe_, "application/gzip"); });
    s.Get("/dl/c.tgz",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(broken_, "application/gzip"); });
    // One progress step to the byte, and no archive, so the transfer completes and the job then
    // ends while unpacking.
    s.Get("/dl/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(524288, 'z'), "application/octet-stream");
    });
    s.Get("/dl/chunked.tgz", [this](const httplib::Request&, httplib::Response& res) {
      // Called again and again with the number of bytes sent so far, and no length is announced.
      // An archive of 250,000 bytes would go out as 100,000, 100,000 and 50,000, and done()
      // follows the last piece.
      res.set_chunked_content_provider("application/gzip", [this](std::size_t offset, httplib::DataSink& sink) {
        std::size_t n = std::min<std::size_t>(100000, archive_.size() - offset);
        sink.write(archive_.data() + offset, n);
        if (offset + n == archive_.size()) sink.done();
        return true;
      });
    });
    s.Get("/dl/slow.tgz", [this](const httplib::Request&, httplib::Response& res) {
      // Announces the length, then sends 4096 bytes every 50 ms. The 1.5 MB archive needs about
      // 367 such pieces, some 18 seconds, which leaves ample time to cancel in the middle.
      res.set_content_provider(
          archive_.size(), "application/gzip",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(50ms);
            sink.write(archive_.data() + offset, std::min<std::size_t>(4096, archive_.size() - offset));
            ++slow_chunks_;
            // Returning false makes the server give up the answer, so a transfer nobody reads does
            // not hold its thread to the end.
            return !stop_slow_;
          },
          [this](bool success) { slow_end_ = success ? SlowEnd::sent : SlowEnd::abandoned; });
    });
    s.Get("/dl/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/dl/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(server_.port()) + "/dl/a.tgz");
    });
    // The handlers are in place before the server's threads start to look them up.
    server_.start();
    http_ = platform::make_http_client(platform::HttpClientOptions{authority_.ca_file(), "Mossgate"});
    runner_ = platform::make_process_runner();
    config_.host = "https://127.0.0.1:" + std::to_string(server_.port());
    config_.arch = "x86_64";
    // Connects page_ to the job's progress events; progress() reads what arrives there.
    events_.listen("job-progress", page_, 7);
  }
  // Lets a slow answer that is still being sent end at its next piece instead of after the whole
  // archive.
  void TearDown() override { stop_slow_ = true; }

  std::string url(const std::string& path) const { return config_.host + path; }
  void serve_feed(std::string feed, int status = 200) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(feed);
    feed_status_ = status;
  }
  // Blocks until the job has ended, so a test that cancels needs a second thread. The file calls
  // can be swapped to make a disk step fail.
  Result<MongoshPath> run(const std::string& job = "job-1", FileOps& files = system_file_ops()) {
    return download_mongosh_job(state_, events_, job, data_.path(), *http_, files, *runner_, config_);
  }
  // The progress payloads, in order.
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& [cb, message] : page_->messages()) out.push_back(message["payload"]);
    return out;
  }
  // What the tools folder holds (names only).
  std::vector<std::string> tools_listing() const {
    std::vector<std::string> names;
    // With an error code a missing tools folder gives an empty list instead of an exception. An
    // empty result therefore does not tell a missing folder from an empty one.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_.path() / "tools", ec)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool job_registered(const std::string& id) {
    return state_.jobs.with([&](auto& map) { return map.count(id) > 0; });
  }

  mg::testing::TestAuthority authority_;
  mg::testing::LocalServer server_{authority_};
  std::mutex mutex_;
  std::string feed_;
  int feed_status_ = 200;
  std::string archive_;
  std::string no_exe_;
  std::string broken_;
  std::atomic<bool> stop_slow_{false};
  // Chunks of "/dl/slow.tgz" written, and how its last answer ended.
  std::atomic<int> slow_chunks_{0};
  enum class SlowEnd { running, sent, abandoned };
  // Stays running until the server's closing callback has been called, which lets a test wait for
  // the end of the transfer on the server's side.
  std::atomic<SlowEnd> slow_end_{SlowEnd::running};
  std::unique_ptr<platform::HttpClient> http_;
  std::unique_ptr<platform::ProcessRunner> runner_;
  DownloadConfig config_;
  TempDir data_;
  state::AppState state_;
  ipc::EventSink events_;
  std::shared_ptr<mg::testing::RecordingPage> page_ = std::make_shared<mg::testing::RecordingPage>();
};

TEST_F(Download, InstallsTheCheckedArchiveAndReportsProgress) {
  serve_feed(feed_of(url("/dl/a.tgz"), sha256_hex(archive_)));
  auto found = run();
  ASSERT_OK(found);
  EXPECT_EQ(Json(*found).dump(), Json({{"path", (data_.path() / "tools/mongosh/bin/mongosh").string()},
                                       {"version", "9.9.9"},
                                       {"source", "bundled"}})
                                     .dump());
  // Only the installed folder is left.
  EXPECT_EQ(tools_listing(), std::vector<std::string>{"mongosh"});
  EXPECT_FALSE(job_registered("job-1"));
  auto events = progress();
  ASSERT_GE(events.size(), 3u);
  const auto size = archive_.size();
  // The first report comes before any data, with the total taken from the announced length.
  EXPECT_EQ(events.front(),
            Json({{"jobId", "job-1"}, {"processed", 0}, {"total", size}, {"failed", 0}, {"waiting", nullptr}}));
  EXPECT_EQ(events.back(),
            Json({{"jobId", "job-1"}, {"processed", size}, {"total", size}, {"failed", 0}, {"waiting", nullptr}}));
  // The bound leaves out the last event: it reports the rest, which may be smaller than a step.
  // The events between must each be at least one step past the one before.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_GE(events[i]["processed"].get<std::uint64_t>() - events[i - 1]["processed"].get<std::uint64_t>(),
              kProgressStep);
  }
}

// The archive is written through the file calls the download is given: a
// disk that fills up at any step ends it as "io", with nothing left behind.
TEST_F(Download, AFullDiskEndsTheDownloadWithNothingLeft) {
  serve_feed(feed_of(url("/dl/a.tgz"), sha256_hex(archive_)));
  for (const std::string step : {"open", "write", "fsync", "close"}) {
    mg::testing::FaultyOps ops;
    ops.fail_at = step;
    ops.fail_errno = ENOSPC;
    SCOPED_TRACE(step);
    EXPECT_ERROR(run("job-" + step, ops), "io");
    // Shows that the job really came to the failing call; without this an "io" error from another
    // cause would pass.
    EXPECT_NE(std::find(ops.calls.begin(), ops.calls.end(), step), ops.calls.end()) << step;
    EXPECT_TRUE(tools_listing().empty()) << step;
    EXPECT_FALSE(job_registered("job-" + step)) << step;
  }
}

TEST_F(Download, PublishedDigestsAreComparedTrimmedAndWithoutLetterCase) {
  std::string digest = sha256_hex(archive_);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values; digits
  // pass through unchanged.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A case without `error` must install. A null digest means that there is nothing to compare and
  // the archive is accepted, whereas an empty or blank one is compared and fails.
  struct Case {
    const char* name;
    std::optional<std::string> sha;
    std::optional<std::string> error;
  } cases[] = {
      {"upper case with blanks", " " + upper + "\n", std::nullopt},
      {"none published", std::nullopt, std::nullopt},
      {"wrong", std::string(64, '0'), "shell.checksum"},
      {"empty", std::string(""), "shell.checksum"},
      {"blank", std::string("  "), "shell.checksum"},
  };
  for (const auto& c : cases) {
    serve_feed(feed_of(url("/dl/a.tgz"), c.sha));
    // Clears the copy installed by an earlier case, which would otherwise show up in the listing
    // of a refused one.
    fs::remove_all(data_.path() / "tools");
    auto found = run();
    if (!c.error) {
      EXPECT_TRUE(found.has_value()) << c.name << ": " << (found ? "" : found.error().to_text());
      continue;
    }
    EXPECT_ERROR(found, *c.error);
    if (!found) {
      // The published digest is quoted as it came, blanks included, although the comparison trims
      // it. The one case without a digest has succeeded and left through the continue, so `sha`
      // holds a value here.
      EXPECT_EQ(found.error().detail(), "expected " + *c.sha + ", got " + digest) << c.name;
    }
    // Nothing downloaded stays; nothing was installed.
    EXPECT_EQ(tools_listing(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(job_registered("job-1"));
  }
}

TEST_F(Download, FeedAndTransferFailures) {
  // The plain http address is made by cutting the five letters of "https" and putting "http" in
  // front, so host, port and path stay the same and the scheme is the one reason for the refusal.
  struct Case {
    const char* name;
    std::string feed;
    int status;
    const char* code;
    std::optional<std::string> detail;
    // Shows how far the job came: a refused feed ends it before the tools folder is made, while a
    // failed transfer or unpacking leaves that folder behind, empty.
    bool tools_created;
  } cases[] = {
      {"feed status", feed_of(url("/dl/a.tgz"), std::nullopt), 500, "shell.metadata", std::nullopt, false},
      {"feed not a feed", "{\"versions\":7}", 200, "shell.metadata", std::nullopt, false},
      {"no build", feed_of(url("/dl/a.tgz"), std::nullopt, "win32"), 200, "shell.noBuild", std::nullopt, false},
      {"another host", feed_of("https://example.invalid/dl/a.tgz", std::nullopt), 200, "shell.metadata",
       "unexpected URL https://example.invalid/dl/a.tgz", false},
      {"plain http on our host", feed_of("http" + url("/dl/a.tgz").substr(5), std::nullopt), 200, "shell.metadata",
       "unexpected URL http" + url("/dl/a.tgz").substr(5), false},
      {"archive status", feed_of(url("/dl/missing"), std::nullopt), 200, "shell.download", std::nullopt, true},
      {"redirect to http", feed_of(url("/dl/to-http"), std::nullopt), 200, "shell.download", std::nullopt, true},
      {"archive without mongosh", feed_of(url("/dl/b.tgz"), std::nullopt), 200, "shell.extract",
       "mongosh not found in the archive", true},
  };
  for (const auto& c : cases) {
    // Without this the folder made by an earlier case would spoil the check of `tools_created`.
    fs::remove_all(data_.path() / "tools");
    serve_feed(c.feed, c.status);
    auto found = run();
    EXPECT_ERROR(found, c.code);
    if (!found && c.detail) {
      EXPECT_EQ(found.error().detail(), *c.detail) << c.name;
    }
    if (!found && std::string(c.code) == "shell.noBuild") {
      // The "win32" build has the right architecture, so the system is what rules it out.
      EXPECT_EQ(found.error().params(), (AppError::Params{{"arch", "x86_64"}, {"os", "linux"}}));
    }
    // Checked apart from the listing, which is empty in both situations.
    EXPECT_EQ(fs::exists(data_.path() / "tools"), c.tools_created) << c.name;
    EXPECT_EQ(tools_listing(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(job_registered("job-1")) << c.name;
  }
}

TEST_F(Download, ProgressWithoutALengthAndAtTheExactStep) {
  serve_feed(feed_of(url("/dl/chunked.tgz"), std::nullopt));
  ASSERT_OK(run("chunked"));
  auto events = progress();
  ASSERT_GE(events.size(), 3u);
  // While no length is known the total is null; the last event then gives the number of bytes
  // received as the total.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i]["total"].is_null()) << i;
  EXPECT_EQ(events.back()["total"], archive_.size());
  EXPECT_EQ(events.back()["processed"], archive_.size());

  // A fresh page records the second run by itself, so the list below is not mixed with events of
  // the first.
  page_ = std::make_shared<mg::testing::RecordingPage>();
  events_.listen("job-progress", page_, 8);
  serve_feed(feed_of(url("/dl/exact"), std::nullopt));
  EXPECT_ERROR(run("exact"), "shell.extract");
  std::vector<std::uint64_t> processed;
  for (const auto& e : progress()) processed.push_back(e["processed"].get<std::uint64_t>());
  // The start, the full step reached, and the closing report of the same count. The step is
  // reported when it is met exactly, not just when it is passed, and the closing event is sent
  // even though nothing was added.
  EXPECT_EQ(processed, (std::vector<std::uint64_t>{0, 524288, 524288}));
}

TEST_F(Download, CancellingDuringTheTransferLeavesNothingBehind) {
  serve_feed(feed_of(url("/dl/slow.tgz"), std::nullopt));
  // Cancelled once the transfer has begun and a few chunks have come.
  std::thread canceller([this] {
    // run() occupies the main thread, so this one waits for the first progress event, the sign
    // that the transfer is under way.
    EXPECT_TRUE(mg::testing::wait_until([&] { return !progress().empty(); }));
    // Counting starts from the pieces already written: if 3 are out by now, the cancellation waits
    // for 5 and so falls in the middle of the data.
    const int chunks = slow_chunks_;
    EXPECT_TRUE(mg::testing::wait_until([&] { return slow_chunks_ >= chunks + 2; }));
    // True means that the job was found under its id, so the cancellation did not come after the
    // end.
    EXPECT_TRUE(state::cancel_job(state_, "slow"));
  });
  auto found = run("slow");
  canceller.join();
  EXPECT_ERROR(found, "job.cancelled");
  // Taken once the job has returned and compared again after the server has seen the connection
  // end, so a late event would be noticed.
  auto count = progress().size();
  // The transfer stops with the job: the server sees its client go.
  EXPECT_TRUE(mg::testing::wait_until([&] { return slow_end_ != SlowEnd::running; }, 30s));
  // The whole archive would take some 18 seconds, less than the 30 waited above. A transfer left
  // running in the background would thus end as sent and fail here.
  EXPECT_EQ(slow_end_, SlowEnd::abandoned);
  EXPECT_EQ(progress().size(), count) << "progress after the cancellation";
  EXPECT_EQ(tools_listing(), std::vector<std::string>{});
  EXPECT_FALSE(job_registered("slow"));
  EXPECT_FALSE(fs::exists(data_.path() / "tools/mongosh/bin/mongosh"));
}

// A downloaded copy that does not run never replaces one that does.
TEST_F(Download, ACopyThatFailsValidationLeavesTheWorkingCopyInPlace) {
  serve_feed(feed_of(url("/dl/a.tgz"), sha256_hex(archive_)));
  ASSERT_OK(run("job-1"));
  const fs::path installed = data_.path() / "tools/mongosh/bin/mongosh";
  // The bytes of the working copy, kept to show that the refused one has not touched it.
  const std::string working = testing::read_file(installed);

  serve_feed(feed_of(url("/dl/c.tgz"), sha256_hex(broken_)));
  // The digest matches this archive, so the checksum passes and running the copy is what refuses
  // it.
  auto refused = run("job-2");
  EXPECT_ERROR(refused, "shell.invalidMongosh");
  EXPECT_EQ(testing::read_file(installed), working);
  // The error names the copy that failed, kept where the user can look.
  EXPECT_EQ(tools_listing(), (std::vector<std::string>{"mongosh", "mongosh.failed"}));
  if (!refused) {
    const fs::path named = refused.error().params().at("path");
    // The path in the error has to be the place where the copy was put aside, since the folder it
    // was tried in no longer exists under the tools.
    EXPECT_EQ(named, data_.path() / "tools/mongosh.failed/bin/mongosh");
    EXPECT_TRUE(fs::exists(named));
  }
  EXPECT_FALSE(job_registered("job-2"));
  // Runs the installed file again: equal bytes alone would not show that it can still be executed.
  auto version = validate_mongosh(*runner_, installed);
  ASSERT_OK(version);
  EXPECT_EQ(*version, "9.9.9");
  // A later installation takes the failed copy away.
  serve_feed(feed_of(url("/dl/a.tgz"), sha256_hex(archive_)));
  // The third run replaces the working copy as well, so an installation must cope with an existing
  // target and a leftover failed folder at once.
  ASSERT_OK(run("job-3"));
  EXPECT_EQ(tools_listing(), std::vector<std::string>{"mongosh"});
}

}  // namespace
}  // namespace mg::terminal
