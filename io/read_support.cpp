// Shared pieces of the readers: errors, numbers, descriptors, binary values.
#include "io/read_support.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace io::detail {

// Does not return: every call ends in a ReadError. The finished message goes through label() as a
// whole, so control characters in the source name or the key are replaced too. An empty key is
// left out together with its colon.
void fail(const std::string& source, std::string_view key, const std::string& what) {
    std::string message = source + ": ";
    if (!key.empty())
        message.append(key).append(": ");
    throw ReadError(label(message + what));
}

std::string label(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters. As it is, they pass unchanged, so UTF-8 text survives.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// Quotes a piece of input for a message, cut after 40 bytes. It is stricter than label(): each
// byte outside printable ASCII becomes a question mark, so a two-byte UTF-8 letter shows as two.
std::string in_quotes(std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (text.size() > kShown)
        out += "...";
    return out + "'";
}

std::string show(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    return buf;
}

std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns the exact spellings gauss_per() takes. An unknown unit gives "", for which gauss_per()
// returns no value.
std::string field_unit_name(std::string_view text) {
    const std::string unit = lower(trim(text));
    if (unit == "g" || unit == "gauss")
        return "G";
    if (unit == "mt")
        return "mT";
    if (unit == "t" || unit == "tesla")
        return "T";
    return "";
}

// Accepts \n, \r\n and a lone \r as line ends. The line is a view into text_, without its ending.
// A newline at the very end of the text adds no empty last line.
bool Lines::next(std::string_view& line, std::size_t& number) {
    if (pos_ >= text_.size())
        return false;
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n')
        ++end;
    line = text_.substr(pos_, end - pos_);
    number = ++number_;
    // Steps over the \r of a \r\n pair, so that the pair ends one line and does not produce an
    // empty second one.
    if (end < text_.size() && text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n')
        ++end;
    // On a last line without an ending this goes one past the size, which is why the test at the
    // top uses >=.
    pos_ = end + 1;
    return true;
}

void check_text_size(std::string_view text, std::size_t limit, const std::string& source, std::string_view what) {
    if (text.size() > limit)
        fail(source, "", "the " + std::string(what) + " is " + std::to_string(text.size()) + " bytes; more than " +
                             std::to_string(limit >> 20) + " MiB is not read");
}

std::optional<double> to_number(std::string_view s) {
    s = trim(s);
    // std::from_chars takes a minus sign but no plus sign, so one leading plus is removed here.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty() || s.front() == '+')
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be used up, so "12abc" is refused. from_chars also reads "inf" and
    // "nan", which the finite test turns away.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Goes through to_number(), so "1e3" and "4096.0" are counts as well, while 2.5 and -1 are not.
// Above the limit a double can no longer hold every integer, and the text might be silently
// rounded to a neighbour.
std::optional<std::uint64_t> to_count(std::string_view s) {
    constexpr double kLargest = 9007199254740992.0;  // 2^53: every count below is exact
    const std::optional<double> value = to_number(s);
    if (!value || *value < 0.0 || *value > kLargest || std::floor(*value) != *value)
        return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::optional<double> gauss_per(const std::string& unit) {
    if (unit == "G")
        return 1.0;
    if (unit == "mT")
        return 10.0;
    if (unit == "T")
        return 10000.0;
    return std::nullopt;
}

std::optional<double> ns_per(const std::string& unit) {
    if (unit == "ns")
        return 1.0;
    if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xB5s")
        return 1e3;
    if (unit == "ms")
        return 1e6;
    if (unit == "s")
        return 1e9;
    return std::nullopt;
}

// Gives no value when the product does not fit 64 bits, instead of a wrapped one that could match
// a size by chance.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

// Stores the entries in file order and keeps repeated keys; a repetition is an error only when
// find() asks for that key. Blank lines and lines starting with # or * are skipped.
Descriptor::Descriptor(std::string_view text, std::string source) : source_(std::move(source)) {
    Lines lines(text);
    std::string_view raw;
    std::size_t number = 0;
    while (lines.next(raw, number)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == '*')
            continue;
        // The key: one word, or anything in single quotes.
        std::string key;
        std::string_view rest;
        if (line.front() == '\'') {
            // 'Key A' 5 gives the key Key A and the value 5. A line whose quote is not closed is
            // skipped.
            const std::size_t close = line.find('\'', 1);
            if (close == std::string_view::npos)
                continue;
            key = std::string(line.substr(1, close - 1));
            rest = line.substr(close + 1);
        } else {
            // A line of one word has no blank: the word becomes the key and the value stays empty.
            const std::size_t blank = line.find_first_of(" \t");
            key = std::string(line.substr(0, blank));
            rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank);
        }
        // Continuation lines: a value ending in a backslash goes on.
        std::string value(trim(rest));
        std::string_view continued;
        // lines.next() stands last in the condition, so a further line is taken only after a
        // backslash. That line is joined as it is, even if it starts with #. A backslash on the
        // last line of the text stays in the value.
        while (!value.empty() && value.back() == '\\' && lines.next(continued, number)) {
            value.pop_back();
            value += '\n';
            value += trim(continued);
        }
        // Done after joining, so quotes may open on one line and close on a later one. The size
        // test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        entries_.emplace_back(std::move(key), std::move(value));
    }
}

// Searches to the end even after a match, since that is how a second one is noticed. The pointer
// leads into entries_ and is valid only as long as the descriptor; it is null when the key is
// absent.
const std::string* Descriptor::find(std::string_view key) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : entries_) {
        if (k != key)
            continue;
        if (found)
            fail(source_, key, "given twice in the descriptor, so which holds is unclear; give it once");
        found = &v;
    }
    return found;
}

