#include "Corvane_Agent/core/SecretRedaction.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace corvane {
namespace {

constexpr std::string_view kSecretSuffix = "password";
// "LapsAccountData" carries the managed administrator accounts with their passwords.
constexpr std::string_view kSecretNames[] = {"SecretKey", "PersonalRecoveryKey", "LapsAccountData"};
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

std::string_view trimmedOfLineBlanks(std::string_view text) {
    const std::size_t first = skipBlanks(text, 0);
    std::size_t last = text.size();
    while (last > first && isBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// ---- XML and property lists ----
//
// One pass cuts the text into tags and one more pairs every start tag with its end tag, so that
// whether an element is closed is known without scanning the rest of the text once per element:
// hostile text (many elements that are never closed) costs what well-formed text does.

bool isNameChar(char c) {
    return !isBlank(c) && c != '/' && c != '>' && c != '<' && c != '"' && c != '\'' && c != '=';
}

// No tag: the end tag of an element that has none, a free slot, the bottom of a stack.
constexpr std::size_t kNoTag = npos;
// Probes of the name table allowed per tag, on average, before pairing falls back to sorting.
// Ordinary names take one or two at the table's load of one half or less.
constexpr std::size_t kProbesPerTag = 8;

struct Tag {
    std::string_view name;
    std::size_t begin;  // index of "<"
    std::size_t end;    // index after ">"
    bool closing;       // an end tag
    bool selfClosing;
    std::size_t pair = kNoTag;  // of a start tag: the index of its end tag among the tags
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

std::optional<Tag> parseStartTag(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < text.size() && isNameChar(text[i])) {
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
            return Tag{name, pos, i + 1, false, last == '/'};
        } else if (!isBlank(c)) {
            last = c;
        }
    }
    return std::nullopt;
}

// An end tag "</name>" at `pos`, with blanks allowed before ">".
std::optional<Tag> parseEndTag(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 2;
    while (i < text.size() && isNameChar(text[i])) {
        ++i;
    }
    const std::string_view name = text.substr(pos + 2, i - pos - 2);
    const std::size_t close = skipBlanks(text, i);
    if (name.empty() || close >= text.size() || text[close] != '>') {
        return std::nullopt;
    }
    return Tag{name, pos, close + 1, true, false};
}

// The tags of `text` in order, up to the first unterminated comment, character data, declaration
// or processing instruction: what follows one cannot be told apart from its content.
std::vector<Tag> scanTags(std::string_view text) {
    std::vector<Tag> tags;
    tags.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')));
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
        if (text.substr(pos + 1).starts_with('/')) {
            if (const std::optional<Tag> tag = parseEndTag(text, pos)) {
                tags.push_back(*tag);
            }
            pos += 2;
            continue;
        }
        const std::optional<Tag> tag = parseStartTag(text, pos);
        if (!tag) {
            ++pos;
            continue;
        }
        tags.push_back(*tag);
        pos = tag->end;
    }
    return tags;
}

// Each walk below pairs every start tag with the first later end tag of its name that is not taken
// by a start tag of the same name nested inside it; tags of other names do not count.

// Walks the tags once with a stack of open start tags per name, the names found through a hash
// table. Gives up, returning false, when the table is probed more than a few times per tag on
// average: names chosen to collide would make it quadratic.
bool pairTagsByHashing(std::vector<Tag>& tags) {
    struct Slot {
        std::size_t named = kNoTag;  // a tag of the slot's name; kNoTag: a free slot
        std::size_t top = kNoTag;
    };
    std::size_t capacity = 16;
    while (capacity < 2 * tags.size()) {
        capacity *= 2;
    }
    std::vector<Slot> slots(capacity);
    std::vector<std::size_t> below(tags.size(), kNoTag);
    std::size_t probesLeft = kProbesPerTag * tags.size();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        Tag& tag = tags[i];
        if (tag.selfClosing) {
            continue;
        }
        std::size_t at = std::hash<std::string_view>{}(tag.name) & (capacity - 1);
        while (slots[at].named != kNoTag && tags[slots[at].named].name != tag.name) {
            if (probesLeft-- == 0) {
                return false;
            }
            at = (at + 1) & (capacity - 1);
        }
        Slot& slot = slots[at];
        slot.named = i;
        if (!tag.closing) {
            below[i] = slot.top;
            slot.top = i;
        } else if (slot.top != kNoTag) {
            tags[slot.top].pair = i;
            slot.top = below[slot.top];
        }
    }
    return true;
}

// Groups the tags by sorting them by name and walks each group with one stack: slower than hashing
// on ordinary text, but without a bad case.
void pairTagsBySorting(std::vector<Tag>& tags) {
    std::vector<std::size_t> byName;
    byName.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        tags[i].pair = kNoTag;
        if (!tags[i].selfClosing) {
            byName.push_back(i);
        }
    }
    std::sort(byName.begin(), byName.end(), [&tags](std::size_t a, std::size_t b) {
        return std::tie(tags[a].name, a) < std::tie(tags[b].name, b);
    });
    std::vector<std::size_t> open;
    for (std::size_t n = 0; n < byName.size(); ++n) {
        const std::size_t index = byName[n];
        if (n > 0 && tags[byName[n - 1]].name != tags[index].name) {
            open.clear();
        }
        if (!tags[index].closing) {
            open.push_back(index);
        } else if (!open.empty()) {
            tags[open.back()].pair = index;
            open.pop_back();
        }
    }
}

