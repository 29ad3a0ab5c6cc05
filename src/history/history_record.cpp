// SPDX-License-Identifier: MIT
// The records are flat objects of strings and integers, so they are written and read here by
// a small parser of exactly that shape: a history of a hundred thousand records is read in a
// fraction of a second, and anything else on a line (a torn record, a stray text) is refused.
#include "history/history_record.h"

#include <array>
#include <charconv>
#include <ctime>
#include <utility>

#include "common/format.h"
#include "common/printable_text.h"

namespace vantix::history {
namespace {

// Writes a Record as one line of JSON or one CSV row, and reads the JSON line back. kKeys fixes
// the order, and the two field tables tie a key either to a text member or to a getter and setter
// for a number. Both writers walk these tables through forEachField, while parseRecord runs a
// Parser that reaches the same tables through fieldIndex. The parser moves one position forward
// over the line and gives up at the first mismatch, so a half-filled record never gets out. The
// time functions at the end stand apart from this and deal only with timestamp text.
struct TextField {
  std::string_view key;
  std::string Record::*member;
};
// The number members have different types, so one member pointer type cannot serve them all; both
// functions convert through a signed 64-bit value. A setter that returns false has already
// assigned the member, which does no harm because the parser then refuses the whole record.
struct NumberField {
  std::string_view key;
  std::int64_t (*get)(const Record&);
  bool (*set)(Record&, std::int64_t);
};

// In the order of the JSON and the CSV.
// Keys come at the end as they are added; a reader takes a record without the later ones.
constexpr std::array<std::string_view, 23> kKeys{
    "schema",        "started_at",     "ended_at",    "duration_ms", "front_end",
    "family",        "vendor",         "product",     "port_path",   "path",
    "kind",          "version_before", "image_file",  "image_size",  "image_sha256",
    "image_version", "outcome",        "reason",      "message",     "program_version",
    "version_after", "verification",   "product_line"};

const std::array<TextField, 20> kTextFields{{
    {"started_at", &Record::startedAt},
    {"ended_at", &Record::endedAt},
    {"front_end", &Record::frontEnd},
    {"family", &Record::family},
    {"vendor", &Record::vendor},
    {"product", &Record::product},
    {"port_path", &Record::portPath},
    {"path", &Record::path},
    {"kind", &Record::kind},
    {"version_before", &Record::versionBefore},
    {"image_file", &Record::imageFile},
    {"image_sha256", &Record::imageSha256},
    {"image_version", &Record::imageVersion},
    {"outcome", &Record::outcome},
    {"reason", &Record::reason},
    {"message", &Record::message},
    {"program_version", &Record::programVersion},
    {"version_after", &Record::versionAfter},
    {"verification", &Record::verification},
    {"product_line", &Record::productLine},
}};

const std::array<NumberField, 3> kNumberFields{{
    {"schema", [](const Record& r) -> std::int64_t { return r.schema; },
     [](Record& r, std::int64_t v) {
       // The cast may narrow, but the range is tested on the full value: 4294967297 becomes 1 in
       // the member and is still refused.
       r.schema = static_cast<int>(v);
       return v >= 1 && v <= kSchemaVersion;
     }},
    {"duration_ms", [](const Record& r) { return r.durationMs; },
     [](Record& r, std::int64_t v) {
       r.durationMs = v;
       return true;
     }},
    {"image_size", [](const Record& r) { return static_cast<std::int64_t>(r.imageSize); },
     [](Record& r, std::int64_t v) {
       // A negative number wraps to a huge size here, and the false returned below drops the
       // record.
       r.imageSize = static_cast<std::uint64_t>(v);
       return v >= 0;
     }},
}};

// A null result is an ordinary answer here: forEachField and the parser take it to mean that the
// key holds a number.
const TextField* textField(std::string_view key) {
  for (const TextField& field : kTextFields) {
    if (field.key == key) {
      return &field;
    }
  }
  return nullptr;
}
const NumberField* numberField(std::string_view key) {
  for (const NumberField& field : kNumberFields) {
    if (field.key == key) {
      return &field;
    }
  }
  return nullptr;
}

/// Each key's field, by the key's place in kKeys.
struct FieldIndex {
  // For each index exactly one of the two pointers is set, as long as the field tables cover
  // kKeys.
  std::array<const TextField*, kKeys.size()> text{};
  std::array<const NumberField*, kKeys.size()> number{};
};
const FieldIndex& fieldIndex() {
  // Built on the first call, which the language makes safe between threads, and constant
  // afterwards. It spares the parser a search of the field tables for each key of each line.
  static const FieldIndex index = [] {
    FieldIndex built;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      built.text[i] = textField(kKeys[i]);
      built.number[i] = numberField(kKeys[i]);
    }
    return built;
  }();
  return index;
}

/// `text` as a JSON string, quotes included. UTF-8 passes as it is; control characters, the
/// quote and the backslash are escaped. A byte that is not part of a UTF-8 character is
/// written as the text "\xNN", as every other output of the program names it: a history
/// line is always UTF-8, whatever a file name held.
void appendJsonString(std::string& out, std::string_view raw) {
  const std::string text = printableText(raw);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += formatText("\\u%04x", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

/// Reads JSON from a line, refusing what a record never holds.
class Parser {
 public:
  // Only a view is kept, so the line has to outlive the parser.
  explicit Parser(std::string_view text) : text_(text) {}

  // Fills the record member by member as the keys come, in whatever order they come. After a false
  // result the record may be partly filled and has to be thrown away.
  bool object(Record& record) {
    bool seen[kKeys.size()] = {};
    skipSpace();
    if (!take('{')) {
      return false;
    }
    skipSpace();
    if (take('}')) {
      return false;  // an empty object is no record
    }
    // Serves only keys that contain escapes. The key may be a view of this buffer, so it is good
    // only until the next key is read; value() is done with it by then.
    std::string owned;
    for (;;) {
      std::string_view key;
      skipSpace();
      if (!text(key, owned)) {
        return false;
      }
      skipSpace();
      if (!take(':')) {
        return false;
      }
      skipSpace();
      if (!value(record, key, seen)) {
        return false;
      }
      skipSpace();
      if (take('}')) {
        break;
      }
      // After a comma the loop insists on another key, so a trailing comma as in {"schema":1,} is
      // refused.
      if (!take(',')) {
        return false;
      }
    }
    // The indexes tested below are places in kKeys: 0 schema, 1 started_at, 2 ended_at, 16
    // outcome. Whoever reorders kKeys has to change them too. Text behind the closing brace fails
    // the size comparison.
    skipSpace();
    // A record has its schema, its times and its outcome at least.
    return pos_ == text_.size() && seen[0] && seen[1] && seen[2] && seen[16];
  }

 private:
  bool value(Record& record, std::string_view key, bool* seen) {
    const FieldIndex& fields = fieldIndex();
    // Records are written with their keys in one order: the key after the last one is tried
    // first, and the others only when it is not that one.
    std::size_t i = next_ < kKeys.size() && kKeys[next_] == key ? next_ : 0;
    // A right guess ends this loop at once. If product is missing, the guess after vendor is index
    // 7; port_path does not match it, is found from the start at 8, and the next guess is 9.
    while (i < kKeys.size() && kKeys[i] != key) {
      ++i;
    }
    if (i == kKeys.size()) {
      // The value still has to be well enough formed to find its end. The guess for the next key
      // stays as it was, and a repeated unknown key goes unnoticed.
      return skipValue(0);  // a key a later layout added
    }
    next_ = i + 1;
    // A repeated key refuses the record instead of letting the later value win.
    if (seen[i]) {
      return false;
    }
    seen[i] = true;
    if (const TextField* field = fields.text[i]) {
      // A null leaves the text empty, as the record began, and the key still counts as seen.
      // Numbers have no such case: integer() fails on the letter.
      if (peek() == 'n') {
        return word("null");
      }
      return string(record.*(field->member));
    }
    std::int64_t number = 0;
    return integer(number) && fields.number[i]->set(record, number);
  }

  // Moves past a value of whatever kind without storing it. The value of the key itself has depth
  // 0 and each array or object around a value adds one; depth 17 is refused, so a long run of
  // opening brackets cannot exhaust the stack.
  bool skipValue(int depth) {
    if (depth > 16) {
      return false;
    }
    const char c = peek();
    if (c == '"') {
      std::string_view ignored;
      std::string owned;
      return text(ignored, owned);
    }
    if (c == 'n') {
      return word("null");
    }
    if (c == 't') {
      return word("true");
    }
    if (c == 'f') {
      return word("false");
    }
    if (c == '[' || c == '{') {
      // One loop serves arrays and objects: the opening character stays in c and decides on each
      // round whether a key and a colon must come before the value.
      const char close = c == '[' ? ']' : '}';
      ++pos_;
      skipSpace();
      if (take(close)) {
        return true;
      }
      for (;;) {
        skipSpace();
        if (c == '{') {
          std::string_view ignored;
          std::string owned;
          if (!text(ignored, owned)) {
            return false;
          }
          skipSpace();
          if (!take(':')) {
            return false;
          }
          skipSpace();
        }
        if (!skipValue(depth + 1)) {
          return false;
        }
        skipSpace();
        if (take(close)) {
          return true;
        }
        if (!take(',')) {
          return false;
        }
      }
    }
    // A number: digits, sign, point and exponent.
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("0123456789+-.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    // The value is dropped, so only its extent matters. Finding no such character at all means
    // that the value is missing, as in {"x":,}, or is something else, and that is refused.
    return pos_ != start;
  }

  bool integer(std::int64_t& number) {
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    // from_chars takes neither leading space nor a plus sign, ignores the locale and reports
    // overflow: 9223372036854775808 is refused, not wrapped. For 12.5 it stops at the point, which
    // the test at the end then refuses.
    const auto [next, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || next == begin) {
      return false;
    }
    pos_ += static_cast<std::size_t>(next - begin);
    // A fraction or an exponent is no integer.
    return pos_ == text_.size() ||
           std::string_view(".eE").find(text_[pos_]) == std::string_view::npos;
  }

  /// A string as a view: of the line itself when it holds no escape, else of `owned`.
  bool text(std::string_view& view, std::string& owned) {
    if (!take('"')) {
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        view = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      // An escape needs decoding into the buffer. A raw control character takes the same way, and
      // string() refuses it, as it does a line that ends before the closing quote.
      if (c == '\\' || c < 0x20) {
        break;
      }
      ++pos_;
    }
    // Goes back to the opening quote, because string() expects to take it itself.
    pos_ = start - 1;
    if (!string(owned)) {
      return false;
    }
    // This view holds only until the buffer is changed or destroyed.
    view = owned;
    return true;
  }

  // Decodes a quoted string into `out`, replacing what was there. On failure `out` keeps the part
  // decoded so far.
  bool string(std::string& out) {
    if (!take('"')) {
      return false;
    }
    out.clear();
    for (;;) {
      // Plain characters are gathered up to the next quote or backslash and appended in one piece,
      // so a text without escapes costs a single append.
      std::size_t run = pos_;
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\') {
        if (static_cast<unsigned char>(text_[run]) < 0x20) {
          return false;
        }
        ++run;
      }
      if (run == text_.size()) {
        return false;
      }
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run + 1;
      if (text_[run] == '"') {
        return true;
      }
      // A line torn right behind a backslash ends here, before the escape character would be read
      // out of range.
      if (pos_ >= text_.size()) {
        return false;
      }
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) {
            return false;
          }
          if (code >= 0xd800 && code < 0xdc00) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xdc00 || low >= 0xe000) {
              return false;
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          } else if (code >= 0xdc00 && code < 0xe000) {
            // A low surrogate on its own is no character and has no valid UTF-8 form.
            return false;
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
  }

  bool hex4(std::uint32_t& code) {
    // The subtraction cannot wrap, since the position never passes the end of the text.
    if (text_.size() - pos_ < 4) {
      return false;
    }
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The first byte tells the length and each further byte carries six bits: 0xe9 becomes 0xc3
  // 0xa9. Surrogates must be sorted out before the call, as string() does.
  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // substr stops at the end of the line, so a torn "nul" simply differs. Letters behind the word,
  // as in nullx, are caught by the caller, which next expects a comma or a closing bracket.
  bool word(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) {
      return false;
    }
    pos_ += expected.size();
    return true;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool take(char c) {
    // peek() gives a zero character at the end of the line; the position test tells that apart
    // from a zero byte within it.
    if (peek() != c || pos_ >= text_.size()) {
      return false;
    }
    ++pos_;
    return true;
  }
  // The line feed is left out, since a record is a single line; the carriage return is passed
  // over, so lines ending in CR LF can be read.
  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;  ///< the index of the key that usually comes next
};

void appendCsvField(std::string& out, std::string_view raw) {
  // Bytes that are not UTF-8 are spelt out as in the JSON.
  const std::string text = printableText(raw);
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

/// Each field of `record` in the order of kKeys: a text, or a number when `number` is set.
template <class Each>
void forEachField(const Record& record, Each each) {
  for (const std::string_view key : kKeys) {
    if (const TextField* field = textField(key)) {
      // The pointer is what marks a text, so an empty text is still passed as a text and not as
      // the number 0.
      each(key, &(record.*(field->member)), std::int64_t{0});
    } else {
      each(key, nullptr, numberField(key)->get(record));
    }
  }
}

}  // namespace

// Each key is written even when its value is empty, and in the order of kKeys, so the parser's
// guess of the next key holds all along such a line.
std::string toJson(const Record& record) {
  std::string line;
  line.reserve(512);
  line += '{';
  forEachField(record, [&line](std::string_view key, const std::string* text, std::int64_t number) {
    // A size of one means that only the opening brace is there, so the first field gets no comma.
    if (line.size() > 1) {
      line += ',';
    }
    appendJsonString(line, key);
    line += ':';
    if (text != nullptr) {
      appendJsonString(line, *text);
    } else {
      line += std::to_string(number);
    }
  });
  line += '}';
  return line;
}

std::optional<Record> parseRecord(std::string_view line) {
  Record record;
  record.schema = 0;
  Parser parser(line);
  if (!parser.object(record)) {
    return std::nullopt;
  }
  if (record.schema == 1) {  // layout 1's "family" was the product line
    record.productLine = std::exchange(record.family, std::string());
  }
  return record;
}

std::string csvHeader() {
  std::string row;
  for (const std::string_view key : kKeys) {
    if (!row.empty()) {
      row += ',';
    }
    row += key;
  }
  return row;
}

std::string csvRow(const Record& record) {
  std::string row;
  // A flag tells the first field, so the commas do not depend on whether a field put any text into
  // the row.
  bool first = true;
  forEachField(record, [&](std::string_view, const std::string* text, std::int64_t number) {
    if (!first) {
      row += ',';
    }
    first = false;
    if (text != nullptr) {
      appendCsvField(row, *text);
    } else {
      row += std::to_string(number);
    }
  });
  return row;
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Rounds down, not towards zero, so the rest of the day is never negative: one millisecond
  // before 1970 gives day -1 and 86399999 ms, written as 1969-12-31T23:59:59.999Z.
  const auto days = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(millis)));
  const std::chrono::year_month_day date(days);
  const std::int64_t ofDay =
      millis -
      std::chrono::duration_cast<std::chrono::milliseconds>(days.time_since_epoch()).count();
  // Fixed widths with leading zeros make the order of the strings the order of the times for
  // four-digit years. 46979123 ms of a day give 13, 782 % 60 = 2, 46979 % 60 = 59 and 123, so
  // 13:02:59.123.
  return formatText(
      "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<long long>(ofDay / 3600000), static_cast<long long>(ofDay / 60000 % 60),
      static_cast<long long>(ofDay / 1000 % 60), static_cast<long long>(ofDay % 1000));
}

bool validSinceDate(std::string_view text) {
  // Digits where the pattern has 'd', the pattern's own character elsewhere.
  static constexpr std::array<std::string_view, 3> kPatterns{"dddd-dd-dd", "dddd-dd-ddTdd:dd",
                                                             "dddd-dd-ddTdd:dd:dd"};
  for (const std::string_view pattern : kPatterns) {
    // The patterns are 10, 16 and 19 characters long, so at most one of them is compared with the
    // text.
    if (pattern.size() != text.size()) {
      continue;
    }
    bool fits = true;
    for (std::size_t i = 0; i < text.size() && fits; ++i) {
      fits = pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
    }
    if (fits) {
      // Month and day stand at the same places in all three patterns, and the match has already
      // shown these characters to be digits.
      const int month = (text[5] - '0') * 10 + (text[6] - '0');
      const int day = (text[8] - '0') * 10 + (text[9] - '0');
      return month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }
  }
  return false;
}

}  // namespace vantix::history
