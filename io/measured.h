// Readers of measured EPR spectra: BES3T (.DSC + .DTA), ESP and WinEPR
// (.par + .spc) and two-column text, and the choice of one field-swept
// spectrum out of a one- or two-axis data set.
//
// Every parser works on bytes already in memory and never opens a file, so
// that tests and fuzzers can feed it anything; read_dataset and read_spectrum
// are the thin wrappers that find and read the files. Any fault in the input
// (truncated or inconsistent data, an unknown number format, absurd sizes,
// non-finite numbers, a missing companion file) ends in one io::ReadError whose
// message is a single line: the file, the key where there is one, and what is
// wrong, e.g.
//   "scan.DSC: IRFMT: unknown number format 'Q' (expected C, S, I, F or D)".
// No other exception leaves these functions, except std::bad_alloc when memory
// runs out for sizes the input bytes do back. Sizes are capped: a descriptor
// or .par at 4 MiB, a text spectrum at 64 MiB, any file read at 256 MiB.
#pragma once
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace io {

// A failure to read: one line naming the file (and the key, where there is one) and what is wrong.
class ReadError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One axis of a data set, in the unit the file gives it ("G", "mT", "T", "ns",
// "s", "mW", ...; empty when the file names none).
struct Axis {
    std::string name;
    std::string unit;
    std::vector<double> values;
};

// A measured data set as the file holds it: one or two axes.
struct Dataset {
    Axis x;                     // first axis, length nx >= 1
    Axis y;                     // second axis, length ny; empty values for 1-D data
    std::vector<double> real;   // nx * max(ny, 1) values, x fastest: real[ix + nx * iy]
    std::vector<double> imag;   // same size for complex data, else empty
    double frequency_mhz = std::numeric_limits<double>::quiet_NaN();  // microwave frequency, NaN if the file has none
    std::string format;         // "BES3T", "ESP", "WinEPR", "text", "transient text"
    std::string source;         // the path given
    // Further parameters of the descriptor, as written (quotes removed), in
    // file order: for output headers only, never needed to read the data.
    std::vector<std::pair<std::string, std::string>> parameters;
};

// Reads a data set, choosing the format by extension: .DSC/.DTA (any case) as
// BES3T, .par/.spc as ESP or WinEPR, anything else as text (a file whose first
// line is a BES3T section header "#DESC" is read as a descriptor, one whose
// first line starts with '%' as a transient field x time text file). field_unit
// (G, mT or T, or empty) applies to text files, where it overrides the header;
// select_spectrum applies it to the field axis of any format.
Dataset read_dataset(const std::string& path, const std::string& field_unit = "");

// Every file read_dataset may read for path, so that no output is written
// over one of them: path itself; for .DSC/.DTA and .par/.spc the names of its
// companions with the extension in upper and in lower case, whether or not
// they exist; and any other companion that exists.
std::vector<std::string> dataset_files(const std::string& path);

// Parsers over bytes, for tests and fuzzing (no file access). source names
// the data in messages.
//   parse_bes3t: the descriptor text, the .DTA bytes, and the .XGF/.YGF bytes
//                (empty when there is no such file; needed only for XTYP/YTYP IGD).
//   parse_esp:   the .par text and the .spc bytes.
//   parse_text_spectrum: the whole file; field_unit as for read_dataset.
Dataset parse_bes3t(std::string_view dsc_text, std::string_view dta_bytes, std::string_view xgf_bytes,
                    std::string_view ygf_bytes, const std::string& source);
Dataset parse_esp(std::string_view par_text, std::string_view spc_bytes, const std::string& source);
Dataset parse_text_spectrum(std::string_view text, const std::string& field_unit, const std::string& source);
//   parse_transient_text: a field x time text file with a '%' header (Start
//                field, End field, Field step width, Number of points, Trigger
//                position, Slice length, MW frequency) and one value a line,
//                time fastest; x is time (zero at the trigger), y the field.
Dataset parse_transient_text(std::string_view text, const std::string& source);
//   parse_text_dataset: parse_transient_text for a text that opens with '%'
//                (after an optional byte-order mark), else parse_text_spectrum.
Dataset parse_text_dataset(std::string_view text, const std::string& field_unit, const std::string& source);

// Which spectrum of a data set to take. Values carry a unit convertible to the
// second axis's unit (ns, us, ms, s; G, mT, T; uW, mW, W) or none, meaning
// the axis's own unit.
struct SpectrumSelection {
    std::string at;        // "800ns": the slice nearest this value of the second axis
    std::string average;   // "500ns:1500ns": the mean over the slices in that range (ends included)
    std::string part;      // "real" (default when empty) or "imag"
    std::string field_unit = {};  // "G", "mT" or "T": the field axis's unit, overriding the file's (empty: the file's)
};

// One spectrum: field in gauss against intensity.
struct Spectrum {
    std::vector<double> field;      // gauss, as many as intensity, ascending
    std::vector<double> intensity;
    double frequency_mhz = std::numeric_limits<double>::quiet_NaN();  // NaN if unknown
    std::string description;        // source, format and selection, for output headers
    std::string note;               // how the field axis was taken, where the file left it open; else empty
};

// Takes one spectrum out of a data set. The field axis is the one (x first,
// then y) whose unit is G, mT or T; sel.field_unit gives that axis (or x, where
// neither names a field unit) its unit. An x axis that names no unit at all is
// a field in gauss, as spectrometers write a field sweep, and note says so.
// The field comes out in gauss, ascending (data in descending field order are
// reversed). For 2-D data exactly one of at or
// average is needed, unless the other axis has a single value; for 1-D data
// neither may be given.
Spectrum select_spectrum(const Dataset& data, const SpectrumSelection& sel);

// read_dataset (with sel.field_unit), then select_spectrum.
Spectrum read_spectrum(const std::string& path, const SpectrumSelection& sel);

}  // namespace io