void pairTags(std::vector<Tag>& tags) {
    if (!pairTagsByHashing(tags)) {
        pairTagsBySorting(tags);
    }
}

bool isClosedElement(const Tag& tag) {
    return !tag.closing && tag.pair != kNoTag;
}

// The index of the value element that follows the property-list key whose end tag is tags[keyEnd]:
// the next tag, with only blanks, comments and the like before it, when it has an end tag.
std::optional<std::size_t> plistValueAfter(std::string_view text, const std::vector<Tag>& tags,
                                           std::size_t keyEnd) {
    const std::size_t index = keyEnd + 1;
    if (index >= tags.size()) {
        return std::nullopt;
    }
    std::size_t pos = skipBlanks(text, tags[keyEnd].end);
    while (pos < tags[index].begin) {
        const std::size_t skipped = skipNonElement(text, pos);
        if (skipped == pos || skipped == npos) {
            return std::nullopt;
        }
        pos = skipBlanks(text, skipped);
    }
    if (pos != tags[index].begin || !isClosedElement(tags[index])) {
        return std::nullopt;
    }
    return index;
}

std::string redactXml(std::string_view text) {
    std::vector<Tag> tags = scanTags(text);
    pairTags(tags);
    std::vector<Replacement> replacements;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Tag& tag = tags[i];
        if (!isClosedElement(tag)) {
            continue;
        }
        const Tag& endTag = tags[tag.pair];
        if (isSecretName(tag.name)) {
            replacements.push_back({tag.end, endTag.begin, kRedactedSecret});
            i = tag.pair;
        } else if (tag.name == "key") {
            i = tag.pair;
            if (!isSecretName(trimmedOfLineBlanks(text.substr(tag.end, endTag.begin - tag.end)))) {
                continue;
            }
            if (const std::optional<std::size_t> value = plistValueAfter(text, tags, i)) {
                const Tag& valueTag = tags[*value];
                replacements.push_back({valueTag.end, tags[valueTag.pair].begin, kRedactedSecret});
                i = valueTag.pair;
            }
        }
    }
    return replacements.empty() ? std::string(text) : applyReplacements(text, replacements);
}

// ---- JSON ----

// How the JSON string that opens at `pos` ends: `index` is after its closing quote, or, when it is
// not closed, at the raw line feed (which cannot occur in a JSON string) or the text's end that
// shows it.
struct StringEnd {
    std::size_t index;
    bool closed;
};

StringEnd endOfJsonString(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    for (; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return {i + 1, true};
        } else if (text[i] == '\n') {
            return {i, false};
        }
    }
    return {text.size(), false};
}

std::size_t endOfJsonValue(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return npos;
    }
    const char first = text[pos];
    if (first == '"') {
        const StringEnd end = endOfJsonString(text, pos);
        return end.closed ? end.index : npos;
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                const StringEnd end = endOfJsonString(text, i);
                if (!end.closed) {
                    return npos;
                }
                i = end.index - 1;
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

// Takes its text by value so that a text without secrets is returned without a copy.
std::string redactJson(std::string source) {
    const std::string_view text = source;
    std::vector<Replacement> replacements;
    // Once an object or array runs to the end of the text, later ones are not scanned again.
    bool unterminatedContainer = false;
    std::size_t pos = 0;
    while ((pos = text.find('"', pos)) != npos) {
        const StringEnd keyEnd = endOfJsonString(text, pos);
        if (!keyEnd.closed) {
            // Every quote before the stop was escaped in this scan, so a scan from any of them
            // would step on the same characters from the next one on and stop here as well.
            pos = keyEnd.index;
            continue;
        }
        const std::string_view key = text.substr(pos + 1, keyEnd.index - pos - 2);
        pos = keyEnd.index;
        if (!isSecretName(key)) {
            continue;
        }
        const std::size_t colon = skipBlanks(text, keyEnd.index);
        if (colon >= text.size() || text[colon] != ':') {
            continue;
        }
        const std::size_t value = skipBlanks(text, colon + 1);
        if (value < text.size() && text[value] == '"') {
            const StringEnd valueEnd = endOfJsonString(text, value);
            if (valueEnd.closed) {
                replacements.push_back({value, valueEnd.index, kQuotedRedactedSecret});
            }
            pos = valueEnd.index;
            continue;
        }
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
    return replacements.empty() ? std::move(source) : applyReplacements(text, replacements);
}

}  // namespace

bool isSecretName(std::string_view name) {
    if (std::find(std::begin(kSecretNames), std::end(kSecretNames), name) !=
        std::end(kSecretNames)) {
        return true;
    }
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
