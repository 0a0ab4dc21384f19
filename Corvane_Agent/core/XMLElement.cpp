#include "Corvane_Agent/core/XMLElement.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvane_Agent/core/XMLLimits.h"

namespace corvane {

namespace {

using nlohmann::json;

bool hasChildElements(pugi::xml_node node) {
    return static_cast<bool>(
        node.find_child([](pugi::xml_node child) { return child.type() == pugi::node_element; }));
}

std::string directText(pugi::xml_node node) {
    std::string text;
    for (const auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

bool isTextRecord(const json& value) {
    if (!value.is_object()) {
        return false;
    }
    for (const auto& [key, member] : value.items()) {
        if (!member.is_string()) {
            return false;
        }
    }
    return true;
}

bool isListOfTextRecords(const json& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const auto& member : value) {
        if (!isTextRecord(member)) {
            return false;
        }
    }
    return true;
}

// Recurses once per level of elements: callers check the depth first.
json convert(pugi::xml_node node) {
    std::vector<pugi::xml_node> children;
    std::map<std::string, std::size_t> groupSizes;
    for (const auto child : node.children()) {
        if (child.type() == pugi::node_element) {
            children.push_back(child);
            ++groupSizes[child.name()];
        }
    }

    if (groupSizes.size() == 1 && children.size() >= 2) {
        json list = json::array();
        for (const auto child : children) {
            list.push_back(convert(child));
        }
        return list;
    }

    json dictionary = json::object();
    for (const auto child : children) {
        dictionary[child.name()] =
            hasChildElements(child) ? convert(child) : json(directText(child));
    }

    if (std::string_view(node.name()) == "UserJSON" && dictionary.size() == 1 &&
        dictionary.contains("array")) {
        const json& value = dictionary["array"];
        if (isListOfTextRecords(value)) {
            return value;
        }
        if (value.is_object() && value.contains("dict") && isTextRecord(value["dict"])) {
            return json::array({value["dict"]});
        }
        return json::array({value});
    }
    return dictionary;
}

// Stops at the first element that lies deeper than the limit.
class DepthWalker : public pugi::xml_tree_walker {
  public:
    // `levelsAbove`: levels that the walk's starting node already takes up.
    explicit DepthWalker(std::size_t levelsAbove) : levelsAbove_(levelsAbove) {}

    // pugixml's traverse walks by sibling and parent links, not by recursion; depth() is 0 for
    // the children of the starting node.
    bool for_each(pugi::xml_node& node) override {
        const auto level = levelsAbove_ + static_cast<std::size_t>(depth()) + 1;
        return node.type() != pugi::node_element || level <= kMaxXmlDepth;
    }

  private:
    std::size_t levelsAbove_;
};

}  // namespace

std::optional<nlohmann::json> XMLElement::toDictionary() const {
    if (!withinDepthLimit()) {
        return std::nullopt;
    }
    return convert(node_);
}

bool XMLElement::withinDepthLimit() const {
    const std::size_t own = node_.type() == pugi::node_element ? 1 : 0;
    DepthWalker walker(own);
    pugi::xml_node start = node_;
    return own <= kMaxXmlDepth && start.traverse(walker);
}

}  // namespace corvane
