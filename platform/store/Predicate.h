#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/Result.h"

// Filters and sort orders of fetches, rendered as SQL with every value bound as a parameter: a
// value never becomes part of the statement text, whatever it holds. Keys are column names and
// are checked against the table before anything runs.
//
// Immutable after construction; safe to share between threads.
namespace corvane::store {

using TimePoint = std::chrono::system_clock::time_point;

// A value as the file holds it: NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// Dates are kept as seconds since 1970 (REAL), to the microsecond.
double secondsSince1970(TimePoint time);
TimePoint timeFromSecondsSince1970(double seconds);

// What a predicate compares a key with: a text, a whole number, a Boolean (0/1), a date, or
// nothing (NULL, from std::nullopt or an empty optional).
class Operand {
  public:
    Operand(std::string text) : value_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    Operand(std::string_view text) : value_(std::string(text)) {}  // NOLINT
    Operand(const char* text) : value_(std::string(text)) {}       // NOLINT
    Operand(bool flag) : value_(std::int64_t{flag ? 1 : 0}) {}     // NOLINT
    Operand(int number) : value_(std::int64_t{number}) {}          // NOLINT
    Operand(std::int64_t number) : value_(number) {}               // NOLINT
    Operand(double number) : value_(number) {}                     // NOLINT
    Operand(TimePoint time) : value_(secondsSince1970(time)) {}    // NOLINT
    Operand(std::nullopt_t) {}                                     // NOLINT
    template <typename T>
    Operand(const std::optional<T>& value)  // NOLINT(google-explicit-constructor)
        : value_(value ? Operand(*value).value_ : Value{}) {}

    const Value& value() const { return value_; }

  private:
    Value value_;
};

class Predicate {
  public:
    // "key == value"; with nothing, "key == nil" (the column is NULL).
    static Predicate equal(std::string key, Operand value);
    // "key != value"; a NULL column differs from every value but nothing.
    static Predicate notEqual(std::string key, Operand value);
    static Predicate less(std::string key, Operand value);
    static Predicate greaterOrEqual(std::string key, Operand value);
    // "key IN list"; an empty list matches nothing.
    static Predicate in(std::string key, std::vector<Operand> values);
    // "key CONTAINS[cd] text": the column holds the text, ignoring case and diacritics.
    static Predicate containsFolded(std::string key, std::string_view text);

    friend Predicate operator&&(Predicate left, Predicate right);
    friend Predicate operator||(Predicate left, Predicate right);
    friend Predicate operator!(Predicate operand);

    struct Node;

    // Appends the condition to `sql` and its values to `bindings`. `isKnownKey` says whether a key
    // names a column that may be filtered on; an unknown key is an error and nothing is appended.
    // `hasFoldedCopy` says whether a key's table keeps the column's folded copy
    // (foldedColumnName): CONTAINS[cd] then reads the copy and folds the column only where the
    // copy is missing.
    std::optional<Error> render(
        std::string& sql, std::vector<Value>& bindings,
        const std::function<bool(std::string_view)>& isKnownKey,
        const std::function<bool(std::string_view)>& hasFoldedCopy = nullptr) const;

  private:
    explicit Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

// Folds a text for CONTAINS[cd]: decomposed, diacritical marks removed, case folded (ICU).
std::string foldForSearch(std::string_view text);

// The column holding foldForSearch of `column`, where the table keeps one.
std::string foldedColumnName(std::string_view column);

}  // namespace corvane::store
