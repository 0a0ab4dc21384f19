#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Property lists built to cost their reader the most: nesting far past any real file, and a
// binary plist whose objects are each used twice by the next one.
namespace corvane::testing {

// `depth` nested arrays around nothing, in the XML form: 15 bytes a level.
inline std::string nestedArraysXmlPlist(std::size_t depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    xml.reserve(xml.size() + depth * 15 + 10);
    for (std::size_t level = 0; level < depth; ++level) {
        xml += "<array>";
    }
    for (std::size_t level = 0; level < depth; ++level) {
        xml += "</array>";
    }
    return xml + "</plist>\n";
}

// `depth` nested arrays behind markup that a reader which scans for '<' and '>' by itself takes
// for a comment running to the "-->" in the innermost text: a lone '>' in the internal subset of
// the DOCTYPE, or '>' and "<!--" in a quoted attribute. 15 bytes a level.
inline std::string nestedArraysBehindMarkup(std::string_view opening, std::size_t depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(opening);
    xml.reserve(xml.size() + depth * 15 + 40);
    for (std::size_t level = 0; level < depth; ++level) {
        xml += "<array>";
    }
    xml += "<string>--></string>";
    for (std::size_t level = 0; level < depth; ++level) {
        xml += "</array>";
    }
    return xml + "</plist>\n";
}
inline std::string doctypeSubsetXmlPlist(std::size_t depth) {
    return nestedArraysBehindMarkup("<!DOCTYPE plist [ > <!-- ]>\n<plist version=\"1.0\">", depth);
}
inline std::string quotedAttributeXmlPlist(std::size_t depth) {
    return nestedArraysBehindMarkup("<plist version=\"><!--\">", depth);
}
// `depth` arrays opened and never closed: 7 bytes a level.
inline std::string unclosedArraysXmlPlist(std::size_t depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (std::size_t level = 0; level < depth; ++level) {
        xml += "<array>";
    }
    return xml;
}

// The binary form of `objects`, each given as its bytes, object 0 the top: "bplist00", the
// objects, four-byte offsets and the trailer, with references one byte wide (so at most 256
// objects).
inline std::string binaryPlistOf(const std::vector<std::string>& objects) {
    const auto bigEndian = [](std::string& out, std::uint64_t value, std::size_t size) {
        for (std::size_t byte = size; byte-- > 0;) {
            out += static_cast<char>((value >> (8 * byte)) & 0xFF);
        }
    };
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        bigEndian(offsets, bytes.size(), 4);
        bytes += object;
    }
    const std::size_t table = bytes.size();
    bytes += offsets;
    bytes += std::string(6, '\0');
    bytes += "\x04\x01";
    bigEndian(bytes, objects.size(), 8);
    bigEndian(bytes, 0, 8);
    bigEndian(bytes, table, 8);
    return bytes;
}
// A binary object's marker with its count: in the marker's low half up to 14, else in a
// four-byte integer after it.
inline std::string binaryMarker(unsigned kind, std::size_t count) {
    if (count < 15) {
        return std::string(1, static_cast<char>((kind << 4) | count));
    }
    std::string marker{static_cast<char>((kind << 4) | 0x0F), '\x12'};
    for (int byte = 3; byte >= 0; --byte) {
        marker += static_cast<char>((count >> (8 * byte)) & 0xFF);
    }
    return marker;
}
inline std::string asciiObject(std::string_view text) {
    return binaryMarker(0x5, text.size()) + std::string(text);
}
// A container of the objects numbered `references` (a dictionary: its keys, then its values).
inline std::string containerObject(unsigned kind, const std::vector<std::uint8_t>& references) {
    std::string object =
        binaryMarker(kind, kind == 0xD ? references.size() / 2 : references.size());
    for (const std::uint8_t reference : references) {
        object += static_cast<char>(reference);
    }
    return object;
}

// A profile whose one payload holds one text of `bytes` bytes under `uses` keys (up to 200): the
// text is stored once and read once per key. '<' to make its XML form four times as long.
inline std::string sharedTextProfile(std::size_t bytes, std::size_t uses, char fill = '<') {
    // 0 the profile, 1-4 its identifier and payload list, 5 the payload, 6-8 the payload's type
    // and identifier, 9 the shared text, 10 on the keys it is used under.
    std::vector<std::string> objects = {
        containerObject(0xD, {1, 3, 2, 4}),
        asciiObject("PayloadIdentifier"),
        asciiObject("com.example.shared"),
        asciiObject("PayloadContent"),
        containerObject(0xA, {5}),
        "",
        asciiObject("PayloadType"),
        asciiObject("com.example.settings"),
        asciiObject("com.example.shared.payload"),
        asciiObject(std::string(bytes, fill)),
    };
    std::vector<std::uint8_t> keys = {6, 1};
    std::vector<std::uint8_t> values = {7, 8};
    for (std::size_t use = 0; use < uses; ++use) {
        keys.push_back(static_cast<std::uint8_t>(objects.size()));
        values.push_back(9);
        objects.push_back(asciiObject("Shared" + std::to_string(use)));
    }
    keys.insert(keys.end(), values.begin(), values.end());
    objects[5] = containerObject(0xD, keys);
    return binaryPlistOf(objects);
}

// Object 0 an empty array, object i an array holding object i - 1 twice, the last one the top,
// which a reader that builds each use apart expands to 2^(levels + 1) - 1 values: 42 + 4 x
// `levels` bytes (166 for 31 levels) up to 80 levels, 43 + 7 x `levels` past that. Binary form:
// "bplist00", the objects (0xA2 and two references), an offset per object and the 32-byte
// trailer; references and offsets take one byte, or two when one byte cannot hold them.
inline std::string sharedArraysBinaryPlist(std::size_t levels) {
    const std::size_t width = levels <= 80 ? 1 : 2;
    std::string bytes = "bplist00";
    const auto bigEndian = [](std::string& out, std::size_t value, std::size_t size) {
        for (std::size_t byte = size; byte-- > 0;) {
            out += static_cast<char>((value >> (8 * byte)) & 0xFF);
        }
    };
    std::string offsets;
    bigEndian(offsets, bytes.size(), width);
    bytes += '\xA0';
    for (std::size_t object = 1; object <= levels; ++object) {
        bigEndian(offsets, bytes.size(), width);
        bytes += '\xA2';
        bigEndian(bytes, object - 1, width);
        bigEndian(bytes, object - 1, width);
    }
    const std::size_t table = bytes.size();
    bytes += offsets;
    bytes += std::string(6, '\0');
    bytes += static_cast<char>(width);  // offset size
    bytes += static_cast<char>(width);  // reference size
    bigEndian(bytes, levels + 1, 8);
    bigEndian(bytes, levels, 8);
    bigEndian(bytes, table, 8);
    return bytes;
}

}  // namespace corvane::testing
