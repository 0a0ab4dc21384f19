#pragma once

#include <plist/plist.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/PlistValue.h"
#include "platform/syslog/SystemLog.h"
#include "tests/support/RecordingSystemLogSink.h"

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

// The property lists whose keys or texts hold U+0000 (see make-reproducers.sh beside them).
inline std::filesystem::path plistReproducer(std::string_view name) {
    return std::filesystem::path(CORVANE_PLIST_FIXTURES) / name;
}

// Keeps the system log's lines while it lives, in place of syslog(3).
class RecordedSystemLog {
  public:
    RecordedSystemLog() : previous_(systemlog::installSink(sink_)) {}
    ~RecordedSystemLog() { systemlog::installSink(previous_); }
    RecordedSystemLog(const RecordedSystemLog&) = delete;
    RecordedSystemLog& operator=(const RecordedSystemLog&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }
    // The lines that hold `fragment`.
    std::vector<std::string> linesWith(std::string_view fragment) const {
        std::vector<std::string> found;
        for (auto& line : lines()) {
            if (line.find(fragment) != std::string::npos) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }

  private:
    using Sink = testing::RecordingSystemLogSink;

    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
    std::shared_ptr<systemlog::Sink> previous_;
};

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace corvane::testing
