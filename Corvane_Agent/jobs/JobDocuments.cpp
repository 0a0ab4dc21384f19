#include "Corvane_Agent/jobs/JobDocuments.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/XMLElement.h"
#include "Corvane_Agent/core/XMLUtil.h"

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

// Keys are read a word of eight bytes at a time, the first byte the lowest whatever the machine's
// byte order, so that the first n bytes of a word are its low bits.
using TextWord = std::uint64_t;
constexpr std::size_t kWordBytes = sizeof(TextWord);

// The eight bytes at `at`.
TextWord loadWord(const char* at) {
    TextWord word;
    std::memcpy(&word, at, kWordBytes);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The bytes in [at, end), at most eight, as a word whose missing bytes are zero: nothing at or past
// `end` is read.
TextWord loadWordBefore(const char* at, const char* end) {
    if (static_cast<std::size_t>(end - at) >= kWordBytes) {
        return loadWord(at);
    }
    TextWord word = 0;
    for (unsigned shift = 0; at != end; ++at, shift += 8) {
        word |= TextWord{static_cast<unsigned char>(*at)} << shift;
    }
    return word;
}

// `word` with its bytes from the `count`-th (below eight) on cleared. The masks are a table: making
// one costs a variable shift and three more instructions on the hottest path.
TextWord keepFirstBytes(TextWord word, std::size_t count) {
    static constexpr auto kMasks = [] {
        std::array<TextWord, kWordBytes> masks{};
        for (std::size_t bytes = 0; bytes < kWordBytes; ++bytes) {
            masks[bytes] = (TextWord{1} << (8 * bytes)) - 1;
        }
        return masks;
    }();
    return word & kMasks[count];
}

// Where the "$" are in a block of sixteen bytes, one bit a byte, the first byte the lowest bit.
using DollarBits = std::uint32_t;
constexpr std::size_t kBlockBytes = 16;

#if defined(__SSE2__)
DollarBits dollarBits(const char* block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    return static_cast<DollarBits>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('$'))));
}
#else
// After the xor a "$" is a zero byte; the low seven bits of a byte plus 0x7F reach its high bit
// unless they are all zero, and never carry. The multiplication gathers the eight high bits.
DollarBits dollarBitsOfWord(TextWord word) {
    constexpr TextWord kEveryByte = 0x0101010101010101ULL;
    constexpr TextWord kLowSeven = kEveryByte * 0x7F;
    const TextWord zeroAtDollar = word ^ (kEveryByte * '$');
    const TextWord highAtDollar =
        ~(((zeroAtDollar & kLowSeven) + kLowSeven) | zeroAtDollar | kLowSeven);
    return static_cast<DollarBits>(((highAtDollar >> 7) * 0x0102040810204080ULL) >> 56);
}

DollarBits dollarBits(const char* block) {
    const DollarBits first = dollarBitsOfWord(loadWord(block));
    const DollarBits second = dollarBitsOfWord(loadWord(block + kWordBytes));
    return first | second << kWordBytes;
}
#endif

// The "$" of a text, left to right: a block is looked at once and its "$" are handed out from its
// bits, so that with placeholders back to back the next "$" does not wait for the key before it to
// be read. After a block without any, the library search takes over, as it is faster over plain
// text.
class DollarScanner {
  public:
    DollarScanner(const char* begin, const char* end) : end_(end) { lookAt(begin); }

    // The next "$"; null after the last.
    const char* next() {
        if (bits_ == 0 && !moveOn()) {
            return nullptr;
        }
        const char* dollar = block_ + static_cast<unsigned>(std::countr_zero(bits_));
        bits_ &= bits_ - 1;
        return dollar;
    }

  private:
    std::size_t left() const { return static_cast<std::size_t>(end_ - block_); }

    // The last block of a text may be short: it is looked at in a copy padded with zero bytes.
    void lookAt(const char* at) {
        block_ = at;
        if (left() >= kBlockBytes) {
            bits_ = dollarBits(at);
        } else {
            char padded[kBlockBytes] = {};
            std::memcpy(padded, at, left());
            bits_ = dollarBits(padded);
        }
    }

    // To the next block with a "$" in it; false when there is none.
    bool moveOn() {
        if (left() <= kBlockBytes) {
            return false;
        }
        lookAt(block_ + kBlockBytes);
        if (bits_ != 0) {
            return true;
        }
        if (left() <= kBlockBytes) {
            return false;
        }
        const void* dollar = std::memchr(block_ + kBlockBytes, '$', left() - kBlockBytes);
        if (dollar == nullptr) {
            return false;
        }
        lookAt(static_cast<const char*>(dollar));
        return true;
    }

