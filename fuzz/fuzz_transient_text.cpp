// Fuzz target for parse_transient_text and select_spectrum: any text as a
// '%'-header field x time file.
//
// Input: the whole file.
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::run_reader("parse_transient_text", [&] { return io::parse_transient_text(text, "fuzz.txt"); });
    return 0;
}
