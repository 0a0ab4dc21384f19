#include "Corvane_Agent/core/XMLElement.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace

nlohmann::json XMLElement::toDictionary() const {
    return convert(node_);
}

}  // namespace corvane
