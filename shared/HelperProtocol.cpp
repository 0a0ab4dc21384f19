#include "shared/HelperProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "shared/RuvuvuzuError.h"

namespace corvane::helper_protocol {

namespace {

using nlohmann::json;

constexpr const char* kScriptMethod = "executeScriptAt:then:";
constexpr const char* kAsyncMethod = "executeAsyncCommandAt:outputFilePath:then:";
constexpr const char* kPlaceMethod = "placeScriptNamed:content:then:";
constexpr const char* kPlaceProfileMethod = "placeLoginProfileNamed:content:then:";
constexpr const char* kPlaceFileMethod = "placeFileAt:destination:then:";
constexpr const char* kMasked = "****";

// Arguments, paths and outputs are arbitrary bytes on this side; JSON text must be UTF-8, so a
// byte that is not takes the replacement character rather than failing the whole message.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string hexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::optional<std::string> hexDecode(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t index = 0; index < text.size(); index += 2) {
        const int high = digit(text[index]);
        const int low = digit(text[index + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::optional<json> parseObject(std::string_view message) {
    json value = json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// The member `key` of `object`, or nullptr; const access with operator[] would assert instead.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<Error> errorFrom(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const json* domain = member(value, "domain");
    const json* code = member(value, "code");
    const json* description = member(value, "description");
    if (domain == nullptr || !domain->is_string() || code == nullptr ||
        !code->is_number_integer() || description == nullptr || !description->is_string()) {
        return std::nullopt;
    }
    return Error{domain->get<std::string>(), code->get<int>(), description->get<std::string>()};
}

}  // namespace

std::string_view methodName(Method method) {
    switch (method) {
        case Method::executeAsyncCommand:
            return kAsyncMethod;
        case Method::placeScript:
            return kPlaceMethod;
        case Method::placeLoginProfile:
            return kPlaceProfileMethod;
        case Method::placeFile:
            return kPlaceFileMethod;
        case Method::executeScript:
            break;
    }
    return kScriptMethod;
}

std::string encode(const Request& request) {
    json message = {{"method", methodName(request.method)},
                    {"arguments", request.arguments},
                    {"secretPositions", request.secretPositions}};
    if (!request.administratorsGroup.empty()) {
        message["administratorsGroup"] = request.administratorsGroup;
    }
    if (request.method == Method::executeAsyncCommand) {
        message["outputFilePath"] = request.outputFilePath;
    }
    if (request.timeLimit) {
        message["timeLimitMilliseconds"] = request.timeLimit->count();
    }
    if (request.method == Method::placeScript) {
        message["fileName"] = request.fileName;
        message["content"] = request.content;
    }
    if (request.method == Method::placeLoginProfile) {
        message["fileName"] = request.fileName;
        message["content"] = hexEncode(request.content);
    }
    return dump(message);
}

std::string encode(const Reply& reply) {
    json message = json::object();
    if (reply.output) {
        message["output"] = *reply.output;
    }
    if (reply.processIdentifier) {
        message["processIdentifier"] = *reply.processIdentifier;
    }
    if (reply.exitStatus) {
        message["exitStatus"] = *reply.exitStatus;
    }
    if (reply.error) {
        message["error"] = {{"domain", reply.error->domain},
                            {"code", reply.error->code},
                            {"description", reply.error->description}};
    }
    return dump(message);
}

std::optional<Request> decodeRequest(std::string_view message) {
    const auto value = parseObject(message);
    if (!value) {
        return std::nullopt;
    }
    const json* method = member(*value, "method");
    const json* arguments = member(*value, "arguments");
    if (method == nullptr || !method->is_string() || arguments == nullptr ||
        !arguments->is_array()) {
        return std::nullopt;
    }
    Request request;
    const auto name = method->get<std::string>();
    if (name == kScriptMethod) {
        request.method = Method::executeScript;
    } else if (name == kAsyncMethod) {
        request.method = Method::executeAsyncCommand;
        const json* path = member(*value, "outputFilePath");
        if (path == nullptr || !path->is_string()) {
            return std::nullopt;
        }
        request.outputFilePath = path->get<std::string>();
    } else if (name == kPlaceMethod) {
        request.method = Method::placeScript;
        const json* fileName = member(*value, "fileName");
        const json* content = member(*value, "content");
        if (fileName == nullptr || !fileName->is_string() || content == nullptr ||
            !content->is_string()) {
            return std::nullopt;
        }
        request.fileName = fileName->get<std::string>();
        request.content = content->get<std::string>();
    } else if (name == kPlaceFileMethod) {
        request.method = Method::placeFile;
    } else if (name == kPlaceProfileMethod) {
        request.method = Method::placeLoginProfile;
        const json* fileName = member(*value, "fileName");
        const json* content = member(*value, "content");
        if (fileName == nullptr || !fileName->is_string() || content == nullptr ||
            !content->is_string()) {
            return std::nullopt;
        }
        auto bytes = hexDecode(content->get_ref<const std::string&>());
        if (!bytes) {
            return std::nullopt;
        }
        request.fileName = fileName->get<std::string>();
        request.content = std::move(*bytes);
    } else {
        return std::nullopt;
    }
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) {
            return std::nullopt;
        }
        request.arguments.push_back(argument.get<std::string>());
    }
    if (const json* group = member(*value, "administratorsGroup")) {
        if (!group->is_string()) {
            return std::nullopt;
        }
        request.administratorsGroup = group->get<std::string>();
    }
    if (const json* limit = member(*value, "timeLimitMilliseconds")) {
        if (!limit->is_number_integer() || limit->get<std::int64_t>() <= 0) {
            return std::nullopt;
        }
        request.timeLimit = std::chrono::milliseconds(limit->get<std::int64_t>());
    }
    if (const json* positions = member(*value, "secretPositions")) {
        if (!positions->is_array()) {
            return std::nullopt;
        }
        for (const auto& position : *positions) {
            if (!position.is_number_unsigned()) {
                return std::nullopt;
            }
            request.secretPositions.push_back(position.get<std::size_t>());
        }
    }
    return request;
}

std::optional<Reply> decodeReply(std::string_view message) {
    const auto value = parseObject(message);
    if (!value) {
        return std::nullopt;
    }
    Reply reply;
    if (const json* output = member(*value, "output")) {
        if (!output->is_string()) {
            return std::nullopt;
        }
        reply.output = output->get<std::string>();
    }
    if (const json* pid = member(*value, "processIdentifier")) {
        if (!pid->is_number_integer()) {
            return std::nullopt;
        }
        reply.processIdentifier = pid->get<std::int32_t>();
    }
    if (const json* status = member(*value, "exitStatus")) {
        if (!status->is_number_integer()) {
            return std::nullopt;
        }
        reply.exitStatus = status->get<int>();
    }
    if (const json* error = member(*value, "error")) {
        reply.error = errorFrom(*error);
        if (!reply.error) {
            return std::nullopt;
        }
    }
    return reply;
}

std::string renderArguments(const std::vector<std::string>& arguments,
                            const std::vector<std::size_t>& secretPositions) {
    std::string text = "[";
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (index > 0) {
            text += ", ";
        }
        text += '"';
        if (std::find(secretPositions.begin(), secretPositions.end(), index) !=
            secretPositions.end()) {
            text += kMasked;
        } else {
            for (const char c : arguments[index]) {
                if (c == '"' || c == '\\') {
                    text += '\\';
                }
                text += c;
            }
        }
        text += '"';
    }
    return text + "]";
}

