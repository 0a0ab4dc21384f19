#include "Corvane_Agent/core/HtmlText.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace corvane {
namespace {

// Names of the references for U+00A0 to U+00FF, in code point order.
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

constexpr std::array<std::pair<std::string_view, char32_t>, 43> kOtherNames = {{
    {"amp", U'&'},         {"lt", U'<'},          {"gt", U'>'},         {"quot", U'"'},
    {"apos", U'\''},       {"OElig", U'\u0152'},  {"oelig", U'\u0153'}, {"Scaron", U'\u0160'},
    {"scaron", U'\u0161'}, {"Yuml", U'\u0178'},   {"fnof", U'\u0192'},  {"circ", U'\u02C6'},
    {"tilde", U'\u02DC'},  {"ensp", U'\u2002'},   {"emsp", U'\u2003'},  {"thinsp", U'\u2009'},
    {"zwnj", U'\u200C'},   {"zwj", U'\u200D'},    {"lrm", U'\u200E'},   {"rlm", U'\u200F'},
    {"ndash", U'\u2013'},  {"mdash", U'\u2014'},  {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},
    {"sbquo", U'\u201A'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'}, {"bdquo", U'\u201E'},
    {"dagger", U'\u2020'}, {"Dagger", U'\u2021'}, {"bull", U'\u2022'},  {"hellip", U'\u2026'},
    {"permil", U'\u2030'}, {"prime", U'\u2032'},  {"Prime", U'\u2033'}, {"lsaquo", U'\u2039'},
    {"rsaquo", U'\u203A'}, {"euro", U'\u20AC'},   {"trade", U'\u2122'}, {"larr", U'\u2190'},
    {"uarr", U'\u2191'},   {"rarr", U'\u2192'},   {"darr", U'\u2193'},
}};

// Elements whose start and end break the line.
constexpr std::array<std::string_view, 33> kBlockElements = {
    "address",  "article",    "aside",   "blockquote", "body", "dd", "div",  "dl",  "dt",
    "fieldset", "figcaption", "figure",  "footer",     "form", "h1", "h2",   "h3",  "h4",
    "h5",       "h6",         "header",  "hr",         "html", "li", "main", "nav", "ol",
    "p",        "pre",        "section", "table",      "tr",   "ul"};

constexpr char32_t kReplacementCharacter = U'\uFFFD';

void appendUtf8(std::string& out, char32_t point) {
    if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        point = kReplacementCharacter;
    }
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool isHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAsciiAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() &&
           lowerAscii(text.substr(at, prefix.size())) == prefix;
}

std::optional<char32_t> namedReference(std::string_view name) {
    for (std::size_t i = 0; i < kLatin1Names.size(); ++i) {
        if (kLatin1Names[i] == name) {
            return static_cast<char32_t>(0xA0 + i);
        }
    }
    for (const auto& [known, point] : kOtherNames) {
        if (known == name) {
            return point;
        }
    }
    return std::nullopt;
}

// The reference starting at html[at] == '&' ("&amp;", "&#233;", "&#xE9;"): its code point and
// length, or nothing when it is no complete reference (the "&" is then plain text).
std::optional<std::pair<char32_t, std::size_t>> characterReference(std::string_view html,
                                                                   std::size_t at) {
    constexpr std::size_t kLongestReference = 32;
    // Only as far as the longest reference: searching the whole rest for every "&" without ";"
    // would take time quadratic in the text.
    const std::size_t found = html.substr(at + 1, kLongestReference).find(';');
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t semicolon = at + 1 + found;
    const std::string_view body = html.substr(at + 1, semicolon - at - 1);
    const std::size_t length = semicolon - at + 1;
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) {
            return std::nullopt;
        }
        char32_t point = 0;
        for (const char c : digits) {
            const auto uc = static_cast<unsigned char>(c);
            if (hex ? !std::isxdigit(uc) : !std::isdigit(uc)) {
                return std::nullopt;
            }
            const char32_t digit =
                std::isdigit(uc) ? uc - '0' : static_cast<char32_t>(std::tolower(uc) - 'a' + 10);
            point = point * (hex ? 16 : 10) + digit;
        }
        return std::pair{point, length};
    }
    for (const char c : body) {
        if (!isAsciiAlnum(c)) {
            return std::nullopt;
        }
    }
    if (const auto point = namedReference(body)) {
        return std::pair{*point, length};
    }
    return std::nullopt;
}

