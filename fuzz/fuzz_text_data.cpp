// Fuzz target for parse_text_spectrum and select_spectrum: any text, with and
// without a field unit argument.
//
// Input: the first byte chooses the field unit argument ("", G, mT, T, or a
// wrong one); the rest is the file.
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const units[] = {"", "G", "mT", "T", "ns"};
    const std::string unit = units[data[0] % 5];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::run_reader("parse_text_spectrum", [&] { return io::parse_text_spectrum(text, unit, "fuzz.txt"); });
    return 0;
}
