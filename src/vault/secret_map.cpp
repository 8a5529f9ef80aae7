/*
 * Turns secret maps and backup bodies into compact JSON and back. Writing goes through append_map,
 * which checks names and values for UTF-8 and quotes them straight into the output buffer. Reading
 * runs one Scanner over the text: parse_secret_map expects a single object of strings, while
 * parse_backup_body walks the outer object, hands the connections slice to the general JSON reader
 * and keeps the secrets on the Scanner's own path. Both parsers refuse trailing text, and secrets
 * gathered before a failure are wiped.
 */
#include "vault/secret_map.hpp"

#include "core/json.hpp"

#include "core/codec.hpp"
#include "core/escape.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"

namespace mg::vault {
namespace {

// Appends a JSON string literal with the standard escapes; everything else
// outside ASCII is copied as UTF-8.
template <class Out>
void append_quoted(Out& out, std::string_view s) {
  // Bytes from 0x80 up pass through unexamined, so the caller must have checked the text for UTF-8
  // first, as append_map does.
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.push_back('\\');
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('\\');
        out.push_back('b');
        break;
      case '\f':
        out.push_back('\\');
        out.push_back('f');
        break;
      case '\n':
        out.push_back('\\');
        out.push_back('n');
        break;
      case '\r':
        out.push_back('\\');
        out.push_back('r');
        break;
      case '\t':
        out.push_back('\\');
        out.push_back('t');
        break;
      default:
        if (c < 0x20) {
          for (char e : {'\\', 'u', '0', '0'}) out.push_back(e);
          out.push_back(codec::hex_digit(c >> 4));
          out.push_back(codec::hex_digit(c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// A strict reader of the JSON subset the bodies need: it decodes strings
// into zeroing buffers and skips (but checks) any other value.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // A mismatch consumes white space but no token, so a caller can test for one character and then
  // for another at the same place.
  bool eat(char c) {
    skip_ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_ws();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool at_end() {
    skip_ws();
    return i_ == s_.size();
  }
  std::size_t pos() const { return i_; }

  // Reads a string literal into `out` (cleared first).
  template <class Str>
  bool string(Str& out) {
    out.clear();
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    // Plain bytes are not copied one by one: a run is appended when an escape or the closing quote
    // ends it. For ab\ncd the runs are ab and cd, with the decoded line break between them.
    std::size_t run_start = i_;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(std::string_view(s_.data() + run_start, i_ - run_start));
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(std::string_view(s_.data() + run_start, i_ - run_start));
      if (++i_ >= s_.size()) return false;
      // The index already stands past the backslash. The decoder consumes what the escape needs,
      // and its final position starts the next plain run.
      escape::ByteSource source(s_, i_);
      if (escape::decode_escape(source, out, escape::Dialect::json) != escape::Fault::none) return false;
      i_ = source.pos();
      run_start = i_;
    }
    return false;
  }

  // Skips one value of any kind, checking its syntax.
  bool skip_value(int depth = 0) {
    // Bounds the recursion, so deeply nested input fails instead of exhausting the stack. The
    // outermost value has depth 0, so 513 nested arrays with an empty innermost one pass and 514
    // do not.
    if (depth > 512) return false;
    skip_ws();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') {
      std::string scratch;
      return string(scratch);
    }
    if (c == '{') {
      ++i_;
      if (eat('}')) return true;
      do {
        std::string key;
        if (!string(key) || !eat(':') || !skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat('}');
    }
    if (c == '[') {
      ++i_;
      if (eat(']')) return true;
      do {
        if (!skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat(']');
    }
    for (std::string_view lit : {"true", "false", "null"}) {
      // Only the prefix is compared. In truex the literal matches, and the caller then fails on
      // the x because it expects a comma, a closing bracket or the end.
      if (s_.substr(i_, lit.size()) == lit) {
        i_ += lit.size();
        return true;
      }
    }
    return number();
  }

 private:
  // Fails when there is no digit at all, which is how number refuses a lone minus sign, 1. and 1e.
  bool digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // A leading zero stands alone. For 01 only the 0 is taken, and the caller refuses the 1 that
    // follows.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  // A view, not a copy: the text must outlive the Scanner.
  std::string_view s_;
  std::size_t i_ = 0;
};

// Reads an object of texts into `out`; later duplicates win.
bool read_string_object(Scanner& sc, SecretMap& out) {
  if (!sc.eat('{')) return false;
  if (sc.eat('}')) return true;
  // A comma must be followed by another member, so a trailing comma fails in the next pass. On
  // failure the entries already in the map stay there for the caller to wipe.
  do {
    std::string name;
    SecretString value;
    if (!sc.string(name) || !sc.eat(':') || !sc.string(value)) {
      wipe(value);
      return false;
    }
    if (!is_valid_utf8(name) || !is_valid_utf8(value.view())) {
      wipe(value);
      return false;
    }
    auto it = out.find(name);
    if (it != out.end()) {
      wipe(it->second);
      it->second = std::move(value);
    } else {
      out.emplace(std::move(name), std::move(value));
    }
    // Clears whatever the move may have left in the local buffer, for instance a short value
    // stored inline.
    wipe(value);
  } while (sc.eat(','));
  return sc.eat('}');
}

template <class Out>
Status append_map(Out& out, const SecretMap& secrets) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : secrets) {
    // Checked before anything of this entry is written. On an error the buffer holds an unfinished
    // object, which the callers drop.
    if (!is_valid_utf8(name) || !is_valid_utf8(value.view())) {
      return fail(json_error("invalid UTF-8 in a secret name or value"));
    }
    if (!first) out.push_back(',');
    first = false;
    append_quoted(out, name);
    out.push_back(':');
    append_quoted(out, value.view());
  }
  out.push_back('}');
  return {};
}

}  // namespace

void wipe(SecretString& value) { value.clear(); }

void wipe(SecretMap& map) {
  for (auto& entry : map) wipe(entry.second);
  map.clear();
}

Result<SecretBytes> serialize_secret_map(const SecretMap& secrets) {
  SecretBytes out;
  auto st = append_map(out, secrets);
  if (!st) return fail(st.error());
  return out;
}

std::optional<SecretMap> parse_secret_map(std::string_view json) {
  Scanner sc(json);
  SecretMap map;
  // The at_end test refuses text after the closing brace, such as a second object.
  if (!read_string_object(sc, map) || !sc.at_end()) {
    wipe(map);
    return std::nullopt;
  }
  return map;
}

// The special members are defined here because mg::Json is only forward declared in the header,
// and destroying the unique_ptr needs the complete type.
BackupBody::BackupBody() = default;
BackupBody::~BackupBody() { wipe(secrets); }
BackupBody::BackupBody(BackupBody&&) noexcept = default;
BackupBody& BackupBody::operator=(BackupBody&& other) noexcept {
  // Without this test a self-assignment would wipe the very secrets it is meant to keep.
  if (this != &other) {
    wipe(secrets);
    connections = std::move(other.connections);
    secrets = std::move(other.secrets);
  }
  return *this;
}

Result<SecretBytes> serialize_backup_body(const mg::Json& connections, const SecretMap& secrets) {
  std::string conn_text;
  try {
    // The library throws when a string in the connections is not valid UTF-8; that becomes an
    // ordinary error result here.
    conn_text = connections.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(json_error(e.what()));
  }
  SecretBytes out;
  out.append(std::string_view("{\"connections\":"));
  out.append(conn_text);
  out.append(std::string_view(",\"secrets\":"));
  TRY(append_map(out, secrets));
  out.push_back('}');
  return out;
}

std::optional<BackupBody> parse_backup_body(std::string_view json) {
  Scanner sc(json);
  BackupBody body;
  bool have_connections = false;
  bool have_secrets = false;
  if (!sc.eat('{')) return std::nullopt;
  // An empty object skips the loop and is then refused below, since both required keys are absent.
  if (!sc.peek('}')) {
    do {
      std::string key;
      if (!sc.string(key) || !sc.eat(':')) return std::nullopt;
      if (key == "connections") {
        if (have_connections) return std::nullopt;
        have_connections = true;
        sc.skip_ws();
        // Marks where the value begins so that exactly its text can be parsed again. In
        // {"connections": [1],"secrets":{}} the start is 16 and the end 19, which gives [1]. The
        // secrets are never inside this slice.
        std::size_t start = sc.pos();
        if (!sc.skip_value()) return std::nullopt;
        auto connections = read_json(json.substr(start, sc.pos() - start));
        if (!connections) return std::nullopt;
        body.connections = std::make_unique<mg::Json>(std::move(*connections));
      } else if (key == "secrets") {
        if (have_secrets) return std::nullopt;
        have_secrets = true;
        // Returning early is enough here: the destructor of the body wipes the secrets read so
        // far.
        if (!read_string_object(sc, body.secrets)) return std::nullopt;
      } else if (!sc.skip_value()) {
        return std::nullopt;
      }
    } while (sc.eat(','));
  }
  if (!sc.eat('}') || !sc.at_end() || !have_connections || !have_secrets) return std::nullopt;
  return body;
}

}  // namespace mg::vault
