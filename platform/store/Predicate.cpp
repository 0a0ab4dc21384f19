#include "platform/store/Predicate.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>

namespace corvane::store {

double secondsSince1970(TimePoint time) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return static_cast<double>(micros) / 1e6;
}

TimePoint timeFromSecondsSince1970(double seconds) {
    const auto micros = std::chrono::microseconds(std::llround(seconds * 1e6));
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(micros));
}

struct Predicate::Node {
    enum class Kind { compare, in, containsFolded, conjunction, disjunction, negation };

    Kind kind;
    std::string key;
    std::string op;  // compare: the SQL operator
    std::vector<Value> values;
    std::vector<std::shared_ptr<const Node>> children;
};

namespace {

using Node = Predicate::Node;

std::shared_ptr<const Node> compareNode(std::string key, std::string op, Value value) {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::compare;
    node->key = std::move(key);
    node->op = std::move(op);
    node->values.push_back(std::move(value));
    return node;
}

std::shared_ptr<const Node> joinNodes(Node::Kind kind, std::shared_ptr<const Node> left,
                                      std::shared_ptr<const Node> right) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->children = {std::move(left), std::move(right)};
    return node;
}

void appendQuotedKey(std::string& sql, const std::string& key) {
    sql += '"';
    sql += key;
    sql += '"';
}

using KeyTest = std::function<bool(std::string_view)>;

std::optional<Error> renderNode(const Node& node, std::string& sql, std::vector<Value>& bindings,
                                const KeyTest& isKnownKey, const KeyTest& hasFoldedCopy) {
    switch (node.kind) {
        case Node::Kind::compare:
        case Node::Kind::in:
        case Node::Kind::containsFolded:
            if (!isKnownKey(node.key)) {
                return Error{"Store", 0, "Unknown key in predicate: " + node.key};
            }
            break;
        default:
            break;
    }
    switch (node.kind) {
        case Node::Kind::compare: {
            const bool isNull = std::holds_alternative<std::monostate>(node.values.front());
            appendQuotedKey(sql, node.key);
            if (isNull && (node.op == "=" || node.op == "IS NOT")) {
                sql += node.op == "=" ? " IS NULL" : " IS NOT NULL";
                return std::nullopt;
            }
            sql += ' ';
            sql += node.op;
            sql += " ?";
            bindings.push_back(node.values.front());
            return std::nullopt;
        }
        case Node::Kind::in: {
            if (node.values.empty()) {
                sql += "0";
                return std::nullopt;
            }
            appendQuotedKey(sql, node.key);
            sql += " IN (";
            for (std::size_t i = 0; i < node.values.size(); ++i) {
                sql += i == 0 ? "?" : ", ?";
                bindings.push_back(node.values[i]);
            }
            sql += ')';
            return std::nullopt;
        }
        case Node::Kind::containsFolded:
            if (hasFoldedCopy && hasFoldedCopy(node.key)) {
                // A row written without the copy (by an older build) is still folded here.
                sql += "instr(coalesce(";
                appendQuotedKey(sql, foldedColumnName(node.key));
                sql += ", corvane_fold(";
                appendQuotedKey(sql, node.key);
                sql += ")), ?) > 0";
            } else {
                sql += "instr(corvane_fold(";
                appendQuotedKey(sql, node.key);
                sql += "), ?) > 0";
            }
            bindings.push_back(node.values.front());
            return std::nullopt;
        case Node::Kind::conjunction:
        case Node::Kind::disjunction: {
            sql += '(';
            if (auto error =
                    renderNode(*node.children[0], sql, bindings, isKnownKey, hasFoldedCopy)) {
                return error;
            }
            sql += node.kind == Node::Kind::conjunction ? " AND " : " OR ";
            if (auto error =
                    renderNode(*node.children[1], sql, bindings, isKnownKey, hasFoldedCopy)) {
                return error;
            }
            sql += ')';
            return std::nullopt;
        }
        case Node::Kind::negation: {
            sql += "NOT (";
            if (auto error =
                    renderNode(*node.children[0], sql, bindings, isKnownKey, hasFoldedCopy)) {
                return error;
            }
            sql += ')';
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

Predicate Predicate::equal(std::string key, Operand value) {
    return Predicate(compareNode(std::move(key), "=", value.value()));
}

// IS NOT keeps object semantics: a NULL column differs from every text, which "<>" would not say.
Predicate Predicate::notEqual(std::string key, Operand value) {
    return Predicate(compareNode(std::move(key), "IS NOT", value.value()));
}

Predicate Predicate::less(std::string key, Operand value) {
    return Predicate(compareNode(std::move(key), "<", value.value()));
}

Predicate Predicate::greaterOrEqual(std::string key, Operand value) {
    return Predicate(compareNode(std::move(key), ">=", value.value()));
}

Predicate Predicate::in(std::string key, std::vector<Operand> values) {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::in;
    node->key = std::move(key);
    for (const auto& value : values) {
        node->values.push_back(value.value());
    }
    return Predicate(std::move(node));
}

Predicate Predicate::containsFolded(std::string key, std::string_view text) {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::containsFolded;
    node->key = std::move(key);
    node->values.emplace_back(foldForSearch(text));
    return Predicate(std::move(node));
}

Predicate operator&&(Predicate left, Predicate right) {
    return Predicate(joinNodes(Predicate::Node::Kind::conjunction, std::move(left.node_),
                               std::move(right.node_)));
}

Predicate operator||(Predicate left, Predicate right) {
    return Predicate(joinNodes(Predicate::Node::Kind::disjunction, std::move(left.node_),
                               std::move(right.node_)));
}

Predicate operator!(Predicate operand) {
    auto node = std::make_shared<Predicate::Node>();
    node->kind = Predicate::Node::Kind::negation;
    node->children = {std::move(operand.node_)};
    return Predicate(std::move(node));
}

std::optional<Error> Predicate::render(std::string& sql, std::vector<Value>& bindings,
                                       const KeyTest& isKnownKey,
                                       const KeyTest& hasFoldedCopy) const {
    const auto sqlSize = sql.size();
    const auto bindingCount = bindings.size();
    auto error = renderNode(*node_, sql, bindings, isKnownKey, hasFoldedCopy);
    if (error) {
        sql.resize(sqlSize);
        bindings.resize(bindingCount);
    }
    return error;
}

std::string foldForSearch(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposer = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_SUCCESS(status)) {
        unicode = decomposer->normalize(unicode, status);
    }
    unicode.foldCase();
    icu::UnicodeString folded;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            folded.append(c);
        }
        i += U16_LENGTH(c);
    }
    std::string out;
    folded.toUTF8String(out);
    return out;
}

std::string foldedColumnName(std::string_view column) {
    return std::string(column) + "_folded";
}

}  // namespace corvane::store
