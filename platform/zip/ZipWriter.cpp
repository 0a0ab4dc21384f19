#include "platform/zip/ZipWriter.h"

#include <zip.h>

#include <string>
#include <system_error>

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kZipErrorDomain = "ZipArchiveErrorDomain";

Error zipError(const std::string& description) {
    return Error{kZipErrorDomain, 0, description};
}

Error archiveError(zip_t* zip, const std::string& what) {
    return zipError(what + ": " + zip_strerror(zip));
}

std::optional<Error> addFile(zip_t* zip, const fs::path& file, const std::string& name) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) {
        return zipError("Cannot read " + file.string() + ": " + error.message());
    }
    // A length of 0 means the whole file to libzip, which an empty file is.
    zip_source_t* source = zip_source_file(zip, file.c_str(), 0, static_cast<zip_int64_t>(size));
    if (source == nullptr) {
        return archiveError(zip, "Cannot read " + file.string());
    }
    if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(source);
        return archiveError(zip, "Cannot add " + file.string());
    }
    return std::nullopt;
}

std::optional<Error> addFolder(zip_t* zip, const fs::path& folder, const std::string& name) {
    if (zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return archiveError(zip, "Cannot add " + folder.string());
    }
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string entry =
            name + "/" + it->path().lexically_relative(folder).generic_string();
        const auto status = it->symlink_status(error);
        if (error) {
            break;
        }
        if (fs::is_directory(status)) {
            if (zip_dir_add(zip, entry.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                return archiveError(zip, "Cannot add " + it->path().string());
            }
        } else if (fs::is_regular_file(status)) {
            if (auto failed = addFile(zip, it->path(), entry)) {
                return failed;
            }
        }
    }
    if (error) {
        return zipError("Cannot read " + folder.string() + ": " + error.message());
    }
    return std::nullopt;
}

void reportProgress(zip_t*, double fraction, void* state) {
    (*static_cast<const ZipProgress*>(state))(fraction);
}

}  // namespace

std::optional<Error> writeZipArchive(const std::vector<fs::path>& items, const fs::path& archive,
                                     const ZipProgress& progress, double progressStep) {
    int openError = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (zip == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const Error failure =
            zipError("Cannot create " + archive.string() + ": " + zip_error_strerror(&error));
        zip_error_fini(&error);
        return failure;
    }
    for (const auto& item : items) {
        const fs::path plain = item.has_filename() ? item : item.parent_path();
        const std::string name = plain.filename().string();
        std::error_code error;
        const bool folder = fs::is_directory(plain, error);
        auto failed = folder ? addFolder(zip, plain, name) : addFile(zip, plain, name);
        if (failed) {
            zip_discard(zip);
            return failed;
        }
    }
    if (progress) {
        zip_register_progress_callback_with_state(zip, progressStep, reportProgress, nullptr,
                                                  const_cast<ZipProgress*>(&progress));
    }
    if (zip_close(zip) != 0) {
        const Error failure = archiveError(zip, "Cannot write " + archive.string());
        zip_discard(zip);
        std::error_code ignored;
        fs::remove(archive, ignored);
        return failure;
    }
    return std::nullopt;
}

}  // namespace corvane
