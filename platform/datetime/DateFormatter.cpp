#include "platform/datetime/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/datetime/DateTimeLimits.h"

namespace corvane {

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

struct Settings {
    icu::UnicodeString pattern;
    icu::Locale locale;
    std::string timeZoneId;  // "" = the environment's
    std::string calendarId;  // "" = the locale's
};

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::TimeZone> makeTimeZone(const std::string& id) {
    if (id.empty()) {
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(fromUtf8(id)));
    // ICU answers an unknown id with the "Etc/Unknown" zone rather than an error.
    if (zone == nullptr || (*zone == icu::TimeZone::getUnknown() && id != "Etc/Unknown")) {
        return nullptr;
    }
    return zone;
}

// The locale with its "calendar" keyword replaced, so that the formatter loads the era and month
// names of that calendar, not only its arithmetic.
std::optional<icu::Locale> localeWithCalendar(const icu::Locale& base,
                                              const std::string& calendarId) {
    icu::Locale locale(base);
    if (calendarId.empty()) {
        return locale;
    }
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", calendarId.c_str(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return locale;
}

// ICU silently falls back to the region's calendar for an unknown calendar type.
bool calendarMatches(const icu::Calendar& calendar, const std::string& calendarId) {
    if (calendarId.empty()) {
        return true;
    }
    const std::string_view actual = calendar.getType();
    if (actual == calendarId) {
        return true;
    }
    const char* legacy = uloc_toLegacyType("calendar", calendarId.c_str());
    return legacy != nullptr && actual == legacy;
}

std::unique_ptr<icu::SimpleDateFormat> build(const Settings& settings) {
    const std::optional<icu::Locale> locale =
        localeWithCalendar(settings.locale, settings.calendarId);
    std::unique_ptr<icu::TimeZone> zone = makeTimeZone(settings.timeZoneId);
    if (!locale || zone == nullptr) {
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(settings.pattern, *locale, status);
    if (U_FAILURE(status) || !calendarMatches(*formatter->getCalendar(), settings.calendarId)) {
        return nullptr;
    }
    formatter->adoptTimeZone(zone.release());
    formatter->setLenient(false);
    return formatter;
}

// One field of a pattern: a run of one pattern letter. Quoted text and other characters are
// literals, kept as a field with letter 0.
struct PatternField {
    char16_t letter = 0;
    int32_t count = 0;
};

std::vector<PatternField> patternFields(const icu::UnicodeString& pattern) {
    std::vector<PatternField> fields;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (c == u'\'') {
            quoted = !quoted;
        }
        const char16_t key = (!quoted && letter) ? c : 0;
        if (fields.empty() || fields.back().letter != key || key == 0) {
            fields.push_back({key, 0});
        }
        ++fields.back().count;
    }
    return fields;
}

// ICU's numeric fields; month, weekday and quarter only in their one- and two-letter forms.
bool isNumericField(const PatternField& field) {
    constexpr std::u16string_view kAlways = u"yYudDFwWhHkKmsSAgr";
    constexpr std::u16string_view kShort = u"MLecQq";
    return field.letter != 0 &&
           (kAlways.find(field.letter) != std::u16string_view::npos ||
            (field.count < 3 && kShort.find(field.letter) != std::u16string_view::npos));
}

// ICU reads a fraction-of-seconds field to its last digit unless it abuts another numeric field
// ("HHmmssSSS"), where each field takes as many digits as it has letters.
bool readsUnboundedFraction(const icu::UnicodeString& pattern) {
    const std::vector<PatternField> fields = patternFields(pattern);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].letter != u'S') {
            continue;
        }
        const bool abutsBefore = i > 0 && isNumericField(fields[i - 1]);
        const bool abutsAfter = i + 1 < fields.size() && isNumericField(fields[i + 1]);
        if (!abutsBefore && !abutsAfter) {
            return true;
        }
    }
    return false;
}

bool hasLongDigitRun(const icu::UnicodeString& text) {
    std::size_t run = 0;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        run = u_isdigit(text.char32At(i)) ? run + 1 : 0;
        if (run > datetime_limits::kMaxFractionDigits) {
            return true;
        }
    }
    return false;
}

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
        case DateFormatter::Style::shortStyle:
            return icu::DateFormat::kShort;
        case DateFormatter::Style::medium:
            return icu::DateFormat::kMedium;
        case DateFormatter::Style::longStyle:
            return icu::DateFormat::kLong;
        case DateFormatter::Style::full:
            return icu::DateFormat::kFull;
        case DateFormatter::Style::none:
            break;
    }
    return icu::DateFormat::kNone;
}

