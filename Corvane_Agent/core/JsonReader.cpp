#include "Corvane_Agent/core/JsonReader.h"

#include "Corvane_Agent/core/JsonLimits.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::json_reader {

namespace {

// The deepest nesting of arrays and objects, counted outside strings. For valid JSON this is the
// depth of the tree; for anything else the parse fails anyway.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Builds an ordered tree from parser events. The ordered object type finds a key by walking its
// entries, so the library's own builder takes quadratic time on objects with many keys; this one
// keeps an index of the keys of each open object instead.
class OrderedBuilder : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    using Json = nlohmann::ordered_json;

    bool null() override { return add(Json()); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& value) override {
        open_.back().key = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    Json take() { return std::move(root_); }

  private:
    struct Open {
        Json* container;
        std::unordered_map<std::string, std::size_t> index;
        std::string key;
    };

    // Places the value in the innermost open container and returns where it now is.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& current = open_.back();
        if (current.container->is_array()) {
            current.container->push_back(std::move(value));
            return &current.container->back();
        }
        auto& entries = current.container->get_ref<Json::object_t&>();
        const auto [found, added] = current.index.try_emplace(current.key, entries.size());
        if (!added) {
            Json& existing = (entries.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
            existing = std::move(value);
            return &existing;
        }
        entries.Container::emplace_back(current.key, std::move(value));
        return &entries.Container::back().second;
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        open_.push_back({place(std::move(container)), {}, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Open> open_;
};

std::string tooDeepText() {
    return "the JSON nests deeper than " + std::to_string(json_limits::kMaxNestingDepth) +
           " levels";
}

}  // namespace

nlohmann::json parseOrDiscarded(std::string_view text) {
    if (nestingDepth(text) > json_limits::kMaxNestingDepth) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text, nullptr, false);
}

Result<nlohmann::ordered_json> readOrdered(std::string_view text) {
    if (nestingDepth(text) > json_limits::kMaxNestingDepth) {
        return Error{kErrorDomain, 1, tooDeepText()};
    }
    OrderedBuilder builder;
    if (!nlohmann::ordered_json::sax_parse(text, &builder)) {
        return Error{kErrorDomain, 2, "the text is not valid JSON"};
    }
    return builder.take();
}

nlohmann::json parseOrThrow(std::string_view text) {
    if (nestingDepth(text) > json_limits::kMaxNestingDepth) {
        throw nlohmann::json::parse_error::create(101, 0, tooDeepText(), nullptr);
    }
    return nlohmann::json::parse(text);
}

std::string describe(const nlohmann::json& value, std::size_t textSize) {
    std::string kind = value.type_name();
    if (value.is_object() || value.is_array()) {
        kind += " of " + std::to_string(value.size()) + (value.is_object() ? " keys" : " items");
    }
    return kind + ", " + std::to_string(textSize) + " bytes";
}

}  // namespace corvane::json_reader
