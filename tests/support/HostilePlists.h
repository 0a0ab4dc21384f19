#pragma once

#include <cstddef>
#include <string>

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
