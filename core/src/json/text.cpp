/*
 * Writes JSON values as compact text and reads JSON text back into values. append_compact walks a
 * value recursively and hands strings to append_string, which copies runs of plain bytes whole and
 * escapes the rest. It hands floats to append_float, which reshapes std::to_chars scientific
 * output into plain or exponent notation. Reader holds the text and one byte offset; its recursive
 * descent through value, object, array, string and number advances that offset and fails through
 * error() with the offset where reading stopped. Depth counts the containers that enclose a value
 * and is checked before each value is read.
 */
#include "json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "error.hpp"
#include "text/utf8.hpp"

namespace quillmoor::json {

namespace {

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending run of plain bytes
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up pass unescaped, so UTF-8 text is copied as is; only a quote, a
        // backslash or a byte below 0x20 breaks the run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain bytes before the special one and restarts the run just after it.
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

}  // namespace

void append_float(std::string& out, double d) {
    // Shortest round-trip digits in scientific form, e.g. "-1.5e-07".
    char buf[64];
    // The buffer holds any double's shortest scientific form, e.g. 1234.5 gives "1.2345e+03" and
    // 0.0 gives "0e+00".
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    digits += sci[0];
    // Drops the decimal point: "1.2345e+03" gives digits "12345"; a single digit has 'e' at index
    // 1, so nothing more is appended.
    if (epos > 1) digits.append(sci.substr(2, epos - 2));
    int exp = 0;
    std::string_view es = sci.substr(epos + 1);
    // from_chars accepts a leading '-' but not '+', so the '+' of "e+03" is removed first.
    if (es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);

    const int n = static_cast<int>(digits.size());
    // 1234.5 has digits "12345", exp 3 and n 5, so it takes the split branch: "1234" + "." + "5".
    // The value 0.001 has exp -3 and gives "0." + "00" + "1".
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            // Every digit lies before the point: 100 (digits "1", exp 2) gives "100" plus ".0",
            // and 0.0 gives "0.0".
            if (n <= exp + 1) {
                out += digits;
                out.append(static_cast<std::size_t>(exp + 1 - n), '0');
                out += ".0";
            } else {
                out.append(digits, 0, static_cast<std::size_t>(exp + 1));
                out += '.';
                out.append(digits, static_cast<std::size_t>(exp + 1));
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
        return;
    }
    // Outside -5..15 the exponent form is used: 1.5e-7 gives "1.5e-7", and 1e20 gives "1e20"
    // because exp is written as a plain int.
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp);
}

void append_compact(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
        // 24 bytes cover the 20 digits of any uint64 and the sign plus 19 digits of any int64.
        case Kind::UInt: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.as_uint());
            out.append(buf, r.ptr);
            break;
        }
        case Kind::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.as_int());
            out.append(buf, r.ptr);
            break;
        }
        case Kind::Float: append_float(out, value.as_float()); break;
        case Kind::String: append_string(out, value.as_string()); break;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const Value& v : value.as_array()) {
                if (!first) out += ',';
                first = false;
                append_compact(out, v);
            }
            out += ']';
            break;
        }
        case Kind::Object: {
            out += '{';
            bool first = true;
            // Object iterates in byte order of keys, so equal objects always give identical text.
            for (const auto& [k, v] : value.as_object()) {
                if (!first) out += ',';
                first = false;
                append_string(out, k);
                out += ':';
                append_compact(out, v);
            }
            out += '}';
            break;
        }
    }
}

