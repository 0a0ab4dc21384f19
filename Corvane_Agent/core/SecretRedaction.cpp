#include "Corvane_Agent/core/SecretRedaction.h"

#include <optional>
#include <unordered_set>
#include <vector>

namespace corvane {
namespace {

constexpr std::string_view kSecretSuffix = "password";
constexpr std::string_view kQuotedRedactedSecret = "\"****\"";
constexpr std::size_t npos = std::string_view::npos;

struct Replacement {
    std::size_t begin;
    std::size_t end;
    std::string_view with;
};

std::string applyReplacements(std::string_view text, const std::vector<Replacement>& replacements) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Replacement& replacement : replacements) {
        out.append(text.substr(copied, replacement.begin - copied));
        out.append(replacement.with);
        copied = replacement.end;
    }
    out.append(text.substr(copied));
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    return pos;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = skipBlanks(text, 0);
    std::size_t last = text.size();
    while (last > first && isBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// ---- XML and property lists ----

struct StartTag {
    std::string_view name;
    std::size_t end;  // index after ">"
    bool selfClosing;
};

// Markup that is not an element (comment, character data, declaration, processing instruction)
// starting at `pos`: the index after it, `pos` when there is none there, npos when unterminated.
std::size_t skipNonElement(std::string_view text, std::size_t pos) {
    struct Form {
        std::string_view open;
        std::string_view close;
    };
    static constexpr Form kForms[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    for (const Form& form : kForms) {
        if (text.substr(pos).starts_with(form.open)) {
            const std::size_t close = text.find(form.close, pos + form.open.size());
            return close == npos ? npos : close + form.close.size();
        }
    }
    return pos;
}

std::optional<StartTag> parseStartTag(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < text.size() && !isBlank(text[i]) && text[i] != '/' && text[i] != '>' &&
           text[i] != '<' && text[i] != '"' && text[i] != '\'' && text[i] != '=') {
        ++i;
    }
    const std::string_view name = text.substr(pos + 1, i - pos - 1);
    if (name.empty()) {
        return std::nullopt;
    }
    char last = '\0';
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, i + 1);
            if (close == npos) {
                return std::nullopt;
            }
            i = close;
            last = c;
        } else if (c == '<') {
            return std::nullopt;
        } else if (c == '>') {
            return StartTag{name, i + 1, last == '/'};
        } else if (!isBlank(c)) {
            last = c;
        }
    }
    return std::nullopt;
}

struct EndTag {
    std::size_t begin;  // index of "</"
    std::size_t end;    // index after ">"
};

// The end tag that closes an element named `name` whose content starts at `from`; elements of the
// same name nested inside are skipped.
std::optional<EndTag> findEndTag(std::string_view text, std::size_t from, std::string_view name) {
    int depth = 1;
    std::size_t pos = from;
    while ((pos = text.find('<', pos)) != npos) {
        const std::size_t skipped = skipNonElement(text, pos);
        if (skipped == npos) {
            return std::nullopt;
        }
        if (skipped != pos) {
            pos = skipped;
            continue;
        }
        if (text.substr(pos).starts_with("</")) {
            const std::size_t nameEnd = pos + 2 + name.size();
            if (text.substr(pos + 2).starts_with(name)) {
                const std::size_t close = skipBlanks(text, nameEnd);
                if (close < text.size() && text[close] == '>' && --depth == 0) {
                    return EndTag{pos, close + 1};
                }
            }
            pos += 2;
            continue;
        }
        const std::optional<StartTag> tag = parseStartTag(text, pos);
        if (tag && tag->name == name && !tag->selfClosing) {
            ++depth;
        }
        pos = tag ? tag->end : pos + 1;
    }
    return std::nullopt;
}

// Once an element of some name has no end tag, later elements of that name are left as they are:
// otherwise hostile text could cost a scan of the rest of the text per element.
class EndTagFinder {
  public:
    explicit EndTagFinder(std::string_view text) : text_(text) {}

    std::optional<EndTag> find(std::size_t from, std::string_view name) {
        if (unclosed_.contains(name)) {
            return std::nullopt;
        }
        std::optional<EndTag> end = findEndTag(text_, from, name);
        if (!end) {
            unclosed_.insert(name);
        }
        return end;
    }

  private:
    std::string_view text_;
    std::unordered_set<std::string_view> unclosed_;
};

struct Element {
    std::size_t contentBegin;
    std::size_t contentEnd;
    std::size_t end;  // index after the end tag
};