std::optional<icu::UnicodeString> stylePattern(const Settings& settings,
                                               DateFormatter::Style dateStyle,
                                               DateFormatter::Style timeStyle) {
    if (dateStyle == DateFormatter::Style::none && timeStyle == DateFormatter::Style::none) {
        return icu::UnicodeString();
    }
    const std::optional<icu::Locale> locale =
        localeWithCalendar(settings.locale, settings.calendarId);
    if (!locale) {
        return std::nullopt;
    }
    std::unique_ptr<icu::DateFormat> styled(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), *locale));
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(styled.get());
    if (simple == nullptr) {
        return std::nullopt;
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return pattern;
}

}  // namespace

struct DateFormatter::Impl {
    std::mutex mutex;
    Settings settings;                                 // guarded by mutex
    std::unique_ptr<icu::SimpleDateFormat> formatter;  // guarded by mutex; null when invalid

    // Applies the settings if they yield a formatter; otherwise keeps the previous ones.
    bool apply(Settings candidate) {
        std::unique_ptr<icu::SimpleDateFormat> rebuilt = build(candidate);
        if (rebuilt == nullptr) {
            return false;
        }
        settings = std::move(candidate);
        formatter = std::move(rebuilt);
        return true;
    }
};

DateFormatter::DateFormatter(std::string_view pattern, std::string_view localeId,
                             std::string_view timeZoneId, std::string_view calendarId)
    : impl_(std::make_unique<Impl>()) {
    Settings& settings = impl_->settings;
    settings.pattern = fromUtf8(pattern);
    settings.locale =
        localeId.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeId).c_str());
    settings.timeZoneId = timeZoneId;
    settings.calendarId = calendarId;
    impl_->formatter = build(settings);
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

bool DateFormatter::isValid() const {
    if (impl_ == nullptr) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    return impl_->formatter != nullptr;
}

std::string DateFormatter::format(TimePoint instant) const {
    if (impl_ == nullptr) {
        return "";
    }
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch());
    std::lock_guard lock(impl_->mutex);
    if (impl_->formatter == nullptr) {
        return "";
    }
    icu::UnicodeString text;
    impl_->formatter->format(static_cast<UDate>(millis.count()), text);
    return toUtf8(text);
}

std::optional<DateFormatter::TimePoint> DateFormatter::parse(std::string_view text) const {
    if (impl_ == nullptr) {
        return std::nullopt;
    }
    const icu::UnicodeString unicode = fromUtf8(text);
    UDate date = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->formatter == nullptr) {
            return std::nullopt;
        }
        // Where the fraction could be longer than ICU can scale, the text is refused before ICU
        // reads it.
        if (readsUnboundedFraction(impl_->settings.pattern) && hasLongDigitRun(unicode)) {
            return std::nullopt;
        }
        icu::ParsePosition position(0);
        date = impl_->formatter->parse(unicode, position);
        // ICU stops where the pattern ends; text left over is a mismatch, not a match.
        if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) {
            return std::nullopt;
        }
    }
    constexpr Milliseconds kLimit =
        std::chrono::duration_cast<Milliseconds>(TimePoint::duration::max());
    if (!std::isfinite(date) || std::abs(date) >= kLimit.count()) {
        return std::nullopt;
    }
    const auto millis = std::chrono::milliseconds(std::llround(date));
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(millis));
}

void DateFormatter::setPattern(std::string_view pattern) {
    if (impl_ == nullptr) {
        return;
    }
    std::lock_guard lock(impl_->mutex);
    impl_->settings.pattern = fromUtf8(pattern);
    if (impl_->formatter != nullptr) {
        impl_->formatter->applyPattern(impl_->settings.pattern);
    }
}

bool DateFormatter::setStyles(Style dateStyle, Style timeStyle) {
    if (impl_ == nullptr) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    std::optional<icu::UnicodeString> pattern = stylePattern(impl_->settings, dateStyle, timeStyle);
    if (!pattern) {
        return false;
    }
    Settings candidate = impl_->settings;
    candidate.pattern = *pattern;
    return impl_->apply(std::move(candidate));
}

bool DateFormatter::setTimeZone(std::string_view timeZoneId) {
    if (impl_ == nullptr) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    Settings candidate = impl_->settings;
    candidate.timeZoneId = timeZoneId;
    return impl_->apply(std::move(candidate));
}

bool DateFormatter::setCalendar(std::string_view calendarId) {
    if (impl_ == nullptr) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    Settings candidate = impl_->settings;
    candidate.calendarId = calendarId;
    return impl_->apply(std::move(candidate));
}

std::string DateFormatter::pattern() const {
    if (impl_ == nullptr) {
        return "";
    }
    std::lock_guard lock(impl_->mutex);
    return toUtf8(impl_->settings.pattern);
}

std::string DateFormatter::calendarType() const {
    if (impl_ == nullptr) {
        return "";
    }
    std::lock_guard lock(impl_->mutex);
    if (impl_->formatter == nullptr || impl_->formatter->getCalendar() == nullptr) {
        return "";
    }
    return impl_->formatter->getCalendar()->getType();
}

}  // namespace corvane
