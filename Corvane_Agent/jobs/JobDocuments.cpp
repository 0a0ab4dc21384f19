#include "Corvane_Agent/jobs/JobDocuments.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/XMLElement.h"

namespace corvane::jobs {

std::optional<std::string> encodeJobDocument(std::string_view xml,
                                             const EncryptionManager& cipher) {
    return cipher.encryptToBase64(xml);
}

std::optional<std::string> decodeJobDocument(const std::optional<std::string>& stored,
                                             const EncryptionManager& cipher) {
    if (!stored) {
        return std::nullopt;
    }
    return cipher.decryptFromBase64(*stored);
}

std::string encodeAckDocument(std::string_view text) {
    return base64Encode(text);
}

std::optional<std::string> decodeAckDocument(const std::optional<std::string>& stored) {
    if (!stored) {
        return std::nullopt;
    }
    auto bytes = base64Decode(*stored);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Collapsing "&amp;" to "&" can only make a new "&amp;" at the "&" it leaves, from the "amp;"
// that follows, so collapsing until none is left is the same as dropping every run of "amp;"
// after an "&".
std::string normalizeAmpersands(std::string_view text) {
    constexpr std::string_view kAmp = "amp;";
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (auto at = text.find('&'); at != std::string_view::npos; at = text.find('&', start)) {
        out.append(text.substr(start, at - start));
        out.append("&amp;");
        start = at + 1;
        while (text.substr(start, kAmp.size()) == kAmp) {
            start += kAmp.size();
        }
    }
    out.append(text.substr(start));
    return out;
}

namespace {

// The values by key in an open-addressed table of a power-of-two size, built once a call: the hash
// map's own lookup walks its bucket with a division per node, which costs more than the rest of
// the substitution when placeholders come back to back. The probed part is small (a tag and an
// entry number a slot), so it stays in the first-level cache.
class PlaceholderIndex {
  public:
    explicit PlaceholderIndex(const PlaceholderValues& values)
        : slots_(std::bit_ceil(std::max<std::size_t>(8, values.size() * 2))),
          mask_(slots_.size() - 1) {
        entries_.reserve(values.size());
        for (const auto& [key, value] : values) {
            longest_ = std::max(longest_, key.size());
            const std::uint64_t hash = hashOf(key);
            std::size_t at = hash & mask_;
            while (slots_[at].entry != 0) {
                at = (at + 1) & mask_;
            }
            entries_.push_back({key, &value});
            slots_[at] = {static_cast<std::uint32_t>(hash >> 32),
                          static_cast<std::uint32_t>(entries_.size())};
        }
    }

    // A text longer than every key is not looked up at all.
    const std::string* find(std::string_view key) const {
        if (key.size() > longest_) {
            return nullptr;
        }
        const std::uint64_t hash = hashOf(key);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask_; slots_[at].entry != 0; at = (at + 1) & mask_) {
            if (slots_[at].tag == tag) {
                const Entry& entry = entries_[slots_[at].entry - 1];
                if (entry.key == key) {
                    return entry.value;
                }
            }
        }
        return nullptr;
    }

  private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entry = 0;  // 1 + the index in entries_; 0 for a free slot
    };
    struct Entry {
        std::string_view key;
        const std::string* value;
    };

    // FNV-1a, then mixed so that keys differing in their last character land far apart.
    static std::uint64_t hashOf(std::string_view key) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : key) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        return hash;
    }

    std::vector<Slot> slots_;
    const std::size_t mask_;
    std::vector<Entry> entries_;
    std::size_t longest_ = 0;
};

// The first "$" at or after `from`; a short look by hand first, as placeholders tend to come one
// right after another and the library search costs a call each time.
std::size_t nextDollar(std::string_view text, std::size_t from) {
    const std::size_t end = std::min(text.size(), from + 16);
    for (std::size_t at = from; at < end; ++at) {
        if (text[at] == '$') {
            return at;
        }
    }
    return text.find('$', end);
}

}  // namespace

std::string substitutePlaceholders(std::string_view text, const PlaceholderValues& values) {
    const PlaceholderIndex index(values);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    auto open = nextDollar(text, 0);
    while (open != std::string_view::npos) {
        const auto close = nextDollar(text, open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string* value = index.find(text.substr(open + 1, close - open - 1));
        if (value == nullptr) {
            open = close;
            continue;
        }
        out.append(text.substr(start, open - start));
        out.append(*value);
        start = close + 1;
        open = nextDollar(text, start);
    }
    out.append(text.substr(start));
    return out;
}

bool loadJobDocument(pugi::xml_document& document, const std::string& text, unsigned options) {
    if (!document.load_string(text.c_str(), options) || !XMLElement(document).withinDepthLimit()) {
        document.reset();
        return false;
    }
    return true;
}

std::string buildJsonAck(const std::string& msgType, const std::string& deviceId,
                         const std::string& jobId, const std::string& rowId, bool success,
                         const std::optional<std::string>& ackMsg) {
    nlohmann::json ack;
    ack["MsgType"] = msgType;
    ack["DeviceId"] = deviceId;
    ack["JobId"] = jobId;
    ack["RowId"] = rowId;
    if (success) {
        ack["ErrorMsg"] = "";
    } else if (ackMsg) {
        ack["ErrorMsg"] = *ackMsg;
    } else {
        ack["ErrorMsg"] = nullptr;
    }
    ack["status"] = success ? "Acknowledged" : "Failed";
    return ack.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::jobs