    const char* const end_;
    const char* block_ = nullptr;  // the block looked at
    DollarBits bits_ = 0;          // its "$" not yet handed out
};

// A key's hash mixes its full words, then its last partial word (empty when the length is a
// multiple of eight), so that a key shorter than a word costs one multiplication. The table takes
// the top bits, which every byte of the key reaches.
TextWord mixKeyWord(TextWord hash, TextWord word) {
    return (hash ^ word) * 0x9E3779B97F4A7C15ULL;
}

TextWord hashKey(const char* key, std::size_t length) {
    const char* const end = key + length;
    TextWord hash = 0;
    for (; static_cast<std::size_t>(end - key) >= kWordBytes; key += kWordBytes) {
        hash = mixKeyWord(hash, loadWord(key));
    }
    return mixKeyWord(hash, loadWordBefore(key, end));
}

// Values are copied sixteen bytes at a time, so that a short one costs one fixed copy and no call:
// the arena has this many bytes after its last value, the output as many after its end.
constexpr std::size_t kValueSlack = 16;

// A key with a value: the key's first word and length, and the value. A free slot has no length.
struct PlaceholderSlot {
    static constexpr std::size_t kFree = static_cast<std::size_t>(-1);

    TextWord head = 0;  // the key's first word, its bytes past the key cleared
    std::size_t keyLength = kFree;
    const char* value = nullptr;  // in the arena, right after the key
    std::size_t valueLength = 0;

    // The bytes after the first word of a key longer than one word.
    bool sameTail(const char* key) const {
        const char* stored = value - keyLength;
        return std::memcmp(stored + kWordBytes, key + kWordBytes, keyLength - kWordBytes) == 0;
    }
};

// The slots of the keys in an open-addressed table of a power-of-two size. Lookups go through a
// local copy of these few fields, which the compiler keeps in registers; the fields of the object
// that owns the table would be reloaded after every byte written, as a byte store may alias them.
struct PlaceholderLookup {
    const PlaceholderSlot* slots;
    std::size_t mask;
    int shift;            // leaves the hash's top bits, the first slot to try
    std::size_t longest;  // no key is longer

    // The slot of the key from `key` to `close`, a "$" before `textEnd`; null for none.
    const PlaceholderSlot* find(const char* key, const char* close, const char* textEnd) const {
        const auto length = static_cast<std::size_t>(close - key);
        // A key shorter than a word is one load, which may see past the key but not the text.
        if (length < kWordBytes && textEnd - key >= static_cast<std::ptrdiff_t>(kWordBytes)) {
            const TextWord head = keepFirstBytes(loadWord(key), length);
            return probe(mixKeyWord(0, head), head, key, length);
        }
        if (length > longest) {
            return nullptr;
        }
        return probe(hashKey(key, length), loadWordBefore(key, close), key, length);
    }

    const PlaceholderSlot* probe(TextWord hash, TextWord head, const char* key,
                                 std::size_t length) const {
        for (std::size_t at = hash >> shift;; at = (at + 1) & mask) {
            const PlaceholderSlot& slot = slots[at];
            if (slot.head == head && slot.keyLength == length &&
                (length <= kWordBytes || slot.sameTail(key))) {
                return &slot;
            }
            if (slot.keyLength == PlaceholderSlot::kFree) {
                return nullptr;
            }
        }
    }
};

// The values by key, built once a call, with the keys and values copied into one arena: a hit reads
// a slot and the value's bytes, where the hash map's own lookup divides to find the bucket and
// chases a node and its strings.
class PlaceholderIndex {
  public:
    explicit PlaceholderIndex(const PlaceholderValues& values)
        : slots_(std::bit_ceil(std::max<std::size_t>(8, values.size() * 2))),
          shift_(std::countl_zero(slots_.size() - 1)) {
        std::size_t bytes = kValueSlack;
        for (const auto& [key, value] : values) {
            bytes += key.size() + value.size();
        }
        // Slots point into the arena, so it is never reallocated.
        arena_.reserve(bytes);
        for (const auto& [key, value] : values) {
            add(key, value);
        }
        arena_.append(kValueSlack, '\0');
    }

    PlaceholderLookup lookup() const {
        return {slots_.data(), slots_.size() - 1, shift_, longest_};
    }

    // The most a text of `size` bytes can become, or twice its size if that is less: no placeholder
    // grows the text by more than its value's length over its own.
    std::size_t largestOutput(std::size_t size) const {
        return static_cast<std::size_t>(static_cast<double>(size) * std::clamp(growth_, 1.0, 2.0));
    }

