#include "Corvane_Agent/jobs/FileTransferSubJob.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace corvane {
namespace {

std::string subJob(const std::string& job, const std::string& around = "") {
    return "<SubJobXmlData><JobID>S1</JobID><JobQueueID>SQ1</JobQueueID>" + around +
           "<JobXmlData><Job>" + job + "</Job></JobXmlData></SubJobXmlData>";
}

const std::string kFields =
    "<FileName>report</FileName><FileExtension>pdf</FileExtension>"
    "<LocalPath>https://files/x</LocalPath><DevicePath>/Users/Shared</DevicePath>";

TEST(FileTransferSubJob, FileTransferNeedsItsTypeAndAllSixFields) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(
        subJob("<SubJobType>File Transfer</SubJobType>" + kFields, "<JobKind>K</JobKind>")
            .c_str()));
    const auto description = fileTransferDescription(document.document_element());
    ASSERT_TRUE(description);
    EXPECT_EQ(*description, (std::map<std::string, std::string>{{"fileName", "report"},
                                                                {"fileExtension", "pdf"},
                                                                {"downloadURL", "https://files/x"},
                                                                {"fileURL", "/Users/Shared"},
                                                                {"jobID", "S1"},
                                                                {"jobQueueID", "SQ1"},
                                                                {"jobKind", "K"}}));

    ASSERT_TRUE(
        document.load_string(subJob("<SubJobType>File Transfer</SubJobType>" + kFields).c_str()));
    EXPECT_EQ(fileTransferDescription(document.document_element())->at("jobKind"), "");

    const std::string notFileTransfers[] = {
        subJob("<SubJobType>App Install</SubJobType>" + kFields),
        subJob(kFields),
        subJob("<SubJobType>File Transfer</SubJobType><FileName>r</FileName>"
               "<FileExtension>pdf</FileExtension><LocalPath>https://x</LocalPath>"),
        "<SubJobXmlData><JobQueueID>SQ1</JobQueueID><JobXmlData><Job><SubJobType>File Transfer"
        "</SubJobType>" +
            kFields + "</Job></JobXmlData></SubJobXmlData>",
    };
    for (const auto& xml : notFileTransfers) {
        SCOPED_TRACE(xml);
        ASSERT_TRUE(document.load_string(xml.c_str()));
        EXPECT_FALSE(fileTransferDescription(document.document_element()));
    }
}

}  // namespace
}  // namespace corvane
