/*
 * Reads a JSON text by recursive descent in one pass: JsonParse clears the result, then a Parser
 * moves a single index through the text and fills a tree of JsonValue nodes in place. Each step
 * answers false at the first thing it cannot accept and the failure passes straight up, so a tree
 * from a failed parse may be half filled and must not be used. operator[] looks members up in the
 * finished tree.
 */
#include "json_lite.h"

#include <cstdlib>

namespace {
// Holds the text by reference, so the text must outlive the parser; JsonParse makes one for a
// single call.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    bool Document(JsonValue* v) {
        if (!Value(v, 0)) return false;
        Blanks();
        // Anything left over fails: in "1 2" the index stops at the 2, short of the end.
        return i_ == s_.size();
    }

private:
    void Blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    // Skips blanks even when c does not follow; callers may then try another token from the same
    // place.
    bool Take(char c) {
        Blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        // compare stops at the end of the text, so a remainder such as "tr" simply differs from
        // "true".
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    *out += e;
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'u': {
                    if (i_ + 4 > s_.size()) return false;
                    long code = std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16);
                    i_ += 4;
                    if (code > 0x7F) return false;  // the tool escapes control characters only
                    *out += static_cast<char>(code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Value(JsonValue* v, int depth) {
        // Bounds the recursion, and so the stack: the outermost value has depth 0, and a value
        // inside 33 nested arrays is refused.
        if (depth > 32) return false;
        Blanks();
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        if (c == '{') {
            ++i_;
            v->type = JsonValue::OBJECT;
            if (Take('}')) return true;
            do {
                std::string key;
                if (!String(&key) || !Take(':')) return false;
                if (!Value(&v->members[key], depth + 1)) return false;
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++i_;
            v->type = JsonValue::ARRAY;
            // The empty array is settled here because the loop demands a value after "[" and after
            // each comma, which makes "[1,]" fail.
            if (Take(']')) return true;
            do {
                v->items.emplace_back();
                if (!Value(&v->items.back(), depth + 1)) return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            v->type = JsonValue::STRING;
            return String(&v->text);
        }
        if (Word("true")) {
            v->type = JsonValue::BOOL;
            v->boolean = true;
            return true;
        }
        if (Word("false")) {
            v->type = JsonValue::BOOL;
            return true;
        }
        // A fresh JsonValue already has type NUL, so there is nothing to set.
        if (Word("null")) return true;
        const char* begin = s_.c_str() + i_;
        char* end = nullptr;
        double n = std::strtod(begin, &end);
        if (end == begin) return false;
        i_ += static_cast<size_t>(end - begin);
        v->type = JsonValue::NUMBER;
        v->number = n;
        return true;
    }

    const std::string& s_;
    size_t i_ = 0;
};
}  // namespace

// A missing key, or a value that is no object, gives one shared null value, so lookups can be
// chained without a test at each step.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue none;
    auto it = members.find(key);
    return type == OBJECT && it != members.end() ? it->second : none;
}

bool JsonParse(const std::string& text, JsonValue* value) {
    *value = JsonValue();
    return Parser(text).Document(value);
}
