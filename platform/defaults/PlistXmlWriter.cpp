#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/defaults/PlistBounds.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/PlistReaders.h"
#include "platform/defaults/PlistXmlEncoding.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";
// Lines of base64 are 76 characters less 8 for each tab in front of them, and no more than 8
// tabs go in front.
constexpr std::size_t kDataLineCharacters = 76;
constexpr std::size_t kMaxDataIndent = 8;

Error unsupported(std::string description) {
    return Error{std::string(kPlistErrorDomain), static_cast<int>(PlistErrorCode::unsupportedValue),
                 std::move(description)};
}

// The XML form as the agent has always written it: one value a line, indented by tabs, keys in
// order, texts escaped for '&', '<' and '>' only. The tree is walked with a stack of ours and the
// text stops growing at the first value past a bound.
class XmlWriter {
  public:
    explicit XmlWriter(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    Result<std::string> write(const PlistValue& top) {
        out_ = kHeader;
        if (auto failed = value(top, 0)) {
            return *std::move(failed);
        }
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            const PlistValue* child = nullptr;
            if (const auto* items = frame.container->getIf<PlistArray>()) {
                child = frame.index < items->size() ? &(*items)[frame.index++] : nullptr;
            } else if (frame.next != frame.container->getIf<PlistDictionary>()->end()) {
                const auto& [key, item] = *frame.next++;
                if (auto failed = keyLine(key, frame.depth + 1)) {
                    return *std::move(failed);
                }
                child = &item;
            }
            if (child == nullptr) {
                indent(frame.depth);
                out_ += frame.container->is<PlistArray>() ? "</array>\n" : "</dict>\n";
                frames_.pop_back();
                continue;
            }
            const std::size_t depth = frame.depth + 1;
            if (auto failed = value(*child, depth)) {
                return *std::move(failed);
            }
        }
        out_ += kFooter;
        if (auto failed = checkSize()) {
            return *std::move(failed);
        }
        return std::move(out_);
    }

  private:
    struct Frame {
        const PlistValue* container;
        std::size_t depth;
        std::size_t index = 0;
        PlistDictionary::const_iterator next{};
    };

    std::optional<Error> checkSize() const {
        if (out_.size() > maxBytes_) {
            return tooLarge();
        }
        return std::nullopt;
    }
    Error tooLarge() const {
        return unsupported("its XML form exceeds " + std::to_string(maxBytes_) + " bytes");
    }

    static std::optional<Error> refused(std::optional<detail::PlistRefusal> refusal) {
        if (refusal) {
            return unsupported(std::move(refusal->why));
        }
        return std::nullopt;
    }

    void indent(std::size_t depth) { out_.append(depth, '\t'); }

    // `text` escaped, once its escaped form is known to fit.
    std::optional<Error> escaped(std::string_view text) {
        std::size_t size = text.size();
        for (const char c : text) {
            size += c == '&' ? 4 : (c == '<' || c == '>') ? 3 : 0;
        }
        if (size > maxBytes_ - std::min(maxBytes_, out_.size())) {
            return tooLarge();
        }
        for (const char c : text) {
            switch (c) {
                case '&':
                    out_ += "&amp;";
                    break;
                case '<':
                    out_ += "&lt;";
                    break;
                case '>':
                    out_ += "&gt;";
                    break;
                default:
                    out_ += c;
            }
        }
        return std::nullopt;
    }

    // A key or text that reading would refuse: one not UTF-8, or with a character that XML
    // does not allow.
    static std::optional<Error> unreadable(const std::string& text) {
        if (auto refusal = detail::checkXmlUtf8(text)) {
            return unsupported("a key or text XML cannot hold: " + refusal->why);
        }
        return std::nullopt;
    }

    std::optional<Error> keyLine(const std::string& key, std::size_t depth) {
        if (key.find('\0') != std::string::npos) {
            return unsupported("a key holds a NUL character");
        }
        if (auto failed = unreadable(key)) {
            return failed;
        }
        if (auto failed = refused(tally_.value())) {
            return failed;
        }
        if (auto failed = refused(tally_.content(key.size()))) {
            return failed;
        }
        indent(depth);
        out_ += "<key>";
        if (auto failed = escaped(key)) {
            return failed;
        }
        out_ += "</key>\n";
        return checkSize();
    }

