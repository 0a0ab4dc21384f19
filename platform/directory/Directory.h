#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/DirectoryTypes.h"

// The local account directory: open its node, query records, read and write attributes, check and
// change passwords. Real: UserDatabaseDirectory (the account files, the attribute store and
// chpasswd); in tests also fakes with failure switches.
//
// Thread-safety: implementations let any thread call any member at once; a node and its records
// may be used from one thread at a time, each caller opening its own node.
namespace corvane::directory {

class Record {
  public:
    virtual ~Record() = default;
    virtual RecordType type() const = 0;
    // One line naming the record, for logs.
    virtual std::string description() const = 0;
    virtual DirectoryResult<AttributeValues> valuesForAttribute(
        std::string_view attribute) const = 0;
    // Replaces every value of the attribute.
    virtual DirectoryStatus setValues(std::string_view attribute,
                                      const std::vector<std::string>& values) = 0;
    virtual DirectoryStatus verifyPassword(std::string_view password) const = 0;
    // Sets a new password without the old one (needs the node's credentials where the directory
    // asks for them).
    virtual DirectoryStatus changePassword(std::string_view newPassword) = 0;
};

using Records = std::vector<std::shared_ptr<Record>>;

// Records of `type` whose `attribute` equals `equalTo` exactly; no attribute matches every
// record. `attributesWanted` names what the caller reads later (kAllAttributes for all); `limit`
// none means every result.
struct Query {
    RecordType type = RecordType::users;
    std::optional<std::string> attribute;
    std::string equalTo;
    std::vector<std::string> attributesWanted;
    std::optional<std::size_t> limit;
};

class Node {
  public:
    virtual ~Node() = default;
    // Records in the directory's order.
    virtual DirectoryResult<Records> query(const Query& query) = 0;
    virtual DirectoryResult<std::shared_ptr<Record>> recordWithName(RecordType type,
                                                                    std::string_view name) = 0;
    // Checks the credentials and keeps them for the writes made through this node's records.
    virtual DirectoryStatus setCredentials(std::string_view user, std::string_view password) = 0;
};

// Which session a node is opened on: the process's default one or a new one without options.
enum class Session { standard, fresh };

class Directory {
  public:
    virtual ~Directory() = default;
    virtual DirectoryResult<std::shared_ptr<Node>> openLocalNode(Session session) = 0;
};

}  // namespace corvane::directory
