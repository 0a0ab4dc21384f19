#include "Corvane_Agent/script_jobs/CustomPropertyValues.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Corvane_Agent/core/HtmlText.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

using StringUtil::trimmed;

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    return text.size() == lowerCase.size() &&
           std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The C library's reader in the C locale, whatever the process's locale is.
bool isNumber(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string text(value);
    char* end = nullptr;
    strtod_l(text.c_str(), &end, cLocale);
    return end == text.c_str() + text.size();
}

}  // namespace

bool isValueOfDataType(std::string_view dataType, std::string_view value) {
    if (dataType == "String" || dataType == "Enum" || dataType == "Date") {
        return true;
    }
    if (dataType == "Boolean") {
        return equalsIgnoringCase(value, "true") || equalsIgnoringCase(value, "false") ||
               value == "1" || value == "0";
    }
    if (dataType == "Numbers") {
        return isNumber(value);
    }
    return false;
}

std::string normaliseBooleanText(std::string value) {
    if (value == "1") {
        return "true";
    }
    if (value == "0") {
        return "false";
    }
    return value;
}

std::string convertHTMLLines(std::string_view script) {
    std::string converted;
    std::size_t from = 0;
    while (true) {
        const auto at = script.find('\n', from);
        const std::string_view line =
            script.substr(from, at == std::string_view::npos ? at : at - from);
        if (from > 0) {
            converted += '\n';
        }
        const auto plain = htmlToString(line);
        converted += plain ? *plain : std::string(line);
        if (at == std::string_view::npos) {
            return converted;
        }
        from = at + 1;
    }
}

Result<std::string> checkScriptOutput(Result<std::string> result) {
    if (!result) {
        return result;
    }
    const std::string& output = result.value();
    if (output.find("Operation not permitted") != std::string::npos) {
        return Error{kNotPermittedDomain, 2, output};
    }
    if (output.find("syntax error:") != std::string::npos ||
        output.find(": command not found") != std::string::npos) {
        return Error{kSyntaxErrorDomain, 2, output};
    }
    return result;
}

Result<std::string> validateScriptValue(Result<std::string> result, std::string_view dataType) {
    if (!result) {
        return result;
    }
    const std::string_view value = trimmed(result.value());
    if (!isValueOfDataType(dataType, value)) {
        return Error{kDataTypeDomain, 0, ""};
    }
    return normaliseBooleanText(std::string(value));
}

}  // namespace corvane
