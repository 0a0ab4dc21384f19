#pragma once

#include <plist/plist.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/defaults/PlistValue.h"

namespace corvane::testing {

// A binary plist holding one value of every type, written by libplist itself the way another
// program would, and the value this layer must read from it.
inline std::string binaryPlistOfEveryType() {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "text", plist_new_string("bin\xc3\xa4r"));
    plist_dict_set_item(root, "integer", plist_new_uint(static_cast<uint64_t>(int64_t{-7})));
    plist_dict_set_item(root, "real", plist_new_real(2.5));
    plist_dict_set_item(root, "flag", plist_new_bool(1));
    plist_dict_set_item(root, "date", plist_new_date(700000000, 250000));  // since 2001-01-01
    plist_dict_set_item(root, "data", plist_new_data("\x00\xff", 2));
    plist_t items = plist_new_array();
    plist_array_append_item(items, plist_new_string("one"));
    plist_array_append_item(items, plist_new_uint(2));
    plist_dict_set_item(root, "array", items);
    plist_t nested = plist_new_dict();
    plist_dict_set_item(nested, "inner", plist_new_bool(0));
    plist_dict_set_item(root, "dictionary", nested);

    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

inline PlistValue expectedFromBinaryPlist() {
    using namespace std::chrono_literals;
    const auto reference = std::chrono::sys_seconds(978307200s);
    return PlistDictionary{
        {"text", "bin\xc3\xa4r"},
        {"integer", -7},
        {"real", 2.5},
        {"flag", true},
        {"date", PlistDate(reference + 700000000s + 250000us)},
        {"data", PlistData{0x00, 0xff}},
        {"array", PlistArray{"one", 2}},
        {"dictionary", PlistDictionary{{"inner", false}}},
    };
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace corvane::testing
