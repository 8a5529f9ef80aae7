// Every reader that takes names from outside, fed ordinary names and names
// that all share one bucket of a table under the standard library's string
// hash (tests/colliding_names.hpp): the shell-syntax parser (an object's
// members), schema inference (a document's fields), the CSV import header
// alone and with one row, the CSV export header and row, the structure key
// of a slow-log line and pattern grouping (one pattern per name).
//
// Printed per reader: the time for N and 10 N ordinary names and their
// ratio (linear work stays near 10×, and within 12×), and the time for N
// colliding names as a multiple of N ordinary ones (within 2× when no table
// can be flooded). Colliding names are found by brute force, a few seconds
// at the start. Run by hand, naming readers to run only those:
//
//   build/release/bench/core/name_readers_bench [--names N] ["CSV row" ...]
//
// With --scaling it prints instead, per reader, the time per name at N/4,
// N/2, N, 2 N, 4 N and 10 N ordinary names: work that is linear keeps it
// flat until its tables and records outgrow the processor's caches. With
// --once N it runs each reader once on N ordinary names and prints nothing,
// for a profiler to count the instructions one read retires, which tell
// the work done from the time spent waiting on memory:
//
//   valgrind --tool=callgrind --toggle-collect='mg::data::infer_schema*'
//     build/release/bench/core/name_readers_bench --once 40960 "schema inference"
//
// Each measurement (one reader at one count of names) runs in a process of
// its own, the program run again with --measure, so that the heap one left
// behind weighs on no other; every process sets the allocator as the
// program does at start. With --repeat K each measurement runs in K
// processes and the quickest counts.
//
// With --dump it prints instead what every reader makes of generated inputs
// (ordinary, colliding, repeated, dotted and nested names), to compare two
// builds byte for byte after a change meant to keep results.
//
// MOSSGATE_BENCH_BRIEF set runs a small N, to check that every reader runs.
// With --write-corpus ROOT it writes colliding names instead, as inputs of
// the fuzz targets of the shell-syntax parser, the CSV readers and schema
// inference under ROOT/fuzz: names that share a bucket under the standard
// hash, and names whose hash under this process's key has its low bits
// zero, as someone who learned that key would send.

#include <bson/bson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/pattern_grouping.hpp"
#include "analysis/query_shape.hpp"
#include "app/memory_settings.hpp"
#include "bson/document.hpp"
#include "bson/extended_json.hpp"
#include "colliding_names.hpp"
#include "core/json.hpp"
#include "core/name_hash.hpp"
#include "data/schema_inference.hpp"
#include "monitor/slow_log.hpp"
#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"
#include "transfer/csv.hpp"
#include "transfer/import_parser.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

struct Reader {
  std::string name;
  // Prepares the input for `names` and returns the work to time.
  std::function<std::function<void()>(const Names& names)> prepare;
  // The bucket count the reader's table has for n names, when it sizes it
  // up front rather than growing it name by name.
  std::function<std::size_t(std::size_t n)> buckets = [](std::size_t n) { return mg::testing::buckets_for(n); };
};

std::size_t reserved_buckets(std::size_t n) {
  std::unordered_set<std::size_t> probe;  // any table: the sizes are the standard's
  probe.reserve(n);
  return probe.bucket_count();
}

mg::bson::Document document_of(const Names& names) {
  mg::bson::Document doc;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bson_append_int32(doc.mutable_get(), names[i].data(), static_cast<int>(names[i].size()), static_cast<int>(i));
  }
  return doc;
}

std::filesystem::path scratch_file(const std::string& label) {
  return std::filesystem::temp_directory_path() / ("name_readers_bench_" + label + ".csv");
}