  private:
    // A key with a "$" in it can never be read from a text, so it is left out.
    void add(std::string_view key, std::string_view value) {
        if (key.find('$') != std::string_view::npos) {
            return;
        }
        longest_ = std::max(longest_, key.size());
        growth_ = std::max(growth_,
                           static_cast<double>(value.size()) / static_cast<double>(key.size() + 2));
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hashKey(key.data(), key.size()) >> shift_;
        while (slots_[at].keyLength != PlaceholderSlot::kFree) {
            at = (at + 1) & mask;
        }
        arena_.append(key);
        slots_[at] = {loadWordBefore(key.data(), key.data() + key.size()), key.size(),
                      arena_.data() + arena_.size(), value.size()};
        arena_.append(value);
    }

    std::vector<PlaceholderSlot> slots_;
    const int shift_;
    std::string arena_;
    std::size_t longest_ = 0;
    double growth_ = 0;  // the largest length of a value over that of its placeholder
};

// The text being made, in a string that doubles when it runs out of room. The caller keeps the
// write position and the end of the room, for the same reason as PlaceholderLookup.
class PlaceholderOutput {
  public:
    explicit PlaceholderOutput(std::size_t size) : text_(size, '\0') {}

    char* begin() { return text_.data(); }
    char* limit() { return text_.data() + text_.size(); }

    // Grows the text so that `count` bytes fit after `at`; where `at` is now.
    char* grow(char* at, std::size_t count) {
        const auto used = static_cast<std::size_t>(at - text_.data());
        text_.resize(std::max(text_.size() * 2, used + count));
        return text_.data() + used;
    }

    // The text written up to `end`.
    std::string take(const char* end) && {
        text_.resize(static_cast<std::size_t>(end - text_.data()));
        return std::move(text_);
    }

  private:
    std::string text_;
};

// Copies the value of `slot` to `at`, which has room for kValueSlack bytes more; past its end.
char* writeValue(char* at, const PlaceholderSlot& slot) {
    if (slot.valueLength <= kValueSlack) {
        std::memcpy(at, slot.value, kValueSlack);
    } else {
        std::memcpy(at, slot.value, slot.valueLength);
    }
    return at + slot.valueLength;
}

}  // namespace

std::string substitutePlaceholders(std::string_view text, const PlaceholderValues& values) {
    if (text.empty()) {
        return {};
    }
    const PlaceholderIndex index(values);
    const PlaceholderLookup lookup = index.lookup();
    PlaceholderOutput out(index.largestOutput(text.size()) + kValueSlack);
    char* at = out.begin();
    char* limit = out.limit();
    const auto makeRoom = [&](std::size_t count) {
        if (static_cast<std::size_t>(limit - at) < count) {
            at = out.grow(at, count);
            limit = out.limit();
        }
    };
    const char* const end = text.data() + text.size();
    const char* literal = text.data();  // the text not yet written
    DollarScanner dollars(literal, end);
    const char* open = dollars.next();
    while (open != nullptr) {
        const char* close = dollars.next();
        if (close == nullptr) {
            break;
        }
        const PlaceholderSlot* slot = lookup.find(open + 1, close, end);
        if (slot == nullptr) {
            open = close;
            continue;
        }
        const auto literalLength = static_cast<std::size_t>(open - literal);
        makeRoom(literalLength + slot->valueLength + kValueSlack);
        if (literalLength != 0) {
            std::memcpy(at, literal, literalLength);
            at += literalLength;
        }
        at = writeValue(at, *slot);
        literal = close + 1;
        open = dollars.next();
    }
    const auto literalLength = static_cast<std::size_t>(end - literal);
    makeRoom(literalLength);
    std::memcpy(at, literal, literalLength);
    return std::move(out).take(at + literalLength);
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

namespace {

constexpr const char* kXmlDeclaration = "<?xml version='1.0' standalone='yes' ?>";

XMLUtil& element(XMLUtil& xml, const char* name, const std::string& text) {
    return xml.startElement(name).appendText(text).endElement();
}

}  // namespace

std::string buildDynamicAnswer(const std::string& deviceId, const std::string& dJobId, bool success,
                               const std::optional<std::string>& ackMsg) {
    XMLUtil inner;
    inner.appendRaw(kXmlDeclaration).startElement("Response");
    element(inner, "DeviceID", deviceId);
    element(inner, "Result", success ? "true" : "false");
    element(inner, "Reason", ackMsg.value_or(""));
    element(inner, "ErrorCode", "-1");
    inner.endElement();

    XMLUtil outer;
    outer.appendRaw(kXmlDeclaration).startElement("Request");
    element(outer, "MsgType", "DynamicJob");
    element(outer, "DJobID", dJobId);
    element(outer, "DeviceID", deviceId);
    element(outer, "Data", base64Encode(std::string_view(inner.build())));
    outer.endElement();
    return outer.build();
}

}  // namespace corvane::jobs
