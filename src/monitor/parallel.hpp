#pragma once
// Running a few blocking server calls to one server at once, on the
// application's pool.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/executor.hpp"
#include "mongo/client.hpp"

namespace mg::monitor {

// Runs `fn` in the monitor looks' share of `client`'s work shares, in the
// group of `server` (monitor/own_calls.hpp; by default the client's own);
// the future yields its result. Should the share refuse the task (it is
// full, the server's places are taken, or the program ends) or the client
// have none, it runs on the calling thread instead, so the future is always
// satisfied and a look that waits for looks never waits for a place.
template <class Fn>
auto run_async(const mongo::Client& client, Fn fn, std::string server = {}) -> std::future<std::invoke_result_t<Fn&>> {
  using T = std::invoke_result_t<Fn&>;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto shared_fn = std::make_shared<Fn>(std::move(fn));
  auto body = [promise, shared_fn]() mutable {
    if constexpr (std::is_void_v<T>) {
      (*shared_fn)();
      promise->set_value();
    } else {
      promise->set_value((*shared_fn)());
    }
  };
  if (server.empty()) server = "client:" + std::to_string(reinterpret_cast<std::uintptr_t>(&client));
  if (client.work() == nullptr || !client.work()->of(CallerKind::monitor_look).spawn(body, {}, std::move(server))) {
    body();
  }
  return future;
}

}  // namespace mg::monitor
