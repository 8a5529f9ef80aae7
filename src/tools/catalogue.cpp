/*
 * Assembles the list of tools offered to the model, each with a name, a Portuguese description and
 * a JSON Schema. Small helpers make the property definitions, two schema builders join them with
 * the shared connection, database and collection properties, and one function lists the results in
 * order. The name lookup is derived from that same list, so the two cannot drift apart. The
 * "properties" of each schema also decide which argument names DatabaseTools::validate accepts, so
 * a tool's own argument that is not declared here makes the call fail.
 */
#include "tools/catalogue.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace mg::tools {
namespace {

using Json = mg::Json;

// Shared by the filters of find, count, sample_schema and update_documents and by the documents to
// insert, so they all ask the model for the same syntax. Explain's filter carries no description.
constexpr std::string_view kDocumentText =
    "Documento em sintaxe JSON ou mongosh (ObjectId(\"...\"), ISODate(\"...\"), /regex/), como string.";

// One property definition: "type", then the bounds, then "description".
Json property(std::string_view type, std::optional<std::string_view> description = std::nullopt,
              std::optional<long> minimum = std::nullopt, std::optional<long> maximum = std::nullopt) {
  // The tests below ask whether an optional is set, not what it holds: a minimum of 0, as for
  // find's "skip", is still written, while an unset bound leaves its keyword out instead of
  // writing null.
  Json p = Json::object();
  p["type"] = type;
  if (minimum) p["minimum"] = *minimum;
  if (maximum) p["maximum"] = *maximum;
  if (description) p["description"] = *description;
  return p;
}

Json text_property(std::optional<std::string_view> description = std::nullopt) {
  return property("string", description);
}

// The description comes last here but second in property(), so the arguments are reordered.
// bounded_integer(1, 100, "Padrão 20.") gives type "integer", minimum 1, maximum 100 and that
// description.
Json bounded_integer(long minimum, std::optional<long> maximum, std::optional<std::string_view> description) {
  return property("integer", description, minimum, maximum);
}

// The schema of a tool that takes some of the common properties: those
// properties, then its own; "required" only when something is required.
Json chosen_schema(std::initializer_list<std::string_view> common, const Json& own,
                   std::initializer_list<std::string_view> required) {
  const Json all = common_tool_properties();
  Json properties = Json::object();
  // at() throws for a name that is not one of the common three, so a misspelt entry in `common`
  // fails when the catalogue is built instead of adding a null property.
  for (auto name : common) properties[std::string(name)] = all.at(std::string(name));
  // Written after the common ones, so an own property of the same name wins.
  for (const auto& [key, value] : own.items()) properties[key] = value;
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Unlike tool_schema, which writes an empty list: list_databases has no "required" member, while
  // list_collections has "required": [].
  if (required.size() > 0) {
    Json names = Json::array();
    for (auto name : required) names.push_back(name);
    schema["required"] = std::move(names);
  }
  // Tells the model what check_argument_names enforces for a tool's own names. That check still
  // lets connection_id, database and collection through for a tool whose schema leaves them out.
  schema["additionalProperties"] = false;
  return schema;
}

Json object_of(std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json out = Json::object();
  // The elements of an initializer list are const, so each value is copied. A key given twice
  // keeps the last value.
  for (const auto& [key, value] : members) out[std::string(key)] = value;
  return out;
}

}  // namespace

// check_argument_names also uses these keys as the names that pass for every tool, so a property
// added here becomes an accepted argument of the whole catalogue, including tools declared without
// arguments.
Json common_tool_properties() {
  return object_of({
      {"connection_id", text_property("Id de list_connections. Omita para usar a conexão que o usuário está vendo.")},
      {"database", text_property("Omita para usar o banco que o usuário está vendo.")},
      {"collection", text_property("Omita para usar a collection que o usuário está vendo.")},
  });
}

