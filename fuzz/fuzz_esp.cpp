// Fuzz target for parse_esp and select_spectrum: any .par text with any data bytes.
//
// Input: .par text, then "@@@@", then the .spc bytes.
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> part = fuzz::split_parts(data, size, 2);
    fuzz::run_reader("parse_esp", [&] { return io::parse_esp(part[0], part[1], "fuzz.par"); });
    return 0;
}