std::size_t size_of(NumberFormat format) {
    switch (format) {
    case NumberFormat::int8: return 1;
    case NumberFormat::int16: return 2;
    case NumberFormat::int32: return 4;
    case NumberFormat::float32: return 4;
    case NumberFormat::float64: return 8;
    }
    return 8;
}

namespace {

// The n bytes at p as an unsigned integer of the given byte order.
std::uint64_t load_bits(const unsigned char* p, std::size_t n, bool big_endian) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Takes the most significant byte first, whatever the order of the machine. The bytes 01
        // 02 give 258 as big-endian and 513 as little-endian.
        const std::size_t byte = big_endian ? k : n - 1 - k;
        bits = (bits << 8) | p[byte];
    }
    return bits;
}

double decode_one(const unsigned char* p, NumberFormat format, bool big_endian) {
    const std::uint64_t bits = load_bits(p, size_of(format), big_endian);
    switch (format) {
    // Narrowing to the signed type of the same width restores the sign: 0xFF becomes -1, where a
    // direct conversion of bits would give 255.
    case NumberFormat::int8: return static_cast<double>(static_cast<std::int8_t>(bits));
    case NumberFormat::int16: return static_cast<double>(static_cast<std::int16_t>(bits));
    case NumberFormat::int32: return static_cast<double>(static_cast<std::int32_t>(bits));
    case NumberFormat::float32:
        return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    case NumberFormat::float64: return std::bit_cast<double>(bits);
    }
    return 0.0;
}

}  // namespace

std::vector<double> decode_values(std::string_view bytes, std::uint64_t count, NumberFormat format,
                                  bool big_endian, const std::string& source, std::string_view what,
                                  std::string_view order_key) {
    const std::size_t width = size_of(format);
    const std::optional<std::uint64_t> needed = times(count, width);
    // The size must match exactly, neither short nor long. Testing it before the allocation also
    // ties count to bytes that are really there, so a huge count fails here and not in the vector.
    if (!needed || *needed != bytes.size())
        fail(source, "",
             std::string(what) + " hold " + std::to_string(bytes.size()) + " bytes, but " + std::to_string(count) +
                 " values of " + std::to_string(width) + " bytes need " +
                 (needed ? std::to_string(*needed) : std::string("more than 2^64")));
    std::vector<double> values(static_cast<std::size_t>(count));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = decode_one(p + k * width, format, big_endian);
        // Can only fail for the float formats, as integers are always finite. The message counts
        // values from 1.
        if (!std::isfinite(values[k]))
            fail(source, "", std::string(what) + ": value " + std::to_string(k + 1) + " is not finite, read as " +
                                 (big_endian ? "big" : "little") + "-endian" +
                                 (order_key.empty() ? std::string() : " (" + std::string(order_key) + ")") +
                                 "; a wrong byte order gives such values");
    }
    return values;
}

std::vector<double> linear_axis(double start, double width, std::uint64_t count, const std::string& source,
                                std::string_view key) {
    std::vector<double> values(static_cast<std::size_t>(count));
    const double n_less_1 = static_cast<double>(count) - 1.0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        // width is the span of the whole axis, not the step: start 3000, width 100 and count 5
        // give 3000, 3025, 3050, 3075, 3100. A single point is taken apart because n_less_1 would
        // be 0 there; a count of 0 gives an empty axis.
        values[k] = count == 1 ? start : start + width * static_cast<double>(k) / n_less_1;
        if (!std::isfinite(values[k]))
            fail(source, key, "the axis values overflow (start " + show(start) + ", width " + show(width) + ")");
    }
    return values;
}

}  // namespace io::detail
