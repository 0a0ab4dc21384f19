#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>
#include <pugixml.hpp>

// Turns one element of a parsed job document into a tree of JSON objects, arrays and strings, from
// which the job records are decoded. Pure: no state, no logging.
namespace corvane {

class XMLElement {
  public:
    explicit XMLElement(pugi::xml_node node) : node_(node) {}

    // Children grouped by name: a single name repeated gives an array of converted children;
    // otherwise an object whose leaf children give their text (direct text and CDATA) and whose
    // other children are converted in turn, a later child replacing an earlier one of the same
    // name. An element without children converts to an empty object. A "UserJSON" element holding
    // only "array" always converts to an array of records. Nothing when the element is not
    // withinDepthLimit.
    std::optional<nlohmann::json> toDictionary() const;

    // False when elements nest more than kMaxXmlDepth levels deep (XMLLimits.h), counting the
    // element itself; a document node does not count. Walks without recursion, so it is safe on
    // any parsed tree.
    bool withinDepthLimit() const;

  private:
    pugi::xml_node node_;
};

}  // namespace corvane
