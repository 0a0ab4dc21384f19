#pragma once

#include <zip.h>

#include <optional>
#include <set>
#include <string>

namespace corvane::testing {

// The names of the entries of a ZIP archive held in memory, read back with libzip; none when the
// bytes are no archive.
inline std::optional<std::set<std::string>> zipEntries(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source != nullptr) {
            zip_source_free(source);
        }
        return std::nullopt;
    }
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.insert(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_close(archive);
    return names;
}

// The content of the entry `name` of a ZIP archive held in memory; none when there is no such
// entry or the bytes are no archive.
inline std::optional<std::string> zipEntryText(const std::string& bytes, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source != nullptr) {
            zip_source_free(source);
        }
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (zip_file_t* entry = zip_fopen(archive, name.c_str(), 0)) {
        text.emplace();
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0) {
            text->append(buffer, static_cast<std::size_t>(got));
        }
        zip_fclose(entry);
    }
    zip_close(archive);
    return text;
}

}  // namespace corvane::testing
