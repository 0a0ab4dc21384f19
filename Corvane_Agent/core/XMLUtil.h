#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Builds the XML documents the agent sends, as one line of text with no indentation and no
// self-closing tags. Element text and attribute values are escaped here, so text that comes from
// outside (script output, job comments, user input) can never add elements or attributes; element
// names and the declaration line are the caller's own constants and go out unchanged.
//
// One builder per document, used by one thread at a time; it holds no lock.
namespace corvane {

class XMLUtil {
  public:
    XMLUtil() = default;

    // Appends `text` unchanged: meant for the declaration line only.
    XMLUtil& appendRaw(std::string_view text);

    // Appends element content with "&", "<" and ">" escaped.
    XMLUtil& appendText(std::string_view text);

    // Writes "<name>" or "<name a="1" b="2">" and opens the element. Attribute values also have
    // double quotes escaped.
    XMLUtil& startElement(std::string_view name,
                          const std::map<std::string, std::string>& attributes = {});

    // Closes the innermost open element; with none open it adds nothing.
    XMLUtil& endElement();

    // The document so far. Open elements are left open and named in a warning; the builder is not
    // changed, so a second call returns the same text.
    std::string build() const;

  private:
    std::string xmlString_;
    std::vector<std::string> stack_;  // open element names, innermost last
};

// Every "&lt;" replaced by "<", then every "&gt;" by ">", in one pass: how a server reply that
// carries a document escaped inside another is made readable. Other entities stay as they are.
std::string unescapeAngleBrackets(std::string_view text);

}  // namespace corvane