// The value element that follows a property-list key ending at `pos`, unless it is self-closing.
std::optional<Element> plistValueAfter(std::string_view text, std::size_t pos,
                                       EndTagFinder& endTags) {
    for (;;) {
        pos = skipBlanks(text, pos);
        if (pos >= text.size() || text[pos] != '<') {
            return std::nullopt;
        }
        const std::size_t skipped = skipNonElement(text, pos);
        if (skipped == npos) {
            return std::nullopt;
        }
        if (skipped == pos) {
            break;
        }
        pos = skipped;
    }
    const std::optional<StartTag> tag = parseStartTag(text, pos);
    if (!tag || tag->selfClosing) {
        return std::nullopt;
    }
    const std::optional<EndTag> end = endTags.find(tag->end, tag->name);
    if (!end) {
        return std::nullopt;
    }
    return Element{tag->end, end->begin, end->end};
}

std::string redactXml(std::string_view text) {
    std::vector<Replacement> replacements;
    EndTagFinder endTags(text);
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != npos) {
        const std::size_t skipped = skipNonElement(text, pos);
        if (skipped == npos) {
            break;
        }
        if (skipped != pos) {
            pos = skipped;
            continue;
        }
        const std::optional<StartTag> tag = parseStartTag(text, pos);
        if (!tag) {
            ++pos;
            continue;
        }
        pos = tag->end;
        if (tag->selfClosing) {
            continue;
        }
        if (isSecretName(tag->name)) {
            if (const std::optional<EndTag> end = endTags.find(tag->end, tag->name)) {
                replacements.push_back({tag->end, end->begin, kRedactedSecret});
                pos = end->end;
            }
        } else if (tag->name == "key") {
            const std::optional<EndTag> end = endTags.find(tag->end, tag->name);
            if (!end) {
                continue;
            }
            pos = end->end;
            if (!isSecretName(trimmed(text.substr(tag->end, end->begin - tag->end)))) {
                continue;
            }
            if (const std::optional<Element> value = plistValueAfter(text, end->end, endTags)) {
                replacements.push_back({value->contentBegin, value->contentEnd, kRedactedSecret});
                pos = value->end;
            }
        }
    }
    return replacements.empty() ? std::string(text) : applyReplacements(text, replacements);
}

// ---- JSON ----

// The index after the closing quote of the string that opens at `pos`, or npos. A raw line feed
// cannot occur in a JSON string, so meeting one means this quote did not open a string.
std::size_t endOfJsonString(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        } else if (text[i] == '\n') {
            return npos;
        }
    }
    return npos;
}

std::size_t endOfJsonValue(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return npos;
    }
    const char first = text[pos];
    if (first == '"') {
        return endOfJsonString(text, pos);
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                const std::size_t end = endOfJsonString(text, i);
                if (end == npos) {
                    return npos;
                }
                i = end - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return npos;
    }
    std::size_t i = pos;
    while (i < text.size() && !isBlank(text[i]) && text[i] != ',' && text[i] != '}' &&
           text[i] != ']' && text[i] != '<') {
        ++i;
    }
    return i == pos ? npos : i;
}

std::string redactJson(std::string_view text) {
    std::vector<Replacement> replacements;
    // Once an object or array runs to the end of the text, later ones are not scanned again: the
    // same bound on hostile text as for XML end tags.
    bool unterminatedContainer = false;
    std::size_t pos = 0;
    while ((pos = text.find('"', pos)) != npos) {
        const std::size_t keyEnd = endOfJsonString(text, pos);
        if (keyEnd == npos) {
            ++pos;
            continue;
        }
        const std::string_view key = text.substr(pos + 1, keyEnd - pos - 2);
        pos = keyEnd;
        if (!isSecretName(key)) {
            continue;
        }
        const std::size_t colon = skipBlanks(text, keyEnd);
        if (colon >= text.size() || text[colon] != ':') {
            continue;
        }
        const std::size_t value = skipBlanks(text, colon + 1);
        const bool container = value < text.size() && (text[value] == '{' || text[value] == '[');
        if (container && unterminatedContainer) {
            continue;
        }
        const std::size_t valueEnd = endOfJsonValue(text, value);
        if (valueEnd == npos) {
            unterminatedContainer = unterminatedContainer || container;
            continue;
        }
        replacements.push_back({value, valueEnd, kQuotedRedactedSecret});
        pos = valueEnd;
    }
    return replacements.empty() ? std::string(text) : applyReplacements(text, replacements);
}

}  // namespace

bool isSecretName(std::string_view name) {
    if (name.size() < kSecretSuffix.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - kSecretSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kSecretSuffix[i]) {
            return false;
        }
    }
    return true;
}

std::string redactSecrets(std::string_view text) {
    return redactJson(redactXml(text));
}

}  // namespace corvane
