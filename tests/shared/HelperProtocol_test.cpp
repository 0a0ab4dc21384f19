#include "shared/HelperProtocol.h"

#include <gtest/gtest.h>

#include "shared/RuvuvuzuError.h"
#include "shared/Utf8.h"

namespace corvane {
namespace {

TEST(RuvuvuzuError, DescriptionsAndErrorsOfTheFourCases) {
    struct Case {
        RuvuvuzuError error;
        const char* description;
        int code;
    };
    const Case cases[] = {
        {RuvuvuzuError::helperInstallation("Unable to get a valid loading authorization "
                                           "reference to load Helper daemon"),
         "Helper installation error. Unable to get a valid loading authorization reference to "
         "load Helper daemon",
         0},
        {RuvuvuzuError::helperConnection("Unknown Error"), "Helper connection error. Unknown Error",
         1},
        {RuvuvuzuError::invalidStringConversion(),
         "The output data is not convertible to a String (utf8)", 2},
        {RuvuvuzuError::unknown(), "Unknown Error", 3},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.error.errorDescription(), testCase.description);
        EXPECT_EQ(testCase.error.toError(),
                  (Error{RuvuvuzuError::kDomain, testCase.code, testCase.description}));
    }
}

TEST(HelperProtocol, RequestsAndRepliesSurviveTheirEncoding) {
    helper_protocol::Request request;
    request.method = helper_protocol::Method::executeAsyncCommand;
    request.arguments = {"sh", "-c", "printf '%s' \"$0\"", "p\"a\\ss \n€"};
    request.secretPositions = {3};
    request.outputFilePath = "/tmp/clt_2024-01-01 10:00:00.000.txt";
    request.administratorsGroup = "wheel";
    request.timeLimit = std::chrono::milliseconds(90'500);
    const auto decoded = helper_protocol::decodeRequest(helper_protocol::encode(request));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->method, request.method);
    EXPECT_EQ(decoded->arguments, request.arguments);
    EXPECT_EQ(decoded->secretPositions, request.secretPositions);
    EXPECT_EQ(decoded->outputFilePath, request.outputFilePath);
    EXPECT_EQ(decoded->administratorsGroup, request.administratorsGroup);
    EXPECT_EQ(decoded->timeLimit, request.timeLimit);

    helper_protocol::Reply reply;
    reply.output = std::string("a\0b\n", 4);
    reply.processIdentifier = 4321;
    reply.exitStatus = 127;
    reply.error = Error{"NSPOSIXErrorDomain", 2, "No such file or directory"};
    const auto back = helper_protocol::decodeReply(helper_protocol::encode(reply));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->output, reply.output);
    EXPECT_EQ(back->processIdentifier, reply.processIdentifier);
    EXPECT_EQ(back->exitStatus, reply.exitStatus);
    EXPECT_EQ(back->error, reply.error);

    const auto empty =
        helper_protocol::decodeReply(helper_protocol::encode(helper_protocol::Reply{}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->output || empty->processIdentifier || empty->exitStatus || empty->error);
}

TEST(HelperProtocol, MalformedMessagesAreRejected) {
    for (const char* message :
         {"", "[]", "{", R"({"arguments":["ls"]})", R"({"method":"rm","arguments":["x"]})",
          R"({"method":"executeScriptAt:then:","arguments":"ls"})",
          R"({"method":"executeScriptAt:then:","arguments":[1]})",
          R"({"method":"executeScriptAt:then:","arguments":["ls"],"secretPositions":[-1]})",
          R"({"method":"executeScriptAt:then:","arguments":["ls"],"administratorsGroup":1})",
          R"({"method":"executeScriptAt:then:","arguments":["ls"],"timeLimitMilliseconds":0})",
          R"({"method":"executeScriptAt:then:","arguments":["ls"],"timeLimitMilliseconds":"5"})",
          R"({"method":"executeAsyncCommandAt:outputFilePath:then:","arguments":["ls"]})"}) {
        EXPECT_FALSE(helper_protocol::decodeRequest(message).has_value()) << message;
    }
    for (const char* message : {"", "{", R"({"output":3})", R"({"processIdentifier":"12"})",
                                R"({"error":{"domain":"d","code":1}})"}) {
        EXPECT_FALSE(helper_protocol::decodeReply(message).has_value()) << message;
    }
}

TEST(HelperProtocol, SecretArgumentsAreMaskedInRenderingsAndTexts) {
    const std::vector<std::string> arguments = {"security", "add", "-w", "hunter2", "say \"hi\""};
    EXPECT_EQ(helper_protocol::renderArguments(arguments, {3}),
              R"(["security", "add", "-w", "****", "say \"hi\""])");
    EXPECT_EQ(helper_protocol::renderArguments({}, {}), "[]");
    EXPECT_EQ(helper_protocol::maskSecrets("pw hunter2, again hunter2hunter2", arguments, {3, 9}),
              "pw ****, again ********");
    EXPECT_EQ(helper_protocol::maskSecrets("nothing secret", arguments, {}), "nothing secret");
}

TEST(Utf8, StrictValidityAndUnfinishedTails) {
    struct Case {
        std::string bytes;
        bool valid;
        std::size_t tail;
    };
    const Case cases[] = {
        {"", true, 0},
        {"plain", true, 0},
        {"\xe2\x82\xac", true, 0},       // €
        {"a\xe2\x82", false, 2},         // € cut after two bytes
        {"a\xe2", false, 1},             // € cut after one
        {"\xf0\x9f\x98", false, 3},      // 😀 cut after three
        {"\xc0\xaf", false, 0},          // overlong "/"
        {"\xed\xa0\x80", false, 0},      // surrogate
        {"\xf4\x90\x80\x80", false, 0},  // above U+10FFFF
        {"\xff\xfe", false, 0},          // never UTF-8
        {"\x82\xac", false, 0},          // the rest of a character without its start
        {"ok\xe0\x80", false, 0},        // cannot become valid: overlong start
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(utf8::isValid(testCase.bytes), testCase.valid) << testCase.bytes;
        EXPECT_EQ(utf8::incompleteTail(testCase.bytes), testCase.tail) << testCase.bytes;
    }
}

}  // namespace
}  // namespace corvane
