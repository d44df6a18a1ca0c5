// Fuzz target for parse_bes3t and select_spectrum: any descriptor text with
// any data and axis bytes.
//
// Input: descriptor text, .DTA bytes, .XGF bytes, .YGF bytes, separated by "@@@@".
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> part = fuzz::split_parts(data, size, 4);
    fuzz::run_reader("parse_bes3t", [&] { return io::parse_bes3t(part[0], part[1], part[2], part[3], "fuzz.DSC"); });
    return 0;
}
