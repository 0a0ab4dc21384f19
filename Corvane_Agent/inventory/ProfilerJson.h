#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// Strict reading and ordered writing of the system profiler's JSON reports. A record type lists
// its fields once, as a function `visitFields(record, visitor)` that calls
// `visitor.field(key, member)` in the record's order; decoding and encoding both walk that list.
//
// Reading is strict: a missing key or null leaves an optional field absent, and any value of
// another JSON type fails the whole document (no partly filled record is returned). A text is a
// JSON string only; an integer is a JSON number whose value is whole and within the signed 64-bit
// range (8.0 is 8, 1.5 is not). Unknown keys are ignored. Writing visits the fields in order and
// leaves absent ones out. Stateless; safe from any thread.
namespace corvane::inventory::profiler_json {

inline constexpr const char* kErrorDomain = "DecodingError";
enum ErrorCode : int { typeMismatch = 1, valueNotFound = 2, keyNotFound = 3, dataCorrupted = 4 };

// The description of a value that is neither an integer nor a text where one of them must be.
inline constexpr const char* kNotStringOrInteger = "Value is not a string or integer";

// Either form of a value that the report gives as a number or as a text.
using IntegerOrText = std::variant<std::int64_t, std::string>;

std::optional<std::int64_t> integerValue(const nlohmann::json& value);

// Fills a record from a JSON object; keeps the first error and does nothing after it.
class Decoder {
  public:
    template <typename Record>
    void record(const nlohmann::json& value, Record& out) {
        if (error_) {
            return;
        }
        if (!value.is_object()) {
            mismatch("Dictionary", value);
            return;
        }
        // A record with a reading rule of its own takes the object as it is and cannot fail.
        if constexpr (requires { out = Record::readLenient(value); }) {
            out = Record::readLenient(value);
        } else {
            const nlohmann::json* outer = object_;
            object_ = &value;
            visitFields(out, *this);
            object_ = outer;
        }
    }

    void field(std::string_view key, std::optional<std::string>& out);
    void field(std::string_view key, std::optional<std::int64_t>& out);
    void field(std::string_view key, std::optional<IntegerOrText>& out);
    void field(std::string_view key, std::optional<bool>& out);
    // Required fields: a missing key or null fails.
    void field(std::string_view key, std::string& out);
    void field(std::string_view key, std::int64_t& out);

    template <typename Record>
    void field(std::string_view key, Record& out) {
        std::optional<Record> decoded;
        constexpr bool isList = requires {
            out.begin();
        };
        if (required(key, isList ? "Array" : "Dictionary")) {
            field(key, decoded);
        }
        if (decoded) {
            out = std::move(*decoded);
        }
    }

    template <typename Record>
    void field(std::string_view key, std::optional<Record>& out) {
        const nlohmann::json* value = member(key);
        if (value == nullptr) {
            return;
        }
        path_.emplace_back(key);
        Record decoded;
        record(*value, decoded);
        path_.pop_back();
        if (!error_) {
            out = std::move(decoded);
        }
    }

    template <typename Record>
    void field(std::string_view key, std::optional<std::vector<Record>>& out) {
        const nlohmann::json* value = member(key);
        if (value == nullptr) {
            return;
        }
        path_.emplace_back(key);
        if (!value->is_array()) {
            mismatch("Array", *value);
        }
        std::vector<Record> decoded;
        for (std::size_t i = 0; !error_ && i < value->size(); ++i) {
            path_.push_back("[" + std::to_string(i) + "]");
            decoded.emplace_back();
            record((*value)[i], decoded.back());
            path_.pop_back();
        }
        path_.pop_back();
        if (!error_) {
            out = std::move(decoded);
        }
    }

    const std::optional<Error>& error() const { return error_; }

  private:
    // The member's value; nullptr when it is missing or null (or an earlier field failed).
    const nlohmann::json* member(std::string_view key) const;
    // True when the key holds a value other than null; otherwise records the failure.
    bool required(std::string_view key, std::string_view typeName);
    void fail(ErrorCode code, std::string description);
    void mismatch(std::string_view expected, const nlohmann::json& found);

    const nlohmann::json* object_ = nullptr;
    std::vector<std::string> path_;
    std::optional<Error> error_;
};

// Writes a record's fields, in order, into an ordered JSON object.
class Encoder {
  public:
    template <typename Record>
    static nlohmann::ordered_json record(const Record& value) {
        Encoder encoder;
        visitFields(value, encoder);
        return std::move(encoder.object_);
    }

    void field(std::string_view key, const std::optional<std::string>& value);
    void field(std::string_view key, const std::optional<std::int64_t>& value);
    void field(std::string_view key, const std::optional<IntegerOrText>& value);
    void field(std::string_view key, const std::optional<bool>& value);
    void field(std::string_view key, const std::string& value);
    void field(std::string_view key, std::int64_t value);

    template <typename Record>
    void field(std::string_view key, const Record& value) {
        object_[std::string(key)] = record(value);
    }

    template <typename Record>
    void field(std::string_view key, const std::vector<Record>& value) {
        field(key, std::optional<std::vector<Record>>(value));
    }

    template <typename Record>
    void field(std::string_view key, const std::optional<Record>& value) {
        if (value) {
            object_[std::string(key)] = record(*value);
        }
    }

    template <typename Record>
    void field(std::string_view key, const std::optional<std::vector<Record>>& value) {
        if (!value) {
            return;
        }
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Record& element : *value) {
            list.push_back(record(element));
        }
        object_[std::string(key)] = std::move(list);
    }

  private:
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

// Parses `text` and decodes its top-level object as a `Record`.
template <typename Record>
Result<Record> decodeDocument(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return Error{kErrorDomain, dataCorrupted, "The given data was not valid JSON."};
    }
    Decoder decoder;
    Record record;
    decoder.record(document, record);
    if (decoder.error()) {
        return *decoder.error();
    }
    return record;
}

}  // namespace corvane::inventory::profiler_json
