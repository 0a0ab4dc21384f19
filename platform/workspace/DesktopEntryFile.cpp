#include "platform/workspace/DesktopEntryFile.h"

#include <locale.h>

#include <cwchar>
#include <cwctype>

#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

namespace {

// The escapes a desktop entry's string values may hold.
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += value[i];
        }
    }
    return out;
}

// The keys a listing decides on; every other key is passed over without being kept.
struct EntryKeys {
    std::optional<std::string_view> type, name, exec, hidden, noDisplay, dbusActivatable;

    std::optional<std::string_view>* slotOf(std::string_view key) {
        if (key == "Type") {
            return &type;
        }
        if (key == "Name") {
            return &name;
        }
        if (key == "Exec") {
            return &exec;
        }
        if (key == "Hidden") {
            return &hidden;
        }
        if (key == "NoDisplay") {
            return &noDisplay;
        }
        if (key == "DBusActivatable") {
            return &dbusActivatable;
        }
        return nullptr;
    }
};

}  // namespace

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string plainText(std::string_view text) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string plain;
    if (utf8 == nullptr) {
        // Without the locale nothing but printable ASCII is known to be plain.
        for (const char c : text) {
            plain += c >= 0x20 && c < 0x7F ? std::string_view(&c, 1) : kReplacement;
        }
        return plain;
    }
    const locale_t previous = ::uselocale(utf8);
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const std::size_t length =
            std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            plain += kReplacement;
            state = {};
            ++at;
            continue;
        }
        const std::size_t used = length == 0 ? 1 : length;
        if (!std::iswcntrl(static_cast<wint_t>(character))) {
            plain += text.substr(at, used);
        }
        at += used;
    }
    ::uselocale(previous);
    return plain;
}

std::string cutToBytes(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

DesktopEntryFacts readDesktopEntry(std::string_view text) {
    EntryKeys keys;
    bool inEntry = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) {
            continue;
        }
        auto* slot = keys.slotOf(trimmed(line.substr(0, equals)));
        if (slot != nullptr && !*slot) {
            *slot = trimmed(line.substr(equals + 1));
        }
    }
    const auto is = [](const std::optional<std::string_view>& value, std::string_view wanted) {
        return value && *value == wanted;
    };
    DesktopEntryFacts facts;
    // The escapes are resolved on at most twice the kept bytes: none shortens a value by more.
    facts.name = cutToBytes(plainText(unescaped(keys.name.value_or("").substr(
                                0, 2 * limits::kDesktopEntryNameMaxBytes))),
                            limits::kDesktopEntryNameMaxBytes);
    facts.startable = is(keys.type, "Application") && !is(keys.hidden, "true") &&
                      !is(keys.noDisplay, "true") &&
                      ((keys.exec && !keys.exec->empty()) || is(keys.dbusActivatable, "true"));
    return facts;
}

std::optional<std::string> firstReleaseVersion(std::string_view text) {
    const auto release = text.find("<release ");
    if (release == std::string_view::npos) {
        return std::nullopt;
    }
    const auto end = text.find('>', release);
    constexpr std::string_view kAttribute = " version=\"";
    const auto attribute = text.find(kAttribute, release);
    if (attribute == std::string_view::npos || attribute > end) {
        return std::nullopt;
    }
    const auto start = attribute + kAttribute.size();
    const auto close = text.find('"', start);
    if (close == std::string_view::npos || close > end) {
        return std::nullopt;
    }
    return cutToBytes(plainText(text.substr(start, close - start)),
                      limits::kDesktopEntryNameMaxBytes);
}

}  // namespace corvane::workspace
