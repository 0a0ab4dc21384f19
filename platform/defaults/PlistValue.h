#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// One property-list value: text, integer, real, Boolean, date, data, array or dictionary.
// A plain value type with deep copies; like any standard container it may be read from several
// threads at once but must not be changed while another thread reads it.
class PlistValue {
  public:
    using Text = std::string;
    using Integer = std::int64_t;
    using Real = double;
    using Boolean = bool;
    // Microseconds, as the binary form's readers keep its seconds: wide enough for every date the
    // forms hold, which the nanoseconds of the system clock are not.
    using Date = std::chrono::sys_time<std::chrono::microseconds>;
    using Data = std::vector<unsigned char>;
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    using Storage = std::variant<Text, Integer, Real, Boolean, Date, Data, Array, Dictionary>;

    PlistValue() = default;  // the empty text
    PlistValue(Text text) : storage_(std::move(text)) {}
    PlistValue(const char* text) : storage_(Text(text)) {}
    PlistValue(std::string_view text) : storage_(Text(text)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) PlistValue(T number)
        : storage_(static_cast<Integer>(number)) {}
    PlistValue(Real number) : storage_(number) {}
    PlistValue(Boolean flag) : storage_(flag) {}
    PlistValue(Date date) : storage_(date) {}
    // A time of the system clock, kept to the microsecond.
    PlistValue(std::chrono::system_clock::time_point time)
        : storage_(std::chrono::floor<std::chrono::microseconds>(time)) {}
    PlistValue(Data bytes) : storage_(std::move(bytes)) {}
    PlistValue(Array items) : storage_(std::move(items)) {}
    PlistValue(Dictionary entries) : storage_(std::move(entries)) {}

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    // The value as T, or nullptr when it holds another type.
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&storage_);
    }
    template <typename T>
    T* getIf() {
        return std::get_if<T>(&storage_);
    }
    const Storage& storage() const { return storage_; }

    bool operator==(const PlistValue& other) const = default;

  private:
    Storage storage_;
};

using PlistDictionary = PlistValue::Dictionary;
using PlistArray = PlistValue::Array;
using PlistData = PlistValue::Data;
using PlistDate = PlistValue::Date;

}  // namespace corvane
