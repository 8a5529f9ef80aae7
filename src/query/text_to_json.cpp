#include "query/text_to_json.hpp"

#include <algorithm>
#include <utility>

#include "query/json_form.hpp"
#include "query/parser_internal.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

using detail::at;
using detail::at_end;
using detail::Cursor;

// The text written so far, in pieces: the current one grows until it is cut
// between two values. A place in it can be gone back to, the pieces cut
// since then taken back, so that an object the tree must read is written
// again from its start.
class Pieces {
 public:
  struct Mark {
    std::size_t cut;
    std::size_t size;
  };

  Pieces(std::vector<std::string>& cut, std::size_t piece_bytes) : cut_(cut), first_(cut.size()), bytes_(piece_bytes) {}

  std::string& out() { return out_; }
  Mark mark() const { return {cut_.size(), out_.size()}; }
  void back_to(Mark mark) {
    while (cut_.size() > mark.cut) {
      out_ = std::move(cut_.back());
      cut_.pop_back();
    }
    out_.resize(mark.size);
  }
  // Between two values: the current piece is cut once it is full.
  void between() {
    if (out_.size() >= bytes_) cut_.push_back(std::exchange(out_, std::string()));
  }
  void finish() { cut_.push_back(std::move(out_)); }
  // Everything written is dropped: the pieces are as they were given.
  void drop() {
    cut_.resize(first_);
    out_.clear();
  }

 private:
  std::vector<std::string>& cut_;
  std::size_t first_;
  std::size_t bytes_;
  // Written through by the serializer, so it stays one string for the
  // writer's life: cutting moves its text out, never the string itself.
  std::string out_;
};

// Reads values at the cursor into canonical JSON, counting nesting as the
// tree parser does; false at the first thing the text cannot be read as.
class Writer {
 public:
  Writer(Cursor& cur, Pieces& pieces) : cur_(cur), pieces_(pieces), json_(pieces.out()) {}

  bool value() {
    // A stopped parse is left to the tree parser, which says so.
    if (cur_.stopped()) return false;
    cur_.skip_blanks();
    if (cur_.at_end()) return false;
    const char32_t c = cur_.peek();
    if (c == '[') return array();
    if (c == '{') return object();
    return through_tree();
  }

  // The object at the cursor, which must be a plain one: one that spells
  // an Extended JSON value is no stage.
  bool plain_object() { return !detail::spells_one_value(cur_) && object(); }

 private:
  // The value at the cursor read as the tree parser reads it.
  bool through_tree() {
    auto read = detail::parse_value_at(cur_);
    if (!read) return false;
    normalize_extended_json(*read);
    json_.value(*read);
    return true;
  }

  bool object() {
    if (detail::spells_one_value(cur_)) return through_tree();
    const std::size_t start = cur_.pos();
    const int depth = cur_.depth;
    const Pieces::Mark mark = pieces_.mark();
    if (++cur_.depth > detail::kMaxDepth) return false;
    cur_.advance();  // "{"
    std::vector<std::string> keys;
    std::string& out = pieces_.out();
    out += '{';
    for (;;) {
      cur_.skip_blanks();
      if (cur_.at_end()) return false;
      if (cur_.peek() == '}') {
        cur_.advance();
        break;
      }
      auto key = detail::parse_key(cur_);
      if (!key || !detail::expect_char(cur_, ':')) return false;
      if (!keys.empty()) out += ',';
      json_.text(*key);
      out += ':';
      keys.push_back(std::move(*key));
      if (!value() || !next_or_end('}')) return false;
      pieces_.between();
      if (ended_) break;
    }
    --cur_.depth;
    out += '}';
    if (!repeats_a_key(keys)) return true;
    // The tree keeps a repeated key's later value in the earlier place.
    pieces_.back_to(mark);
    cur_.set_pos(start);
    cur_.depth = depth;
    return through_tree();
  }

  bool array() {
    if (++cur_.depth > detail::kMaxDepth) return false;
    cur_.advance();  // "["
    pieces_.out() += '[';
    for (bool first = true;; first = false) {
      cur_.skip_blanks();
      if (!cur_.at_end() && cur_.peek() == ']') {
        cur_.advance();
        break;
      }
      if (!first) pieces_.out() += ',';
      if (!value() || !next_or_end(']')) return false;
      pieces_.between();
      if (ended_) break;
    }
    --cur_.depth;
    pieces_.out() += ']';
    return true;
  }

  // After a value: a comma, or `close` (then ended_).
  bool next_or_end(char32_t close) { return detail::next_or_end(cur_, close, ended_); }

  static bool repeats_a_key(std::vector<std::string>& keys) {
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  Cursor& cur_;
  Pieces& pieces_;
  CanonicalJsonWriter json_;
  bool ended_ = false;
};

// The list of stages, or one stage given without its brackets.
bool stages(std::string_view text, Cursor& cur, Pieces& pieces) {
  Writer writer(cur, pieces);
  pieces.out() += '[';
  // Blank text is no stage; a comment alone is no value.
  if (text::trim_blanks(text).empty()) {
    pieces.out() += ']';
    return true;
  }
  if (at_end(cur)) return false;
  if (at(cur, '{')) {
    if (!writer.plain_object() || !at_end(cur)) return false;
    pieces.out() += ']';
    return true;
  }
  if (!at(cur, '[') || cur.stopped() || ++cur.depth > detail::kMaxDepth) return false;
  cur.advance();
  for (bool first = true;; first = false) {
    if (at(cur, ']')) {
      cur.advance();
      break;
    }
    if (!at(cur, '{')) return false;
    if (!first) pieces.out() += ',';
    if (!writer.plain_object()) return false;
    pieces.between();
    if (at(cur, ']')) {
      cur.advance();
      break;
    }
    if (!at(cur, ',')) return false;
    cur.advance();
  }
  --cur.depth;
  if (!at_end(cur)) return false;
  pieces.out() += ']';
  return true;
}

}  // namespace

bool pipeline_stages_json(std::string_view text, std::vector<std::string>& pieces, std::size_t piece_bytes) {
  Cursor cur(text);
  Pieces written(pieces, piece_bytes);
  if (stages(text, cur, written)) {
    written.finish();
    return true;
  }
  written.drop();
  return false;
}

}  // namespace mg::query
