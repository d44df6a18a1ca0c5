// Pieces the readers share: the one error path, locale-free number parsing,
// "KEY value" descriptors, and decoding of binary numbers. Not interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/measured.h"

namespace io::detail {

// Throws ReadError "<source>: <key>: <what>", or "<source>: <what>" without a key.
// Control characters become '?', so that the message is one line whatever
// the file held.
[[noreturn]] void fail(const std::string& source, std::string_view key, const std::string& what);

// The text of an input value for a message: quoted, at most 40 characters,
// control and non-ASCII bytes shown as '?', so one message stays one line.
std::string in_quotes(std::string_view text);

// text with each control character (below 0x20, and 0x7f) replaced by '?':
// for names and units from a file, which end up in messages and headers.
std::string label(std::string_view text);

// A number for a message, in %.10g.
std::string show(double value);

std::string_view trim(std::string_view s);
std::string lower(std::string_view s);

// "G", "mT" or "T" for a spelling of one of them (gauss, mt, tesla, ...), else "".
std::string field_unit_name(std::string_view text);

// The lines of a text one at a time, split at CR, LF or CRLF; the ends are
// not included. Nothing is stored per line, so a text of empty lines costs
// no memory.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line into line, and its number (from 1) into number; false at the end.
    bool next(std::string_view& line, std::size_t& number);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// The largest descriptor (.DSC, .par) and text spectrum read. Real ones are
// kilobytes; the caps bound what their entries and rows may cost in memory.
constexpr std::size_t kMaxDescriptorBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

// Refuses a text longer than limit: "<source>: the <what> is N bytes; more than M MiB is not read".
void check_text_size(std::string_view text, std::size_t limit, const std::string& source, std::string_view what);

// Gauss per unit of a field axis (G, mT, T), nanoseconds per unit of a time
// axis (ns, us or µs in UTF-8 or Latin-1, ms, s); nothing for another unit.
std::optional<double> gauss_per(const std::string& unit);
std::optional<double> ns_per(const std::string& unit);

// A finite decimal number filling all of s (surrounding blanks allowed); no
// locale, so "1,5" is not a number anywhere.
std::optional<double> to_number(std::string_view s);
// A whole number 0 <= n <= 2^53 filling all of s; "1e3" and "2.0" count too.
std::optional<std::uint64_t> to_count(std::string_view s);

// a * b, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b);

// "KEY value" lines of a descriptor, in file order. Blank lines and lines
// starting with '#' or '*' are skipped; a key may be in single quotes; a value
// loses surrounding blanks and one pair of single quotes; a value ending in a
// backslash continues on the next line.
class Descriptor {
public:
    // source names the file in messages.
    Descriptor(std::string_view text, std::string source);
    // The value given for key (exact, case-sensitive), if any; a key given
    // twice is refused (ReadError), since which one holds is unclear. Keys
    // never looked up may repeat, as in a spectrometer's device blocks.
    const std::string* find(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::string source_;
};

// A number format of binary data: bytes per value and how to read one.
enum class NumberFormat { int8, int16, int32, float32, float64 };
std::size_t size_of(NumberFormat format);

// Reads count values of format from bytes, which must hold exactly that many.
// Non-finite floating-point values are refused (what names the data in the
// message, e.g. ".DTA data"; order_key the key that chose the byte order, if
// any, which such values most often come from getting wrong).
std::vector<double> decode_values(std::string_view bytes, std::uint64_t count, NumberFormat format,
                                  bool big_endian, const std::string& source, std::string_view what,
                                  std::string_view order_key = "");

// Equally spaced values: start + width * k / (count - 1), k = 0 .. count - 1
// (start alone when count is 1). Refuses an axis whose values are not finite.
std::vector<double> linear_axis(double start, double width, std::uint64_t count, const std::string& source,
                                std::string_view key);

}  // namespace io::detail
