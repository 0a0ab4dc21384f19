#include "Corvane_Agent/core/SecretRedaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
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

// `form` with every "{N}" replaced by `name` and every "{V}" by `value`.
std::string filled(std::string form, const std::string& name, const std::string& value) {
    for (const auto& [placeholder, with] : {std::pair{"{N}", name}, std::pair{"{V}", value}}) {
        for (std::size_t at = form.find(placeholder); at != std::string::npos;
             at = form.find(placeholder, at + with.size())) {
            form.replace(at, 3, with);
        }
    }
    return form;
}

TEST(SecretRedaction, SecretValuesAreHiddenInEveryFormAtAnyDepth) {
    const std::vector<std::string> forms = {
        "<{N}>{V}</{N}>",
        "<Job><Payload><Settings><{N} type=\"text\">{V}</{N}></Settings></Payload></Job>",
        "<key>{N}</key><string>{V}</string>",
        "<plist><dict><key>a</key><array><dict><key>b</key><true/>\n\t<key>{N}</key>\n\t"
        "<string>{V}</string></dict></array></dict></plist>",
        "{\"{N}\": \"{V}\"}",
        "{\"a\": {\"b\": [1, {\"{N}\" : \"{V}\", \"c\": true}]}}",
        "<Payload>{\"list\":[{\"{N}\":\"{V}\"}]}</Payload>",
    };
    const std::vector<std::pair<std::string, bool>> names = {
        {"SecretKey", true},     {"PersonalRecoveryKey", true}, {"AdminPassword", true},
        {"pinPASSWORD", true},   {"SecretKeyHint", false},      {"RecoveryKey", false},
        {"PasswordHint", false},
    };
    for (const std::string& form : forms) {
        for (const auto& [name, secret] : names) {
            const std::string input = filled(form, name, "s3cret");
            EXPECT_EQ(redactSecrets(input), filled(form, name, secret ? "****" : "s3cret"))
                << input;
        }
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
        {"<Password><Password>in</Password>", "<Password><Password>****</Password>"},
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

// Shapes that cost a scan of the rest of the text per quote or per element in a scanner that
// starts over each time; what follows them is still redacted.
TEST(SecretRedaction, HostileShapesKeepTheirOutput) {
    std::string escapedQuotes = "\"";
    std::string unclosedSecrets;
    std::string unclosedPlistValues;
    for (int i = 0; i < 2000; ++i) {
        escapedQuotes += "\\\"";
        unclosedSecrets += "<e" + std::to_string(i) + "Password>x";
        unclosedPlistValues += "<key>UserPassword</key><v" + std::to_string(i) + ">x";
    }
    const std::string tail =
        "\n<AdminPassword>s</AdminPassword><key>UserPassword</key><string>s</string>"
        "{\"NewPassword\":\"s\"}";
    const std::string redactedTail =
        "\n<AdminPassword>****</AdminPassword><key>UserPassword</key><string>****</string>"
        "{\"NewPassword\":\"****\"}";
    for (const std::string& shape : {escapedQuotes, unclosedSecrets, unclosedPlistValues}) {
        EXPECT_EQ(redactSecrets(shape), shape) << shape.substr(0, 40);
        EXPECT_EQ(redactSecrets(shape + tail), shape + redactedTail) << shape.substr(0, 40);
    }
}

// Names whose hashes share their low bits land in one run of a hash table of any size up to 4096
// slots; they must still be told apart.
TEST(SecretRedaction, NamesThatCollideInAHashTableAreToldApart) {
    const auto lowBits = [](std::string_view name) {
        return std::hash<std::string_view>{}(name) % 4096;
    };
    std::vector<std::string> names;
    for (int i = 0; names.size() < 40; ++i) {
        std::string name = "c" + std::to_string(i) + "Password";
        if (lowBits(name) == lowBits("c0Password")) {
            names.push_back(std::move(name));
        }
    }
    std::string text = "<" + names[0] + ">open";
    std::string expected = text;
    for (const std::string& name : names) {
        text += "<" + name + ">s</" + name + ">";
        expected += "<" + name + ">****</" + name + ">";
    }
    EXPECT_EQ(redactSecrets(text), expected);
}

TEST(SecretRedaction, SecretNamesAreTheTwoKeysAndEveryPasswordInAnyCase) {
    for (const char* name : {"SecretKey", "PersonalRecoveryKey", "LapsAccountData", "Password",
                             "password", "NewPassword", "adminPASSWORD", "x.pAsSwOrD"}) {
        EXPECT_TRUE(isSecretName(name)) << name;
    }
    for (const char* name : {"", "Passwor", "PasswordHint", "Passwords", "pass_word", "Password ",
                             "SecretKeys", "MySecretKey"}) {
        EXPECT_FALSE(isSecretName(name)) << name;
    }
}

}  // namespace
}  // namespace corvane
