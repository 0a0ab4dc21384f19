#include "Corvane_Agent/core/XMLUtil.h"

#include <algorithm>
#include <cstring>

#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

void appendEscaped(std::string& out, std::string_view text, bool inAttribute) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (inAttribute) {
                    out += "&quot;";
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

XMLUtil& XMLUtil::appendRaw(std::string_view text) {
    xmlString_ += text;
    return *this;
}

XMLUtil& XMLUtil::appendText(std::string_view text) {
    appendEscaped(xmlString_, text, false);
    return *this;
}

XMLUtil& XMLUtil::startElement(std::string_view name,
                               const std::map<std::string, std::string>& attributes) {
    xmlString_ += '<';
    xmlString_ += name;
    for (const auto& [attribute, value] : attributes) {
        xmlString_ += ' ';
        xmlString_ += attribute;
        xmlString_ += "=\"";
        appendEscaped(xmlString_, value, true);
        xmlString_ += '"';
    }
    xmlString_ += '>';
    stack_.emplace_back(name);
    return *this;
}

XMLUtil& XMLUtil::endElement() {
    if (stack_.empty()) {
        return *this;
    }
    xmlString_ += "</";
    xmlString_ += stack_.back();
    xmlString_ += '>';
    stack_.pop_back();
    return *this;
}

std::string XMLUtil::build() const {
    if (!stack_.empty()) {
        std::string names;
        for (std::size_t i = 0; i < stack_.size(); ++i) {
            names += i == 0 ? "" : ", ";
            names += stack_[i];
        }
        LOG_WARN("Warning: XML not properly closed. Unclosed elements: " + names);
    }
    return xmlString_;
}

// A "<" or ">" written in place of "&lt;" can start no "&gt;", so both kinds are replaced in the
// same pass. Runs without "&" are copied whole; entities written back to back cost a few
// comparisons each.
std::string unescapeAngleBrackets(std::string_view text) {
    std::string out(text.size(), '\0');
    char* written = out.data();
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        if (*at != '&') {
            const auto* next = static_cast<const char*>(std::memchr(at, '&', end - at));
            const char* stop = next == nullptr ? end : next;
            written = std::copy(at, stop, written);
            at = stop;
        } else if (end - at >= 4 && (at[1] == 'l' || at[1] == 'g') && at[2] == 't' &&
                   at[3] == ';') {
            *written++ = at[1] == 'l' ? '<' : '>';
            at += 4;
        } else {
            *written++ = *at++;
        }
    }
    out.resize(static_cast<std::size_t>(written - out.data()));
    return out;
}

}  // namespace corvane