std::function<void()> csv_import(const Names& names, bool with_row) {
  const auto path = scratch_file(with_row ? "row" : "header");
  {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << names[i];
    out << '\n';
    if (with_row) {
      for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << i;
      out << '\n';
    }
  }
  return [path] {
    mg::transfer::ReadOptions options;
    options.format = "csv";
    std::size_t rows = 0;
    auto read = mg::transfer::parse_import_file(
        path.string(), options, [&rows](mg::Result<mg::bson::Document> doc) { return doc.has_value() && ++rows > 0; },
        nullptr, nullptr);
    if (!read) std::abort();
  };
}

std::vector<Reader> readers() {
  std::vector<Reader> out;
  out.push_back({"shell syntax", [](const Names& names) {
                   std::string text = "{";
                   for (std::size_t i = 0; i < names.size(); ++i) {
                     text += (i ? ", \"" : "\"") + names[i] + "\": " + std::to_string(i);
                   }
                   text += "}";
                   return std::function<void()>([text] {
                     if (!mg::query::parse_shell_value(text)) std::abort();
                   });
                 }});
  out.push_back({"schema inference", [](const Names& names) {
                   auto doc = std::make_shared<mg::bson::Document>(document_of(names));
                   return std::function<void()>([doc] {
                     const bson_t* docs[] = {&doc->get()};
                     if (mg::data::infer_schema(docs).empty()) std::abort();
                   });
                 }});
  out.push_back({"CSV header", [](const Names& names) { return csv_import(names, false); }});
  out.push_back({"CSV row", [](const Names& names) { return csv_import(names, true); }});
  out.push_back({"export header", [](const Names& names) {
                   auto sample = std::make_shared<std::vector<mg::bson::Document>>();
                   sample->push_back(document_of(names));
                   return std::function<void()>([sample] {
                     if (mg::transfer::csv_header_of(*sample).empty()) std::abort();
                   });
                 }});
  out.push_back({"export row",
                 [](const Names& names) {
                   auto doc = std::make_shared<mg::bson::Document>(document_of(names));
                   return std::function<void()>([doc, names] {
                     if (mg::transfer::csv_row(names, *doc).size() != names.size()) std::abort();
                   });
                 },
                 reserved_buckets});
  out.push_back({"log line", [](const Names& names) {
                   std::string filter = "{";
                   for (std::size_t i = 0; i < names.size(); ++i) {
                     filter += (i ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
                   }
                   filter += "}";
                   const std::string line =
                       R"({"t":{"$date":"2024-05-01T10:00:00.000+00:00"},"s":"I","c":"COMMAND","id":51803,)"
                       R"("ctx":"conn1","msg":"Slow query","attr":{"type":"command","ns":"db.c",)"
                       R"("command":{"find":"c","filter":)" +
                       filter + R"(},"durationMillis":150}})";
                   return std::function<void()>([line] {
                     if (!mg::monitor::parse_slow_query_log_line(line)) std::abort();
                   });
                 }});
  // One operation per name, each on a collection of that name, so that
  // every operation starts a pattern of its own.
  out.push_back({"pattern grouping", [](const Names& names) {
                   auto ops = std::make_shared<std::vector<mg::analysis::ObservedOp>>();
                   for (const auto& name : names) {
                     mg::analysis::ObservedOp o;
                     o.op.op = "find";
                     o.op.ns = "db." + name;
                     o.op.command = mg::Json{{"find", name}, {"filter", {{"a", 1}}}, {"$db", "db"}};
                     o.op.duration_ms = 150;
                     o.conn_id = "c1";
                     o.name = "server";
                     ops->push_back(std::move(o));
                   }
                   return std::function<void()>([ops] {
                     if (mg::analysis::group_query_patterns(*ops).size() != ops->size()) std::abort();
                   });
                 }});
  return out;
}

// Pattern grouping keys its table by the operation, collection and shape;
// colliding collection names make those keys share a bucket.
mg::testing::NameKey pattern_key() {
  const mg::Json probe = mg::Json{{"find", "NAME"}, {"filter", {{"a", 1}}}, {"$db", "db"}};
  auto shape = mg::analysis::command_shape("find", probe, nullptr);
  if (!shape) std::abort();
  const std::string tail = shape->shape;
  return [tail](std::string_view name) { return "find" + std::string(1, '\0') + std::string(name) + '\0' + tail; };
}

// `count` names whose hash under this process's name key has its low
// twelve bits zero.
Names own_key_colliding_names(std::size_t count) {
  Names names;
  for (std::size_t n = 0; names.size() < count; ++n) {
    std::string name = mg::testing::hex_name(n, 8);
    if ((mg::name_hash(mg::process_name_key(), name) & 0xFFF) == 0) names.push_back(std::move(name));
  }
  return names;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

void write_corpus(const std::filesystem::path& root) {
  const std::size_t count = 4096;
  const std::pair<const char*, Names> sets[] = {
      {"std_hash", mg::testing::std_hash_colliding_names(count)},
      {"own_key", own_key_colliding_names(count)},
  };
  for (const auto& [label, names] : sets) {
    std::string shell = "{";
    std::string csv;
    std::string row;
    for (std::size_t i = 0; i < names.size(); ++i) {
      shell += (i ? ", " : "") + names[i] + ": " + std::to_string(i);
      csv += (i ? "," : "") + names[i];
      row += (i ? "," : "") + std::to_string(i);
    }
    // A repeated name at the end, which the parser's index must find.
    shell += ", " + names.front() + ": -1}";
    write_bytes(root / "fuzz/query/corpus" / ("names-colliding-" + std::string(label) + ".txt"), shell);
    // 10: the CSV reader in the readers' target, a comma in the header's.
    write_bytes(root / "fuzz/transfer/corpus" / ("csv_names_colliding_" + std::string(label)),
                std::string(1, '\x0a') + csv + "\n" + row + "\n");
    const mg::bson::Document doc = document_of(names);
    const bson_t& b = doc.get();
    write_bytes(root / "fuzz/data/corpus" / ("doc_names_colliding_" + std::string(label)),
                std::string_view(reinterpret_cast<const char*>(bson_get_data(&b)), b.len));
  }
}

// The processor time this thread has used, in milliseconds: on a shared
// machine the time the thread waits for a core is not the reader's.
double thread_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The quickest of at least five runs and as many as fit in 300 ms, in
// processor time of the thread.
// `faults`, when given, receives the page faults of a run, on average.
double time_of(const std::function<void()>& work, double* faults = nullptr) {
  double best = 0;
  int rounds = 0;
  const auto start = Clock::now();
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  do {
    const double round = thread_ms();
    work();
    const double took = thread_ms() - round;
    best = rounds == 0 ? took : std::min(best, took);
    ++rounds;
  } while ((rounds < 5 || Clock::now() - start < std::chrono::milliseconds(300)) && rounds < 200);
  if (faults != nullptr) {
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    *faults = static_cast<double>(after.ru_minflt - before.ru_minflt) / rounds;
  }
  return best;
}

const Reader* reader_named(const std::vector<Reader>& all, std::string_view name) {
  for (const Reader& reader : all) {
    if (reader.name == name) return &reader;
  }
  return nullptr;
}

// The names a measurement reads: `count` ordinary ones, or as many that
// share one bucket of the reader's table under the standard hash.
Names names_for(const Reader& reader, const std::string& kind, std::size_t count) {
  if (kind != "colliding") return mg::testing::ordinary_names(count);
  const std::size_t buckets = reader.buckets(count);
  return reader.name == "pattern grouping" ? mg::testing::std_hash_colliding_names(count, buckets, pattern_key())
                                           : mg::testing::std_hash_colliding_names(count, buckets);
}

// Runs one measurement in a process of its own (this program again, with
// --measure, which prints the time and the page faults of a run) and
// returns its time in milliseconds, the quickest of
// `repeat` processes.
double measure(const std::string& reader, const std::string& kind, std::size_t count, int repeat) {
  double best = 0;
  for (int round = 0; round < repeat; ++round) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const std::string count_text = std::to_string(count);
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const char* args[] = {"name_readers_bench", "--measure",        reader.c_str(),
                            kind.c_str(),         count_text.c_str(), nullptr};
      execv("/proc/self/exe", const_cast<char* const*>(args));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
      std::fprintf(stderr, "measuring %s (%s, %zu) failed\n", reader.c_str(), kind.c_str(), count);
      std::exit(1);
    }
    const double took = std::stod(text);
    best = round == 0 ? took : std::min(best, took);
  }
  return best;
}

