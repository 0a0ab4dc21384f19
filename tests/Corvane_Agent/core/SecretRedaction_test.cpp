#include "Corvane_Agent/core/SecretRedaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

void expectRedactions(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(redactSecrets(c.input), c.expected) << c.input;
    }
}

TEST(SecretRedaction, XmlElementsNamedPasswordAreHidden) {
    expectRedactions({
        {"<NewPassword>x</NewPassword>", "<NewPassword>****</NewPassword>"},
        {"<password>a much longer secret</password>", "<password>****</password>"},
        {"<ADMINPASSWORD>s</ADMINPASSWORD>", "<ADMINPASSWORD>****</ADMINPASSWORD>"},
        {"<Password></Password>", "<Password>****</Password>"},
        {"<Job><User>bob</User><NewPassword type=\"plain\">p@ss</NewPassword ><Id>7</Id></Job>",
         "<Job><User>bob</User><NewPassword type=\"plain\">****</NewPassword ><Id>7</Id></Job>"},
        {"<a:OldPassword>o</a:OldPassword>", "<a:OldPassword>****</a:OldPassword>"},
        {"<Password><![CDATA[x</Password>y]]></Password>", "<Password>****</Password>"},
        {"<Password><Password>in</Password>out</Password><b>keep</b>",
         "<Password>****</Password><b>keep</b>"},
        {"<P1Password>a</P1Password>\n<P2Password>b</P2Password>",
         "<P1Password>****</P1Password>\n<P2Password>****</P2Password>"},
    });
}

TEST(SecretRedaction, AttributesAndOtherNamesAreLeftAlone) {
    expectRedactions({
        {"<User password=\"x\" name=\"AdminPassword\">bob</User>",
         "<User password=\"x\" name=\"AdminPassword\">bob</User>"},
        {"<PasswordHint>my dog</PasswordHint>", "<PasswordHint>my dog</PasswordHint>"},
        {"<Password/>", "<Password/>"},
        {"<!-- <Password>x</Password> -->", "<!-- <Password>x</Password> -->"},
        {"<?xml version=\"1.0\"?><Cmd>ls</Cmd>", "<?xml version=\"1.0\"?><Cmd>ls</Cmd>"},
        {"plain text with password: x", "plain text with password: x"},
    });
}

TEST(SecretRedaction, PlistValuesUnderPasswordKeysAreHidden) {
    expectRedactions({
        {"<dict><key>UserPassword</key><string>x</string><key>User</key><string>bob</string></"
         "dict>",
         "<dict><key>UserPassword</key><string>****</string><key>User</key><string>bob</string></"
         "dict>"},
        {"<key>userpassword</key>\n\t<!-- note -->\n\t<data>c2VjcmV0</data>",
         "<key>userpassword</key>\n\t<!-- note -->\n\t<data>****</data>"},
        {"<key>PinPassword</key><integer>1234</integer>",
         "<key>PinPassword</key><integer>****</integer>"},
        {"<key>NestedPassword</key><dict><key>a</key><dict></dict></dict><key>b</key><true/>",
         "<key>NestedPassword</key><dict>****</dict><key>b</key><true/>"},
        {"<key>SetPassword</key><true/><key>x</key><string>y</string>",
         "<key>SetPassword</key><true/><key>x</key><string>y</string>"},
        {"<key>PasswordHint</key><string>dog</string>",
         "<key>PasswordHint</key><string>dog</string>"},
    });
}

TEST(SecretRedaction, JsonValuesUnderPasswordKeysAreHidden) {
    expectRedactions({
        {R"({"AdminPassword": "x"})", R"({"AdminPassword": "****"})"},
        {R"({"pwdPassword":123,"next":1})", R"({"pwdPassword":"****","next":1})"},
        {R"({"password" : "a \"quoted\" one", "user":"bob"})",
         R"({"password" : "****", "user":"bob"})"},
        {"{\n  \"NewPassword\" : {\"v\": [1, \"}\"]},\n  \"k\" : null\n}",
         "{\n  \"NewPassword\" : \"****\",\n  \"k\" : null\n}"},
        {R"([{"OldPassword":null},{"OldPassword":true}])",
         R"([{"OldPassword":"****"},{"OldPassword":"****"}])"},
        {R"({"PasswordHint":"dog","note":"Password"})",
         R"({"PasswordHint":"dog","note":"Password"})"},
        {R"({"comment":"AdminPassword: x"})", R"({"comment":"AdminPassword: x"})"},
    });
}

TEST(SecretRedaction, JsonInsideXmlIsHidden) {
    expectRedactions({
        {R"(<Payload>{"AdminPassword":"x"}</Payload>)",
         R"(<Payload>{"AdminPassword":"****"}</Payload>)"},
        {R"(<key>Payload</key><string>{"UserPassword":"x"}</string>)",
         R"(<key>Payload</key><string>{"UserPassword":"****"}</string>)"},
    });
}

TEST(SecretRedaction, MalformedTextIsLeftUnchangedWhereItCannotTell) {
    expectRedactions({
        {"", ""},
        {"<NewPassword>x", "<NewPassword>x"},
        {"<NewPassword>x</NewPassword", "<NewPassword>x</NewPassword"},
        {"<NewPassword x=\"unterminated>x</NewPassword>",
         "<NewPassword x=\"unterminated>x</NewPassword>"},
        {"<key>UserPassword</key>", "<key>UserPassword</key>"},
        {"<key>UserPassword</key>text<string>x</string>",
         "<key>UserPassword</key>text<string>x</string>"},
        {"<key>UserPassword", "<key>UserPassword"},
        {"<<<>>></", "<<<>>></"},
        {R"({"AdminPassword": "unterminated)", R"({"AdminPassword": "unterminated)"},
        {R"({"AdminPassword": {"open": 1)", R"({"AdminPassword": {"open": 1)"},
        {R"({"AdminPassword":)", R"({"AdminPassword":)"},
        {"\"Password", "\"Password"},
        {std::string("<Password>\0x</Password>", 23), "<Password>****</Password>"},
    });
}

TEST(SecretRedaction, ManyUnclosedSecretsAreScannedOnce) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += "<AdminPassword>x<key>UserPassword</key><dict>{\"NewPassword\": [";
    }
    EXPECT_EQ(redactSecrets(text), text);
}

TEST(SecretRedaction, SecretNamesEndInPasswordInAnyCase) {
    for (const char* name :
         {"Password", "password", "NewPassword", "adminPASSWORD", "x.pAsSwOrD"}) {
        EXPECT_TRUE(isSecretName(name)) << name;
    }
    for (const char* name :
         {"", "Passwor", "PasswordHint", "Passwords", "pass_word", "Password "}) {
        EXPECT_FALSE(isSecretName(name)) << name;
    }
}

}  // namespace
}  // namespace corvane