    // Writes a value at `depth`, or opens it when it is a container with something inside.
    std::optional<Error> value(const PlistValue& item, std::size_t depth) {
        if (auto failed = refused(tally_.value())) {
            return failed;
        }
        indent(depth);
        const auto& storage = item.storage();
        std::optional<Error> failed;
        if (const auto* text = std::get_if<PlistValue::Text>(&storage)) {
            failed = textValue(*text);
        } else if (const auto* number = std::get_if<PlistValue::Integer>(&storage)) {
            out_ += "<integer>" + std::to_string(*number) + "</integer>";
        } else if (const auto* real = std::get_if<PlistValue::Real>(&storage)) {
            realValue(*real);
        } else if (const auto* flag = std::get_if<PlistValue::Boolean>(&storage)) {
            out_ += *flag ? "<true/>" : "<false/>";
        } else if (const auto* date = std::get_if<PlistDate>(&storage)) {
            failed = dateValue(*date);
        } else if (const auto* bytes = std::get_if<PlistData>(&storage)) {
            failed = dataValue(*bytes, depth);
        } else {
            failed = open(item, depth);
        }
        if (failed) {
            return failed;
        }
        out_ += '\n';
        return checkSize();
    }

    std::optional<Error> open(const PlistValue& container, std::size_t depth) {
        if (auto failed = refused(tally_.level(depth + 1))) {
            return failed;
        }
        const auto* items = container.getIf<PlistArray>();
        const auto* entries = container.getIf<PlistDictionary>();
        if (items != nullptr ? items->empty() : entries->empty()) {
            out_ += items != nullptr ? "<array/>" : "<dict/>";
            return std::nullopt;
        }
        out_ += items != nullptr ? "<array>" : "<dict>";
        Frame frame{&container, depth};
        if (entries != nullptr) {
            frame.next = entries->begin();
        }
        frames_.push_back(frame);
        return std::nullopt;
    }

    std::optional<Error> textValue(const std::string& text) {
        if (text.find('\0') != std::string::npos) {
            return unsupported("a text holds a NUL character");
        }
        if (auto failed = unreadable(text)) {
            return failed;
        }
        if (auto failed = refused(tally_.content(text.size()))) {
            return failed;
        }
        out_ += "<string>";
        if (auto failed = escaped(text)) {
            return failed;
        }
        out_ += "</string>";
        return std::nullopt;
    }

    void realValue(double number) {
        out_ += "<real>";
        if (std::isnan(number)) {
            out_ += "nan";
        } else if (std::isinf(number)) {
            out_ += number > 0 ? "+infinity" : "-infinity";
        } else if (number == 0) {
            out_ += "0.0";
        } else {
            char digits[32];
            const auto written = std::to_chars(digits, digits + sizeof digits, number,
                                               std::chars_format::general, 17);
            out_.append(digits, written.ptr);
        }
        out_ += "</real>";
    }

    // Whole seconds, the fraction dropped towards 2001.
    std::optional<Error> dateValue(PlistDate date) {
        const auto sinceReference = date - PlistDate(detail::kPlistReferenceDate);
        if (!detail::isWithinPlistDates(date)) {
            return unsupported(detail::plistDateOutOfRangeText(
                std::chrono::duration<double>(sinceReference).count()));
        }
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(sinceReference);
        const auto instant = detail::kPlistReferenceDate + whole;
        const auto day = std::chrono::floor<std::chrono::days>(instant);
        const std::chrono::year_month_day civil(day);
        const std::chrono::hh_mm_ss time(instant - day);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<int>(civil.year()), static_cast<unsigned>(civil.month()),
                      static_cast<unsigned>(civil.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
        out_ += "<date>";
        out_ += text;
        out_ += "</date>";
        return std::nullopt;
    }

    std::optional<Error> dataValue(const PlistData& bytes, std::size_t depth) {
        if (auto failed = refused(tally_.content(bytes.size()))) {
            return failed;
        }
        static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::size_t tabs = std::min(depth, kMaxDataIndent);
        const std::size_t lineBytes = (kDataLineCharacters - 8 * tabs) / 4 * 3;
        out_ += "<data>\n";
        for (std::size_t line = 0; line < bytes.size(); line += lineBytes) {
            indent(tabs);
            const std::size_t end = std::min(bytes.size(), line + lineBytes);
            for (std::size_t at = line; at < end; at += 3) {
                const std::size_t left = end - at;
                const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) |
                                            (left > 1 ? std::uint32_t{bytes[at + 1]} << 8 : 0) |
                                            (left > 2 ? std::uint32_t{bytes[at + 2]} : 0);
                out_ += kDigits[(group >> 18) & 0x3F];
                out_ += kDigits[(group >> 12) & 0x3F];
                out_ += left > 1 ? kDigits[(group >> 6) & 0x3F] : '=';
                out_ += left > 2 ? kDigits[group & 0x3F] : '=';
            }
            out_ += '\n';
            if (auto failed = checkSize()) {
                return failed;
            }
        }
        indent(depth);
        out_ += "</data>";
        return std::nullopt;
    }

    std::size_t maxBytes_;
    std::string out_;
    detail::PlistTally tally_;
    std::vector<Frame> frames_;
};

}  // namespace

Result<std::string> toXmlPlist(const PlistValue& value, std::size_t maxBytes) {
    return XmlWriter(maxBytes).write(value);
}

}  // namespace corvane