// The time per name, in microseconds, at several counts around `n`.
void print_scaling(const std::vector<Reader>& readers, std::size_t n, int repeat) {
  const std::size_t counts[] = {n / 4, n / 2, n, 2 * n, 4 * n, 10 * n};
  std::printf("%-18s", "µs per name at N =");
  for (std::size_t count : counts) std::printf(" %9zu", count);
  std::printf("\n");
  for (const Reader& reader : readers) {
    std::printf("%-18s", reader.name.c_str());
    for (std::size_t count : counts) {
      std::printf(" %9.3f", 1000 * measure(reader.name, "ordinary", count, repeat) / static_cast<double>(count));
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}

}  // namespace

namespace {

// A document of `names` with, by the index of each name, an int, a text, a
// sub-document, an array or a repeated name.
mg::bson::Document varied_document(const Names& names, std::size_t variant) {
  mg::bson::Document doc;
  bson_t* out = doc.mutable_get();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& key = names[i];
    const int size = static_cast<int>(key.size());
    switch ((i + variant) % 7) {
      case 0:
        bson_append_int32(out, key.data(), size, static_cast<int>(i));
        break;
      case 1:
        bson_append_utf8(out, key.data(), size, key.data(), size);
        break;
      case 2: {
        bson_t child;
        bson_append_document_begin(out, key.data(), size, &child);
        bson_append_int32(&child, "x", 1, static_cast<int>(i));
        bson_append_utf8(&child, names[(i * 7) % names.size()].data(), -1, "t", 1);
        bson_append_document_end(out, &child);
        break;
      }
      case 3: {
        bson_t array;
        bson_append_array_begin(out, key.data(), size, &array);
        bson_append_int32(&array, "0", 1, 1);
        bson_t item;
        bson_append_document_begin(&array, "1", 1, &item);
        bson_append_double(&item, "p", 1, 0.5 * static_cast<double>(i));
        bson_append_document_end(&array, &item);
        bson_append_array_end(out, &array);
        break;
      }
      case 4:
        bson_append_double(out, key.data(), size, static_cast<double>(i) / 3);
        break;
      case 5: {
        bson_t empty;
        bson_append_document_begin(out, key.data(), size, &empty);
        bson_append_document_end(out, &empty);
        break;
      }
      default:
        // A name the document already has.
        bson_append_bool(out, names[i / 2].data(), static_cast<int>(names[i / 2].size()), (i & 1) != 0);
        break;
    }
  }
  return doc;
}

std::vector<Names> dump_name_sets() {
  std::vector<Names> sets;
  for (std::size_t n : {1, 3, 15, 16, 17, 47, 48, 49, 300, 3000}) sets.push_back(mg::testing::ordinary_names(n));
  sets.push_back(mg::testing::std_hash_colliding_names(600));
  // Dotted names, names that prefix others, empty and odd ones.
  sets.push_back({"a", "a.b", "a.b.c", "b.0", "b", "", "c.", ".d", "e..f", "a", "x y", "é", "$k", "a.b"});
  return sets;
}

void print_schema(const std::vector<mg::bson::Document>& docs) {
  std::vector<const bson_t*> pointers;
  pointers.reserve(docs.size());
  for (const auto& doc : docs) pointers.push_back(&doc.get());
  for (const mg::data::FieldInfo& field : mg::data::infer_schema(pointers)) {
    mg::Json out;
    mg::data::to_json(out, field);
    std::printf("schema %s\n", out.dump(-1, ' ', false, mg::Json::error_handler_t::replace).c_str());
  }
}

void dump_outputs() {
  // Many documents of a few fields: values past the samples, repeated ones,
  // bounds that move, and more distinct values than are counted.
  std::vector<mg::bson::Document> many;
  many.reserve(2100);
  for (int i = 0; i < 2100; ++i) {
    mg::bson::Document doc;
    bson_t* out = doc.mutable_get();
    bson_append_int32(out, "n", 1, (i * 37) % 2050 - 1000);
    bson_append_double(out, "d", 1, i % 3 == 0 ? -0.0 : 1.0 / (1 + (i * 13) % 29));
    bson_append_int64(out, "l", 1, i % 5 == 0 ? 7 : static_cast<std::int64_t>(i) * -3);
    bson_append_date_time(out, "t", 1, 1700000000000 + std::int64_t{i % 17} * 1000);
    if (i % 4 == 0) bson_append_utf8(out, "n", 1, "text", 4);
    many.push_back(std::move(doc));
  }
  print_schema(many);
  // Large objects whose texts, comments and regular expressions hold commas
  // and brackets, nested large objects, a trailing comma and texts that fail.
  std::string members;
  for (int i = 0; i < 40; ++i) members += "m" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  const std::string texts[] = {
      "{" + members + R"(s: "a,}", t: 'b,]', r: /x,[}\/]{2}/i, /* c, } */ u: 1, // d, }
       v: {)" +
          members + R"(w: [1, {)" + members + "}]}, x: ISODate(\"2020-01-01\"),}",
      "[{" + members + "}, {" + members + "z: 1}]",
      "{" + members + "a: }",
      "{" + members + "b: /unclosed, c: 1}",
      "{" + members + "d: 'unclosed, e: 1}",
      "{" + members,
  };
  for (const std::string& text : texts) {
    if (auto value = mg::query::parse_shell_value(text)) {
      std::printf("shell %s\n", mg::query::to_canonical_json(*value).dump().c_str());
    } else {
      std::printf("shell error %s\n", value.error().to_text().c_str());
    }
  }
  const std::vector<Names> sets = dump_name_sets();
  for (std::size_t s = 0; s < sets.size(); ++s) {
    const Names& names = sets[s];
    std::printf("== set %zu (%zu names)\n", s, names.size());
    // The shell-syntax parser, with a name repeated early, at the index's
    // start and at the end.
    std::string text = "{";
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += (i ? ", " : "") + mg::Json(names[i]).dump() + ": " + std::to_string(i);
      if (i == 2 || i == 16 || i == 48) text += ", " + mg::Json(names[i / 2]).dump() + ": \"again\"";
    }
    text += ", " + mg::Json(names.front()).dump() + ": {\"last\": 1}}";
    if (auto value = mg::query::parse_shell_value(text)) {
      std::printf("shell %s\n", mg::query::to_canonical_json(*value).dump().c_str());
    } else {
      std::printf("shell error %s\n", value.error().to_text().c_str());
    }
    if (auto repeated = mg::query::first_repeated_key(text); repeated && *repeated) {
      std::printf("repeated %s\n", mg::Json(**repeated).dump().c_str());
    }
    // Schema inference over several documents of the names.
    std::vector<mg::bson::Document> docs;
    docs.reserve(4);
    for (std::size_t v = 0; v < 4; ++v) docs.push_back(varied_document(names, v));
    print_schema(docs);
    // The export header of the documents and a row of each, with columns
    // inside arrays and columns no document has.
    std::vector<std::string> header = mg::transfer::csv_header_of(docs);
    std::printf("export header %s\n",
                mg::Json(header).dump(-1, ' ', false, mg::Json::error_handler_t::replace).c_str());
    header.push_back(names.front() + ".0");
    header.push_back(names.back() + ".1.p");
    header.push_back("missing");
    header.push_back(names.front());
    for (const auto& doc : docs) {
      std::printf("export row %s\n", mg::Json(mg::transfer::csv_row(header, doc))
                                         .dump(-1, ' ', false, mg::Json::error_handler_t::replace)
                                         .c_str());
    }
    // CSV import of the names as a header, then of dotted and typed names
    // under a few parents, each with rows, some cells empty or bad.
    for (int form = 0; form < 2; ++form) {
      const auto path = scratch_file("dump");
      {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < names.size(); ++i) {
          std::string column = names[i];
          if (form == 1) {
            column = "g" + std::to_string(i % 5) + "." + (i % 3 ? "" : "h.") + names[i];
            if (i % 4 == 1) column += ".int32()";
          }
          out << (i ? "," : "") << mg::Json(column).dump();
        }
        out << '\n';
        for (int row = 0; row < 3; ++row) {
          for (std::size_t i = 0; i < names.size(); ++i) {
            out << (i ? "," : "");
            if ((i + static_cast<std::size_t>(row)) % 6 != 2 || (form == 1 && i % 4 == 1))
              out << (i * 3 + static_cast<std::size_t>(row));
            if (row == 2 && i == names.size() / 2) out << "x";
          }
          out << '\n';
        }
      }
      mg::transfer::ReadOptions options;
      options.format = "csv";
      auto read = mg::transfer::parse_import_file(
          path.string(), options,
          [](mg::Result<mg::bson::Document> doc) {
            if (doc) {
              std::printf("import %s\n", mg::bson::to_json_text(*doc, mg::bson::JsonMode::canonical).c_str());
            } else {
              std::printf("import error %s\n", doc.error().to_text().c_str());
            }
            return true;
          },
          nullptr, nullptr);
      if (read) {
        std::printf("import columns %zu\n", read->size());
      } else {
        std::printf("import failed %s\n", read.error().to_text().c_str());
      }
      std::filesystem::remove(path);
    }
    // A slow-query log line whose filter holds the names.
    std::string filter = "{";
    for (std::size_t i = 0; i < names.size(); ++i) {
      filter += (i ? "," : "") + mg::Json(names[i]).dump() + ":" + std::to_string(i);
    }
    filter += "}";
    const std::string line = R"({"t":{"$date":"2024-05-01T10:00:00.000+00:00"},"s":"I","c":"COMMAND","id":51803,)"
                             R"("ctx":"conn1","msg":"Slow query","attr":{"type":"command","ns":"db.c",)"
                             R"("command":{"find":"c","filter":)" +
                             filter + R"(},"durationMillis":150}})";
    std::vector<mg::analysis::ObservedOp> ops;
    if (auto op = mg::monitor::parse_slow_query_log_line(line)) {
      std::string record;
      mg::monitor::write_slow_op_json(record, *op);
      std::printf("log %s\n", record.c_str());
    }
    // Pattern grouping: per name a find on its own collection, then some
    // repeated with other shapes, servers, apps and plans, a getMore and
    // commands left out.
    for (std::size_t i = 0; i < names.size() + names.size() / 2; ++i) {
      const std::string& name = names[(i * 5) % names.size()];
      mg::analysis::ObservedOp o;
      o.op.op = i % 11 == 3 ? "getMore" : "find";
      o.op.ns = (i % 3 ? "db." : "other.") + name;
      mg::Json filter_doc = {{"a", 1}};
      if (i % 4 == 1) filter_doc = {{"b", {{"$gt", 2}}}, {names[i % names.size()], "x"}};
      if (i % 13 == 5) filter_doc = {{"$or", mg::Json::array({{{"a", 1}}, {{"c", 2}}})}};
      o.op.command =
          i % 17 == 9 ? mg::Json("not a command") : mg::Json{{"find", name}, {"filter", filter_doc}, {"$db", "db"}};
      if (o.op.op == "getMore") {
        o.op.command = mg::Json{{"getMore", 1}, {"collection", name}};
        o.op.originating_command = mg::Json{{"find", name}, {"filter", {{"z", 1}}}, {"sort", {{"z", -1}}}};
      }
      o.op.duration_ms = static_cast<double>(50 + (i * 37) % 300);
      o.op.plan_summary = i % 2 ? "COLLSCAN" : "IXSCAN { a: 1 }";
      o.op.docs_examined = static_cast<double>(i * 10);
      o.op.nreturned = static_cast<double>(i % 5);
      o.op.has_sort_stage = i % 9 == 0;
      o.op.app_name = i % 4 ? "app" + std::to_string(i % 3) : "";
      o.op.client = "10.0.0." + std::to_string(i % 4) + ":5" + std::to_string(i % 7);
      o.conn_id = "c" + std::to_string(i % 2);
      o.name = "server" + std::to_string(i % 2);
      ops.push_back(std::move(o));
    }
    for (const mg::analysis::QueryPattern& pattern : mg::analysis::group_query_patterns(ops)) {
      std::printf("pattern %s\n", mg::Json(pattern).dump(-1, ' ', false, mg::Json::error_handler_t::replace).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  mg::app::configure_allocator();
  std::vector<std::string> only;
  bool scaling = false;
  std::size_t once = 0;
  int repeat = 1;
  const char* brief_setting = std::getenv("MOSSGATE_BENCH_BRIEF");
  std::size_t n = brief_setting != nullptr && *brief_setting != '\0' ? 512 : 4096;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write-corpus" && i + 1 < argc) {
      write_corpus(argv[++i]);
      return 0;
    }
    if (arg == "--measure" && i + 3 < argc) {
      // One measurement, for the process that runs the table: the reader,
      // "ordinary" or "colliding", and the count; prints milliseconds.
      const std::vector<Reader> all = readers();
      const Reader* reader = reader_named(all, argv[i + 1]);
      if (reader == nullptr) return 2;
      const Names names = names_for(*reader, argv[i + 2], std::stoul(argv[i + 3]));
      double faults = 0;
      const double took = time_of(reader->prepare(names), &faults);
      std::printf("%.6f %.0f\n", took, faults);
      return 0;
    }
    if (arg == "--dump") {
      dump_outputs();
      return 0;
    }
    if (arg == "--scaling") {
      scaling = true;
    } else if (arg == "--once" && i + 1 < argc) {
      once = std::stoul(argv[++i]);
    } else if (arg == "--names" && i + 1 < argc) {
      n = std::stoul(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::stoi(argv[++i]));
    } else {
      only.push_back(arg);
    }
  }
  std::vector<Reader> chosen;
  for (Reader& reader : readers()) {
    if (only.empty() || std::find(only.begin(), only.end(), reader.name) != only.end()) {
      chosen.push_back(std::move(reader));
    }
  }
  if (once > 0) {
    const Names names = mg::testing::ordinary_names(once);
    for (const Reader& reader : chosen) reader.prepare(names)();
    return 0;
  }
  if (scaling) {
    print_scaling(chosen, n, repeat);
    return 0;
  }
  std::printf("%-18s %8s %12s %12s %7s %14s %7s\n", "reader", "N", "N ms", "10 N ms", "ratio", "colliding ms", "×");
  for (const Reader& reader : chosen) {
    const double small = measure(reader.name, "ordinary", n, repeat);
    const double large = measure(reader.name, "ordinary", 10 * n, repeat);
    const double flooded = measure(reader.name, "colliding", n, repeat);
    std::printf("%-18s %8zu %12.2f %12.2f %6.1f× %14.2f %6.1f×\n", reader.name.c_str(), n, small, large, large / small,
                flooded, flooded / small);
    std::fflush(stdout);
  }
  return 0;
}