std::string to_compact(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

namespace {

class Reader {
public:
    Reader(std::string_view text, unsigned max_depth) : s_(text), max_depth_(max_depth) {}

    // Anything but white space after the first value fails, so "1 2" errors at offset 2.
    Value document() {
        Value v = value(0);
        skip_space();
        if (pos_ != s_.size()) error();
        return v;
    }

private:
    [[noreturn]] void error() const {
        fail("invalid JSON at offset {}", {std::to_string(pos_)});
    }

    // Only the four JSON white space bytes are skipped; other Unicode spaces are errors.
    void skip_space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool eat(char c) {
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // No white space is skipped here; substr clamps at the end, so a truncated "nul" simply fails
    // to match and falls through to number().
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // With max_depth 1, "[[]]" is read, but "[[1]]" fails because the 1 sits inside two
    // containers.
    Value value(unsigned depth) {
        if (depth > max_depth_) error();
        skip_space();
        if (pos_ >= s_.size()) error();
        const char c = s_[pos_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Value(string());
        if (literal("null")) return Value();
        if (literal("true")) return Value(true);
        if (literal("false")) return Value(false);
        // Any other byte is tried as a number, which errors when no digit follows an optional '-'.
        return number();
    }

    // ++pos_ passes the '{' value() saw. from_unsorted sorts the members and keeps the later of
    // repeated keys, so {"a":1,"a":2} reads as {"a":2}.
    Value object(unsigned depth) {
        ++pos_;
        std::vector<Object::Member> members;
        if (!eat('}')) {
            do {
                skip_space();
                // A comma must be followed by another key, so a trailing comma as in {"a":1,}
                // fails here.
                if (pos_ >= s_.size() || s_[pos_] != '"') error();
                std::string key = string();
                if (!eat(':')) error();
                members.emplace_back(std::move(key), value(depth + 1));
            } while (eat(','));
            if (!eat('}')) error();
        }
        return Value(Object::from_unsorted(std::move(members)));
    }

    Value array(unsigned depth) {
        ++pos_;
        Array items;
        if (!eat(']')) {
            // A trailing comma as in [1,] fails in value(), which tries ']' as a number.
            do items.push_back(value(depth + 1));
            while (eat(','));
            if (!eat(']')) error();
        }
        return Value(std::move(items));
    }

    unsigned hex4() {
        if (pos_ + 4 > s_.size()) error();
        unsigned cp = 0;
        auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, cp, 16);
        if (r.ptr != s_.data() + pos_ + 4) error();
        pos_ += 4;
        return cp;
    }

    std::string string() {
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) error();
            const char c = s_[pos_++];
            if (c == '"') return out;
            // Raw control bytes must appear escaped; any other byte, UTF-8 included, is copied
            // byte for byte.
            if (static_cast<unsigned char>(c) < 0x20) error();
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) error();
            switch (s_[pos_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    // A high surrogate must pair with a low one ("\ud83d\ude00").
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (!literal("\\u")) error();
                        const unsigned lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) error();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        // A low surrogate with no high one before it is rejected.
                        error();
                    }
                    text::append_utf8(out, cp);
                    break;
                }
                default: error();
            }
        }
    }

    Value number() {
        const std::size_t start = pos_;
        bool negative = false, integral = true;
        if (pos_ < s_.size() && s_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        const std::size_t digits = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ == digits) error();
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // Text with no '.' or exponent becomes an integer: "5" is unsigned and "-5" signed. Text
        // that does not fit, such as 18446744073709551616, falls through to double.
        if (integral) {
            if (negative) {
                std::int64_t i = 0;
                auto r = std::from_chars(first, last, i);
                if (r.ec == std::errc() && r.ptr == last) return Value(i);
            } else {
                std::uint64_t u = 0;
                auto r = std::from_chars(first, last, u);
                if (r.ec == std::errc() && r.ptr == last) return Value(u);
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        // Out-of-range text such as 1e400 is accepted, and from_chars then leaves d at 0.0. Text
        // the scan took but from_chars cannot finish, such as "1e", errors.
        if (r.ptr != last && r.ec != std::errc::result_out_of_range) error();
        return Value(d);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    unsigned max_depth_;
};

}  // namespace

Value parse(std::string_view text, unsigned max_depth) {
    return Reader(text, max_depth).document();
}

}  // namespace quillmoor::json