Json tool_schema(const Json& own_properties, std::initializer_list<std::string_view> required) {
  Json properties = common_tool_properties();
  // items() on an array would yield its indexes as keys and add properties named "0", "1" and so
  // on.
  if (own_properties.is_object()) {
    // Json's operator[] replaces an existing key where it stands.
    for (const auto& [key, value] : own_properties.items()) properties[key] = value;
  }
  Json names = Json::array();
  for (auto name : required) names.push_back(name);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(names);
  schema["additionalProperties"] = false;
  return schema;
}

std::vector<ToolSpec> tool_catalogue() {
  // "properties" is present but empty, which lets check_argument_names report that the tool takes
  // no arguments.
  const Json no_arguments = Json::parse(R"({"type":"object","properties":{},"additionalProperties":false})");
  // Given to tool_schema, this leaves just the three common properties; given to chosen_schema,
  // just the chosen ones.
  const Json none = Json::object();
  const Json document = text_property(kDocumentText);
  std::vector<ToolSpec> out;
  out.reserve(20);
  // The schema is taken by value: a freshly built one is moved into the list, while the shared
  // no_arguments is copied for each tool that uses it.
  auto add = [&out](std::string_view name, std::string_view description, Json schema) {
    out.push_back(ToolSpec{std::string(name), std::string(description), std::move(schema)});
  };
  add("get_user_view",
      "O que o usuário está vendo agora no Mossgate: conexão, banco, collection, aba (documentos, aggregation, "
      "schema, índices, performance), a consulta/pipeline digitados e os documentos/resultados visíveis na tela. "
      "Chame primeiro para entender o contexto.",
      no_arguments);
  add("list_connections",
      "Lista as conexões MongoDB abertas no app (id, nome, versão, topologia) e qual o usuário está vendo.",
      no_arguments);
  add("list_databases", "Lista os bancos de uma conexão com tamanho em disco.",
      chosen_schema({"connection_id"}, none, {}));
  add("list_collections", "Lista as collections/views de um banco.", tool_schema(none, {}));
  add("collection_stats", "Estatísticas de uma collection: documentos, tamanho, tamanho médio, armazenamento, índices.",
      tool_schema(none, {}));
  add("list_indexes", "Índices de uma collection com chaves, opções, tamanho e uso ($indexStats).",
      tool_schema(none, {}));
  add("sample_schema", "Infere o schema por amostragem ($sample): campos, tipos, frequência, exemplos, mín/máx.",
      tool_schema(object_of({{"filter", document}, {"sample_size", bounded_integer(1, 1000, "Padrão 200.")}}), {}));
  // Defaults such as "Padrão 20." exist in the schema as description text only, with no "default"
  // keyword, so they must be kept equal to the fallback used where the argument is read. "skip"
  // has a lower bound but no upper one.
  add("find", "Busca documentos (somente leitura). Máximo de 100 documentos por chamada.",
      tool_schema(object_of({{"filter", document},
                             {"projection", text_property()},
                             {"sort", text_property()},
                             {"skip", bounded_integer(0, std::nullopt, std::nullopt)},
                             {"limit", bounded_integer(1, 100, "Padrão 20.")}}),
                  {}));
  add("count", "Conta documentos que casam com um filtro.", tool_schema(object_of({{"filter", document}}), {}));
  add("aggregate",
      "Executa um pipeline de aggregation somente leitura ($out e $merge não são permitidos). Máximo de 100 "
      "documentos no resultado.",
      tool_schema(object_of({{"pipeline", text_property("Array de estágios em JSON ou sintaxe mongosh.")},
                             {"limit", bounded_integer(1, 100, "Padrão 50.")}}),
                  {"pipeline"}));
  // Nothing is required, because the call may describe either a find or a pipeline.
  add("explain",
      "Plano de execução (executionStats) de um find (filter/sort/projection) ou de um pipeline. Use para "
      "diagnosticar consultas lentas e sugerir índices.",
      tool_schema(object_of({{"filter", text_property()},
                             {"sort", text_property()},
                             {"projection", text_property()},
                             {"pipeline", text_property("Se informado, explica o aggregate em vez do find.")}}),
                  {}));
  add("server_status",
      "Resumo do serverStatus: versão, uptime, conexões, contadores de operações, memória, cache WiredTiger, filas "
      "e latências.",
      chosen_schema({"connection_id"}, none, {}));
  add("current_ops", "Operações em execução agora (currentOp), da mais demorada para a mais rápida.",
      chosen_schema({"connection_id"}, none, {}));
  add("slow_operations",
      "Operações lentas recentes registradas pelo servidor (acima de slowms), com plano, documentos examinados e "
      "duração.",
      chosen_schema({"connection_id"}, object_of({{"limit", bounded_integer(1, 100, "Padrão 30.")}}), {}));
  // Apart from "command", the own properties are optional counters that analyze_query_tool copies
  // into LoggedStats. They are declared as numbers because tool_number_arg treats a numeric text
  // as absent. A command such as { find: 'pedidos' } names its own collection, which takes
  // precedence over the target's.
  add("analyze_query",
      "Analisa uma consulta (comando find/aggregate/count/distinct/update/delete, como aparece em slow_operations) "
      "sem executá-la: índice usado, plano (explain queryPlanner), diagnósticos (COLLSCAN, sort em memória, regex, "
      "negação, skip\u2026) e o índice recomendado pela regra ESR comparado aos índices existentes. Use para "
      "explicar por que uma consulta é lenta.",
      chosen_schema({"connection_id", "database", "collection"},
                    object_of({{"command", text_property("Comando em JSON/mongosh, ex.: { find: 'pedidos', filter: "
                                                         "{...}, sort: {...} }")},
                               {"docs_examined", property("number")},
                               {"keys_examined", property("number")},
                               {"returned", property("number")},
                               {"plan_summary", text_property()},
                               {"has_sort_stage", property("boolean")}}),
                    {"command"}));
  // "collection" is not offered, since the command document itself says what it acts on.
  add("run_read_command",
      "Executa um comando de banco somente leitura (ex.: { dbStats: 1 }, { replSetGetStatus: 1 }, { getParameter: "
      "1, featureCompatibilityVersion: 1 }). Comandos que alteram ou excluem dados são recusados.",
      chosen_schema({"connection_id", "database"}, object_of({{"command", text_property("Documento do comando.")}}),
                    {"command"}));
  // DatabaseTools::call_details finds this tool and its "documents" row by name to show the parsed
  // documents and their count, so a rename has to be made there too.
  add("insert_documents", "Insere um documento ou um array de documentos. Requer aprovação do usuário.",
      tool_schema(object_of({{"documents", document}}), {"documents"}));
  // "multi" is a boolean because only the literal true counts: with the text "true", call_details
  // shows "false" on the approval card.
  add("update_documents",
      "Atualiza documentos com operadores ($set, $inc, $push...) ou pipeline de update. Requer aprovação do "
      "usuário. Não exclui documentos.",
      tool_schema(object_of({{"filter", document},
                             {"update", text_property("Documento de operadores ou pipeline de update.")},
                             {"multi", property("boolean", "true = updateMany; padrão false (updateOne).")}}),
                  {"filter", "update"}));
  add("create_index", "Cria um índice. Requer aprovação do usuário.",
      tool_schema(object_of({{"keys", text_property("Ex.: { status: 1, criadoEm: -1 }")},
                             {"options", text_property("Ex.: { unique: true, name: 'meu_indice' }")}}),
                  {"keys"}));
  add("create_collection", "Cria uma collection (ou view/time series via options). Requer aprovação do usuário.",
      tool_schema(object_of({{"options", text_property("Opções do comando create.")}}), {}));
  return out;
}

bool tool_exists(std::string_view name) {
  // Built at the first call and kept, since every tool_catalogue() call rebuilds all the schemas.
  // The initialization of a local static is thread-safe, and the names are copied because the
  // specs they come from are temporary.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& spec : tool_catalogue()) out.push_back(spec.name);
    return out;
  }();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace mg::tools
