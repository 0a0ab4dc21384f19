#pragma once

#include <zip.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace corvane::testing {

// A ZIP archive held in memory, opened for reading with libzip (the caller closes it); nullptr
// when the bytes are no archive.
inline zip_t* openZipInMemory(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr && source != nullptr) {
        zip_source_free(source);
    }
    return archive;
}

// The names of the entries of a ZIP archive held in memory, read back with libzip; none when the
// bytes are no archive.
inline std::optional<std::set<std::string>> zipEntries(const std::string& bytes) {
    zip_t* archive = openZipInMemory(bytes);
    if (archive == nullptr) {
        return std::nullopt;
    }
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.insert(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_close(archive);
    return names;
}

// Each file entry of a ZIP archive held in memory with its content; none when the bytes are no
// archive.
inline std::optional<std::map<std::string, std::string>> zipFileContents(const std::string& bytes) {
    zip_t* archive = openZipInMemory(bytes);
    if (archive == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, std::string> files;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            std::string(stat.name).ends_with('/')) {
            continue;
        }
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            const zip_int64_t got = zip_fread(file, content.data(), content.size());
            content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            zip_fclose(file);
        }
        files[stat.name] = std::move(content);
    }
    zip_close(archive);
    return files;
}

// The content of the entry `name` of a ZIP archive held in memory; none when there is no such
// entry or the bytes are no archive.
inline std::optional<std::string> zipEntryText(const std::string& bytes, const std::string& name) {
    const auto files = zipFileContents(bytes);
    if (!files || !files->contains(name)) {
        return std::nullopt;
    }
    return files->at(name);
}

}  // namespace corvane::testing
