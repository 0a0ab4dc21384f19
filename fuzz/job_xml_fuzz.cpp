// A job document as the server or the database hands it over: ampersands normalised, parsed, and
// every job record decoded from the elements the job engine reads them from.
#include <pugixml.hpp>

#include "Corvane_Agent/core/XMLElement.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace corvane;

void decodeEveryRecord(pugi::xml_node node) {
    if (!node) {
        return;
    }
    (void)XMLElement(node).toDictionary();
    (void)resolveXml<JobModel>(node);
    (void)resolveXml<jBrewModel>(node);
    (void)resolveXml<jMailboxModel>(node);
    (void)resolveXml<DjSecureTokenStatusModel>(node);
    (void)resolveXml<JFileTransferModel>(node);
    (void)resolveXml<JJITRequestModel>(node);
    (void)resolveXml<JLAPSModel>(node);
}

void decodeDocument(const pugi::xml_document& document) {
    const auto response = document.child("Response");
    decodeEveryRecord(document.document_element());
    decodeEveryRecord(response.child("JobXmlData").child("Job"));
    for (auto subJob : response.child("SubJobList").children("SubJobXmlData")) {
        decodeEveryRecord(subJob);
    }
}

void decodeText(const std::string& text) {
    const std::string normalized = jobs::normalizeAmpersands(text);
    bool loaded = false;
    for (const unsigned options :
         {pugi::parse_default, pugi::parse_default | pugi::parse_ws_pcdata}) {
        pugi::xml_document document;
        if (jobs::loadJobDocument(document, normalized, options)) {
            decodeDocument(document);
            loaded = true;
        }
    }
    // What loadJobDocument refuses, the conversion must refuse on its own as well: an element
    // may reach it without coming through there.
    pugi::xml_document unchecked;
    if (!loaded && unchecked.load_string(normalized.c_str())) {
        decodeDocument(unchecked);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::textOf(data, size));
    decodeText(text);
    if (const auto repeated = fuzz::expandRepetition(text)) {
        decodeText(*repeated);
    }
    if (const auto stored = jobs::decodeAckDocument(text)) {
        fuzz::require(jobs::decodeAckDocument(jobs::encodeAckDocument(*stored)) == stored,
                      "a stored acknowledgement reads back as itself");
    }
    return 0;
}
