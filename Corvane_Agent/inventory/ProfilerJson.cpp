#include "Corvane_Agent/inventory/ProfilerJson.h"

#include <cmath>
#include <limits>

namespace corvane::inventory::profiler_json {

namespace {

// The JSON type as a decoding message names it.
std::string typeWord(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            return "a dictionary";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::null:
            return "null";
        default:
            return "a number";
    }
}

}  // namespace

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exactly representable; every whole double below it fits.
        constexpr double kLimit = 9223372036854775808.0;
        if (std::isfinite(number) && std::trunc(number) == number && number >= -kLimit &&
            number < kLimit) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

const nlohmann::json* Decoder::member(std::string_view key) const {
    if (error_ || object_ == nullptr) {
        return nullptr;
    }
    const auto found = object_->find(key);
    if (found == object_->end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

void Decoder::fail(ErrorCode code, std::string description) {
    if (error_) {
        return;
    }
    std::string path;
    for (const std::string& step : path_) {
        if (!path.empty() && step.front() != '[') {
            path += '.';
        }
        path += step;
    }
    if (!path.empty()) {
        description += " Coding path: " + path;
    }
    error_ = Error{kErrorDomain, code, std::move(description)};
}

void Decoder::mismatch(std::string_view expected, const nlohmann::json& found) {
    fail(typeMismatch,
         "Expected to decode " + std::string(expected) + " but found " + typeWord(found) + ".");
}

void Decoder::field(std::string_view key, std::optional<std::string>& out) {
    if (const nlohmann::json* value = member(key)) {
        if (!value->is_string()) {
            path_.emplace_back(key);
            mismatch("String", *value);
            path_.pop_back();
            return;
        }
        out = value->get<std::string>();
    }
}

void Decoder::field(std::string_view key, std::optional<std::int64_t>& out) {
    if (const nlohmann::json* value = member(key)) {
        const std::optional<std::int64_t> integer = integerValue(*value);
        if (!integer) {
            path_.emplace_back(key);
            mismatch("Int64", *value);
            path_.pop_back();
            return;
        }
        out = *integer;
    }
}

void Decoder::field(std::string_view key, std::optional<IntegerOrText>& out) {
    if (const nlohmann::json* value = member(key)) {
        if (const std::optional<std::int64_t> integer = integerValue(*value)) {
            out = *integer;
        } else if (value->is_string()) {
            out = value->get<std::string>();
        } else {
            path_.emplace_back(key);
            fail(typeMismatch, kNotStringOrInteger);
            path_.pop_back();
        }
    }
}

void Decoder::field(std::string_view key, std::optional<bool>& out) {
    if (const nlohmann::json* value = member(key)) {
        if (!value->is_boolean()) {
            path_.emplace_back(key);
            mismatch("Bool", *value);
            path_.pop_back();
            return;
        }
        out = value->get<bool>();
    }
}

bool Decoder::required(std::string_view key, std::string_view typeName) {
    if (error_) {
        return false;
    }
    const auto found = object_->find(key);
    if (found != object_->end() && !found->is_null()) {
        return true;
    }
    path_.emplace_back(key);
    if (found == object_->end()) {
        fail(keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    } else {
        fail(valueNotFound, "Expected " + std::string(typeName) + " value but found null instead.");
    }
    path_.pop_back();
    return false;
}

void Decoder::field(std::string_view key, std::string& out) {
    std::optional<std::string> decoded;
    if (required(key, "String")) {
        field(key, decoded);
    }
    if (decoded) {
        out = std::move(*decoded);
    }
}

void Decoder::field(std::string_view key, std::int64_t& out) {
    std::optional<std::int64_t> decoded;
    if (required(key, "Int64")) {
        field(key, decoded);
    }
    if (decoded) {
        out = *decoded;
    }
}

void Encoder::field(std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        object_[std::string(key)] = *value;
    }
}

void Encoder::field(std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) {
        object_[std::string(key)] = *value;
    }
}

void Encoder::field(std::string_view key, const std::optional<IntegerOrText>& value) {
    if (!value) {
        return;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&*value)) {
        object_[std::string(key)] = *integer;
    } else {
        object_[std::string(key)] = std::get<std::string>(*value);
    }
}

void Encoder::field(std::string_view key, const std::optional<bool>& value) {
    if (value) {
        object_[std::string(key)] = *value;
    }
}

void Encoder::field(std::string_view key, const std::string& value) {
    object_[std::string(key)] = value;
}

void Encoder::field(std::string_view key, std::int64_t value) {
    object_[std::string(key)] = value;
}

}  // namespace corvane::inventory::profiler_json
