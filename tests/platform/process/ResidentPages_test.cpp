#include "platform/process/ResidentPages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/TempRoot.h"

namespace corvane::process {
namespace {

constexpr std::size_t kFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kPageBytes = 4096;

// The resident kilobytes of the mapping that starts at `start`, from this process's list.
std::size_t residentKilobytesOfMappingAt(const void* start) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%lx-", reinterpret_cast<unsigned long>(start));
    std::ifstream list("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(list, line)) {
        if (line.rfind(prefix, 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stoul(line.substr(4));
        }
    }
    ADD_FAILURE() << "no mapping at " << prefix;
    return 0;
}

// A data file, written out to its disk, mapped as each case asks and read through once.
class MappedFile {
  public:
    MappedFile(const testing::TempRoot& root, int protection, int flags) {
        const auto path = root.path() / "data";
        root.writeFile("data", std::string(kFileBytes, 'd'));
        const int file = ::open(path.c_str(), O_RDWR);
        ::fsync(file);
        start_ = static_cast<char*>(::mmap(nullptr, kFileBytes, protection, flags, file, 0));
        ::close(file);
        EXPECT_NE(start_, MAP_FAILED);
        const volatile char* pages = start_;
        for (std::size_t offset = 0; offset < kFileBytes; offset += kPageBytes) {
            static_cast<void>(pages[offset]);
        }
    }
    ~MappedFile() { ::munmap(start_, kFileBytes); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* start() const { return start_; }
    // What the file holds, read again after the release.
    bool holdsTheFile() const {
        for (std::size_t offset = 0; offset < kFileBytes; offset += kPageBytes) {
            if (start_[offset] != 'd') {
                return false;
            }
        }
        return true;
    }

  private:
    char* start_ = nullptr;
};

TEST(ResidentPages, ReadOnlyFilePagesAreDroppedAndReadAgainAtTheirNextUse) {
    testing::TempRoot root;
    MappedFile file(root, PROT_READ, MAP_PRIVATE);
    const std::size_t before = residentKilobytesOfMappingAt(file.start());
    ASSERT_GE(before, kFileBytes / 1024 / 2);

    const auto released = releaseReadOnlyFilePages();

    ASSERT_TRUE(released) << released.error().description;
    EXPECT_GE(released->mappings, 1u);
    EXPECT_GE(released->residentBytes, kFileBytes / 2);
    // Pages still on their way onto the kernel's lists of another processor may be passed over.
    EXPECT_LT(residentKilobytesOfMappingAt(file.start()), before / 8);
    EXPECT_TRUE(file.holdsTheFile());
}

TEST(ResidentPages, WritableAndCopiedPagesStay) {
    struct Case {
        const char* name;
        int protection;
        int flags;
        bool copyAPage;
    };
    const Case cases[] = {
        {"writable private", PROT_READ | PROT_WRITE, MAP_PRIVATE, false},
        {"writable shared", PROT_READ | PROT_WRITE, MAP_SHARED, false},
        {"read-only after a page was copied", PROT_READ | PROT_WRITE, MAP_PRIVATE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempRoot root;
        MappedFile file(root, c.protection, c.flags);
        if (c.copyAPage) {
            const_cast<char*>(file.start())[0] = 'c';
            ASSERT_EQ(::mprotect(const_cast<char*>(file.start()), kFileBytes, PROT_READ), 0);
        }
        const std::size_t before = residentKilobytesOfMappingAt(file.start());

        ASSERT_TRUE(releaseReadOnlyFilePages());

        EXPECT_EQ(residentKilobytesOfMappingAt(file.start()), before);
    }
}

TEST(ResidentPages, UnreadableMappingListIsAnError) {
    const auto released = releaseReadOnlyFilePages("/nonexistent/smaps");
    ASSERT_FALSE(released);
    EXPECT_NE(released.error().description.find("/nonexistent/smaps"), std::string::npos);
}

}  // namespace
}  // namespace corvane::process
