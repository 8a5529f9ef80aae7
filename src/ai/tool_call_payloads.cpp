// The JSON forms of what an approval and an agent's activity carry to the
// page: their reply specs and samples.

#include "ai/tool_calls.hpp"

namespace mg::ai {

using Json = mg::Json;

const ipc::ReplySpec<ApprovalCall::Connection>& reply_spec(std::type_identity<ApprovalCall::Connection>) {
  using namespace ipc::replies;
  using C = ApprovalCall::Connection;
  // The surface's record names share one list, so a member type is named
  // with the record that holds it.
  static const ipc::ReplySpec<C> spec{"ApprovalConnection",
                                      {field("id", &C::id), field("name", &C::name), field("host", &C::host)}};
  return spec;
}

ApprovalCall::Connection json_sample(std::type_identity<ApprovalCall::Connection>) {
  return {"3f2a", "Shop", "db1:27017"};
}

const ipc::ReplySpec<ApprovalArgument>& reply_spec(std::type_identity<ApprovalArgument>) {
  using namespace ipc::replies;
  using A = ApprovalArgument;
  static const ipc::ReplySpec<A> spec{
      "ApprovalArgument", {field("name", &A::name), field("value", &A::value), omissible("count", &A::count)}};
  return spec;
}

ApprovalArgument json_sample(std::type_identity<ApprovalArgument>) {
  return {"documents", "[{sku: 'A1'}, {sku: 'B2'}]", 2};
}

const ipc::ReplySpec<ApprovalCall>& reply_spec(std::type_identity<ApprovalCall>) {
  using namespace ipc::replies;
  using C = ApprovalCall;
  static const ipc::ReplySpec<C> spec{
      "ApprovalCall",
      {field("tool", &C::tool), field("connection", &C::connection),
       field("onScreen", &C::on_screen, "The connection is the one the user looks at."),
       field("database", &C::database), field("collection", &C::collection), field("arguments", &C::arguments)}};
  return spec;
}

ApprovalCall json_sample(std::type_identity<ApprovalCall>) {
  ApprovalCall call;
  call.tool = "insert_documents";
  call.connection = json_sample(std::type_identity<ApprovalCall::Connection>{});
  call.on_screen = true;
  call.database = "shop";
  call.collection = "orders";
  call.arguments = {json_sample(std::type_identity<ApprovalArgument>{})};
  return call;
}

}  // namespace mg::ai
