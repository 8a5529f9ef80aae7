#pragma once
// CommandTable: every command the interface can call, declared once by name,
// mode, argument record, reply type and handler.
//
// Each subsystem lists its rows, and nothing else, in its own commands.cpp;
// the handlers live beside the code of their topic:
//
//   void register_vault_commands(ipc::CommandTable& table) {
//     using ipc::command, ipc::Mode, ipc::NoArgs;
//     table.add(command<NoArgs, VaultStatus>("vault_status", Mode::sync, vault_status_command));
//     table.add(command<VaultOpenArgs, VaultStatus>("vault_unlock", Mode::sync, vault_unlock_command));
//     ...
//   }
//
// command<Args, Value> takes the argument names from Args' RecordSpec (found
// as `record_spec(std::type_identity<Args>)` beside the record), reads the
// record before the handler runs and hands it over; the handler takes its
// managed states from the invocation and answers a Value, which the row
// writes as the reply:
//
//   ipc::Answer<VaultStatus> vault_unlock_command(ipc::Invocation& in, const VaultOpenArgs& args) {
//     auto app = ARG(app_of(in));
//     auto vault = ARG(in.state<VaultState>("vault"));
//     return vault_unlock(*app, *vault, args.password, args.remember);  // a Result<VaultStatus>
//   }
//
// Value is the C++ type of the result (a record, std::string, std::size_t,
// std::optional<T>, std::vector<T>, ipc::JsonDocument for a server's
// document passed on whole, void for null); a record needs its member table
// (or a writer and json_shape of its own) and json_sample (ipc/shape.hpp),
// and the handler must answer ipc::Answer<Value>, or the row does not
// compile.
//
// app/command_registry.cpp calls every register_<sub>_commands once at
// start-up. The table is filled before the first call and only read after.
//
// The argument names are the keys the page passes (managed states are not
// arguments). They are binding: the row reads its record from the keys it
// declares and from nothing else, and a handler that reads any other key
// (through Invocation::take or another record's spec) has that read
// refused, so the declared surface (printed by `mossgate --print-surface`)
// is what the handlers read. A key the page passes that the row does not
// declare is no error: nothing reads it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::ipc {

// sync: runs to completion on the thread that delivers the call (the window's
// main thread, or an HTTP worker). task: runs as one job on the shared
// executor; arguments are read inside the job.
enum class Mode { sync, task };

// ordinary: a task command runs in its caller's share. quick: it runs in a
// small share of its caller's own, which no ordinary command ever holds, so
// it never waits behind slow calls (a stop, a cancel, a short list of the
// program's own state). Only commands that end within moments are quick.
enum class Lane { ordinary, quick };

using Handler = std::function<Reply(Invocation&)>;

struct Command {
  std::string name;
  Mode mode;
  // The payload keys the handler reads, in the order it reads them.
  std::vector<std::string> args;
  Handler handler;
  // Set by command<Args, Value>: the argument record and the result's JSON
  // type.
  std::optional<shape::Type> arguments = std::nullopt;
  std::optional<shape::Type> reply = std::nullopt;
  Lane lane = Lane::ordinary;
};

// The row `row` in the quick lane:
//   table.add(ipc::quick(command<CancelJobArgs, bool>("cancel_job", Mode::task, cancel_job_command)));
inline Command quick(Command row) {
  row.lane = Lane::quick;
  return row;
}

// The arguments of a command that takes none.
struct NoArgs {};
const record::RecordSpec<NoArgs>& record_spec(std::type_identity<NoArgs>);

// A record with a RecordSpec found beside it.
template <class Args>
concept ArgumentRecord = requires {
  { record_spec(std::type_identity<Args>{}) } -> std::same_as<const record::RecordSpec<Args>&>;
};

// A handler of a row whose arguments are the record Args and whose reply
// is a Value: it takes (Invocation&, const Args&), or (Invocation&, Args)
// to move out of it, or (Invocation&) for NoArgs, and answers
// ipc::Answer<Value>.
template <class Fn, class Args, class Value>
concept HandlerOf = (std::is_invocable_v<Fn&, Invocation&, Args&&> &&
                     std::is_same_v<std::invoke_result_t<Fn&, Invocation&, Args&&>, Answer<Value>>) ||
                    (std::is_same_v<Args, NoArgs> && std::is_invocable_v<Fn&, Invocation&> &&
                     std::is_same_v<std::invoke_result_t<Fn&, Invocation&>, Answer<Value>>);

// A row whose arguments are the record Args and whose reply is a value of
// the C++ type Value. A handler that answers anything but Answer<Value>
// makes no row (the call does not compile), so the declared reply is the
// one returned; the row writes it (reply_of).
template <ArgumentRecord Args, class Value, HandlerOf<Args, Value> Fn>
Command command(std::string name, Mode mode, Fn handler) {
  const record::RecordSpec<Args>& spec = record_spec(std::type_identity<Args>{});
  Handler run = [handler = std::move(handler), &spec](Invocation& in) -> Reply {
    auto args = in.arguments(spec);
    if (!args) return std::unexpected(std::move(args).error());
    if constexpr (std::is_invocable_v<Fn&, Invocation&, Args&&>) {
      return reply_of<Value>(handler(in, std::move(*args)));
    } else {
      return reply_of<Value>(handler(in));
    }
  };
  return Command{std::move(name), mode, spec.keys(), std::move(run), record::type_of(spec), shape::of<Value>()};
}

class CommandTable {
 public:
  // Adds a command. A name added twice, or an argument named twice, is a
  // programming error: throws std::logic_error at start-up.
  void add(Command command);
  // The command of exactly this name (byte for byte, case-sensitive), or null.
  const Command* find(std::string_view name) const;
  // Every name, in byte order.
  std::vector<std::string> names() const;
  // Every command, in byte order of the names.
  std::vector<const Command*> commands() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace mg::ipc
