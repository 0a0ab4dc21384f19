#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/store/Predicate.h"

// How a row type maps onto its table. A row type ("entity") is a plain struct that names its table
// (`entityName`, the struct's own name), lists its columns with member pointers (`columns()`) and
// carries `objectID`, the row's identity in the file (0 until inserted; never reused).
//
//   struct Note {
//       static constexpr std::string_view entityName = "Note";
//       static std::span<const store::Column<Note>> columns();
//       std::int64_t objectID = 0;
//       std::optional<std::string> title;
//   };
namespace corvane::store {

// Texts and dates may be absent (NULL); whole numbers are 32-bit; Booleans are stored 0/1.
enum class ColumnType { text, integer, boolean, date };

template <typename E>
using FieldPointer = std::variant<std::optional<std::string> E::*, std::int32_t E::*, bool E::*,
                                  std::optional<TimePoint> E::*>;

template <typename E>
struct Column {
    std::string_view name;
    FieldPointer<E> field;
    // Text kept as the store's cipher makes it; read back deciphered.
    bool enciphered = false;
};

template <typename E>
concept Entity = requires(E row) {
    { E::entityName } -> std::convertible_to<std::string_view>;
    { E::columns() } -> std::convertible_to<std::span<const Column<E>>>;
    { row.objectID } -> std::convertible_to<std::int64_t>;
};

struct ColumnInfo {
    std::string name;
    ColumnType type;
    bool enciphered = false;
};

// A table as the store sees it: name and columns in declaration order.
struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;

    // The column's position, or nothing when the table has no such column.
    std::optional<std::size_t> indexOf(std::string_view column) const;
};

namespace detail {

template <typename E>
ColumnType columnType(const FieldPointer<E>& field) {
    switch (field.index()) {
        case 0:
            return ColumnType::text;
        case 1:
            return ColumnType::integer;
        case 2:
            return ColumnType::boolean;
        default:
            return ColumnType::date;
    }
}

template <typename E>
TableInfo makeTableInfo() {
    TableInfo info;
    info.name = std::string(E::entityName);
    for (const auto& column : E::columns()) {
        info.columns.push_back(
            {std::string(column.name), columnType(column.field), column.enciphered});
    }
    return info;
}

// The row's values in column order, ready to bind.
template <typename E>
std::vector<Value> valuesOf(const E& row) {
    std::vector<Value> values;
    values.reserve(E::columns().size());
    for (const auto& column : E::columns()) {
        std::visit(
            [&](auto member) {
                const auto& field = row.*member;
                using Field = std::remove_cvref_t<decltype(field)>;
                if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
                    values.push_back(field ? Value(*field) : Value());
                } else if constexpr (std::is_same_v<Field, std::optional<TimePoint>>) {
                    values.push_back(field ? Value(secondsSince1970(*field)) : Value());
                } else if constexpr (std::is_same_v<Field, bool>) {
                    values.push_back(Value(std::int64_t{field ? 1 : 0}));
                } else {
                    values.push_back(Value(std::int64_t{field}));
                }
            },
            column.field);
    }
    return values;
}

// Fills the row from values read in column order (texts already deciphered).
template <typename E>
void assignValues(E& row, std::vector<Value>& values) {
    const auto columns = E::columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Value& value = values[i];
        std::visit(
            [&](auto member) {
                auto& field = row.*member;
                using Field = std::remove_cvref_t<decltype(field)>;
                if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
                    if (auto* text = std::get_if<std::string>(&value)) {
                        field = std::move(*text);
                    } else {
                        field.reset();
                    }
                } else if constexpr (std::is_same_v<Field, std::optional<TimePoint>>) {
                    if (auto* seconds = std::get_if<double>(&value)) {
                        field = timeFromSecondsSince1970(*seconds);
                    } else if (auto* whole = std::get_if<std::int64_t>(&value)) {
                        field = timeFromSecondsSince1970(static_cast<double>(*whole));
                    } else {
                        field.reset();
                    }
                } else {
                    std::int64_t number = 0;
                    if (auto* whole = std::get_if<std::int64_t>(&value)) {
                        number = *whole;
                    } else if (auto* real = std::get_if<double>(&value)) {
                        number = static_cast<std::int64_t>(*real);
                    }
                    if constexpr (std::is_same_v<Field, bool>) {
                        field = number != 0;
                    } else {
                        field = static_cast<std::int32_t>(number);
                    }
                }
            },
            columns[i].field);
    }
}

}  // namespace detail

template <Entity E>
const TableInfo& tableInfo() {
    static const TableInfo info = detail::makeTableInfo<E>();
    return info;
}

}  // namespace corvane::store