std::string maskSecrets(std::string text, const std::vector<std::string>& arguments,
                        const std::vector<std::size_t>& secretPositions) {
    for (const std::size_t position : secretPositions) {
        if (position >= arguments.size() || arguments[position].empty()) {
            continue;
        }
        const std::string& secret = arguments[position];
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + std::char_traits<char>::length(kMasked))) {
            text.replace(at, secret.size(), kMasked);
        }
    }
    return text;
}

Result<std::shared_ptr<xpc::Connection>> connectToHelper() {
    auto connection = xpc::Connection::connect(kHelperLabel);
    if (!connection) {
        return RuvuvuzuError::helperConnection(connection.error().description).toError();
    }
    return connection;
}

void send(const std::shared_ptr<xpc::Connection>& connection, const Request& request, Clock& clock,
          Clock::Duration timeout, std::function<void(Result<Reply>)> completion) {
    connection->call(
        encode(request), clock, timeout,
        [completion = std::move(completion)](Result<std::string> message) {
            if (!message) {
                completion(RuvuvuzuError::helperConnection(message.error().description).toError());
                return;
            }
            auto reply = decodeReply(message.value());
            if (!reply) {
                completion(RuvuvuzuError::helperConnection("The helper's reply is not readable")
                               .toError());
                return;
            }
            completion(std::move(*reply));
        });
}

}  // namespace corvane::helper_protocol