// Collects the visible text: white space collapses to one blank, never at the start of a line.
class TextBuilder {
  public:
    void character(char c, bool preformatted) {
        if (isHtmlSpace(c) && !preformatted) {
            pendingSpace_ = !atLineStart_;
            return;
        }
        if (c == '\n') {
            lineBreak();
            return;
        }
        if (pendingSpace_) {
            text_ += ' ';
            pendingSpace_ = false;
        }
        text_ += c;
        atLineStart_ = false;
    }
    void codePoint(char32_t point, bool preformatted) {
        if (point < 0x80) {
            character(static_cast<char>(point), preformatted);
            return;
        }
        std::string encoded;
        appendUtf8(encoded, point);
        for (const char c : encoded) {
            character(c, true);
        }
    }
    void lineBreak() {
        text_ += '\n';
        pendingSpace_ = false;
        atLineStart_ = true;
    }
    void blockBoundary() {
        if (!atLineStart_) {
            lineBreak();
        }
    }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
    bool pendingSpace_ = false;
    bool atLineStart_ = true;
};

bool isBlockElement(std::string_view name) {
    for (const auto block : kBlockElements) {
        if (block == name) {
            return true;
        }
    }
    return false;
}

// End of the tag that starts at html[at] == '<': the position of its closing '>' (quoted
// attribute values may hold one), or npos.
std::size_t tagEnd(std::string_view html, std::size_t at) {
    char quote = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> htmlToString(std::string_view html) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, html.data(), static_cast<int32_t>(html.size()), &status);
    if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_ARGUMENT_ERROR) {
        std::printf("error: %s\n", u_errorName(status));
        std::fflush(stdout);
        return std::nullopt;
    }

    TextBuilder text;
    int preformattedDepth = 0;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '&') {
            if (const auto reference = characterReference(html, i)) {
                text.codePoint(reference->first, preformattedDepth > 0);
                i += reference->second;
            } else {
                text.character(c, preformattedDepth > 0);
                ++i;
            }
            continue;
        }
        if (c != '<') {
            text.character(c, preformattedDepth > 0);
            ++i;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t close = html.find("-->", i + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        const std::size_t nameStart = i + (closing ? 2 : 1);
        const bool declaration = !closing && nameStart < html.size() &&
                                 (html[nameStart] == '!' || html[nameStart] == '?');
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && isAsciiAlnum(html[nameEnd])) {
            ++nameEnd;
        }
        if (nameEnd == nameStart && !declaration) {
            text.character(c, preformattedDepth > 0);  // a lone "<" is text
            ++i;
            continue;
        }
        const std::size_t end = tagEnd(html, i);
        if (end == std::string_view::npos) {
            break;  // an unfinished tag at the end shows nothing
        }
        i = end + 1;
        if (declaration) {
            continue;
        }
        const std::string name = lowerAscii(html.substr(nameStart, nameEnd - nameStart));
        if (!closing && (name == "script" || name == "style")) {
            const std::string closer = "</" + name;
            std::size_t search = i;
            while (search < html.size() && !startsWithIgnoringCase(html, search, closer)) {
                ++search;
            }
            const std::size_t closerEnd =
                search < html.size() ? tagEnd(html, search) : std::string_view::npos;
            i = closerEnd == std::string_view::npos ? html.size() : closerEnd + 1;
            continue;
        }
        if (name == "br") {
            text.lineBreak();
        } else if (isBlockElement(name)) {
            text.blockBoundary();
            if (name == "pre") {
                preformattedDepth += closing ? (preformattedDepth > 0 ? -1 : 0) : 1;
            }
        }
    }
    return text.take();
}

}  // namespace corvane
