#pragma once
// A piece of left work for the tests of the keeper: a thread that runs until
// its work is closed (by the keeper) or the test ends it, and that tells
// which of the two ended it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/cancel.hpp"
#include "core/owned_thread.hpp"
#include "core/wait.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer::testing {

class HeldPiece {
 public:
  HeldPiece() : work_(std::make_shared<Work>()) {}
  // A test that stopped half-way leaves no thread running.
  ~HeldPiece() { end(); }
  HeldPiece(const HeldPiece&) = delete;
  HeldPiece& operator=(const HeldPiece&) = delete;

  // The piece as its owner hands it over: writing nothing when `db` is
  // empty, else fencing `db`.`coll` as an import.
  LeftWork left_work(std::string db = {}, std::string coll = {}) {
    LeftWork left;
    auto started = OwnedThread::start("mg-test-piece", [work = work_] { (void)sleep_until(no_deadline(), work->end); });
    EXPECT_TRUE(started.has_value()) << "no thread for the piece";
    if (started) left.threads.push_back(std::move(*started));
    left.work = work_;
    left.db = std::move(db);
    left.coll = std::move(coll);
    if (!left.db.empty()) left.as = FenceAs{mongo::Writer::import};
    return left;
  }

  // Whether the keeper closed it.
  bool closed() const { return work_->closed.load(); }
  // Ends it as its reply would.
  void end() { work_->end.cancel(); }

 private:
  struct Work final : FencedWork {
    void close() override {
      closed.store(true);
      end.cancel();
    }
    std::atomic<bool> closed{false};
    CancelToken end;
  };
  std::shared_ptr<Work> work_;
};

}  // namespace mg::transfer::testing
