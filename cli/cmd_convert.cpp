// The convert command: any readable spectrum as the tool's CSV.
#include <cmath>
#include <memory>

#include "commands.h"
#include "outputs.h"
#include "measured.h"
#include "table.h"
#include "text.h"

namespace cli {
namespace {

// Registers a command that turns one measured spectrum into a two-column CSV. CLI11 fills a shared
// ConvertOptions while it parses the command line, and the returned handler later passes that
// object to run_convert. There the input and output are declared to io::Outputs before the
// spectrum is read, the header and table are built in memory, and the write is followed by a
// commit. The chosen field unit governs the column name, the header and the values, so all three
// take it from one parsed FieldUnit.
struct ConvertOptions {
    std::string input;
    std::string output{"-"};
    io::SpectrumSelection selection;
    std::string unit{"G"};
    bool real = false, imag = false;
};

void run_convert(ConvertOptions& o) {
    if (o.real && o.imag)
        throw engine::InputError("--real and --imag: choose one part");
    // Only --imag changes the selection: --real leaves the part empty, the same as giving neither
    // flag.
    o.selection.part = o.imag ? "imag" : "";
    const io::FieldUnit unit = io::parse_field_unit(o.unit, "--unit");
    io::Outputs outputs;
    outputs.input(o.input);
    outputs.file(o.output, "--output");
    const io::Spectrum s = io::read_spectrum(o.input, o.selection);
    warn(s.note);

    io::Header header{"convert", {}, unit};
    header.add("source", s.description, "source");
    // A missing frequency arrives as a non-finite value. The words then go under the same key, so
    // a reader of frequency_MHz may meet text instead of a number.
    if (std::isfinite(s.frequency_mhz))
        header.add_number("frequency", s.frequency_mhz, "MHz", "frequency_MHz");
    else
        header.add("frequency", "unknown (the file gives none)", "frequency_MHz");
    header.add_number("points", static_cast<double>(s.field.size()), "", "points");
    io::Table table{{io::with_unit("field", unit), "intensity"}, {}};
    table.rows.reserve(s.field.size());
    // One index serves both arrays, so intensity must be at least as long as field.
    for (std::size_t i = 0; i < s.field.size(); ++i)
        table.rows.push_back({io::cell(io::in_unit(s.field[i], unit)), io::cell(s.intensity[i])});
    outputs.write(o.output, [&](std::ostream& out) { io::write_table(out, table, io::Format::csv, header); });
    outputs.commit();
}

}  // namespace

Handler define_convert(CLI::App& c) {
    // Shared, because CLI11 keeps references to the members and writes them after this function
    // has returned.
    auto o = std::make_shared<ConvertOptions>();
    c.description("Convert: one field-swept spectrum of a measured file (BES3T .DSC/.DTA, ESP or\n"
                  "WinEPR .par/.spc, text) as the tool's CSV, field_G,intensity (or field_mT), in ascending field,\n"
                  "with the microwave frequency and the source in the header.");
    c.add_option("FILE", o->input, "measured spectrum")->required();
    c.add_option("-o,--output", o->output, "CSV file (default: standard output)")->type_name("FILE");
    c.add_option("--at", o->selection.at, "2-D data: the slice nearest this value of the second axis, e.g. 800ns");
    c.add_option("--average", o->selection.average, "2-D data: the mean of the slices in FROM:TO of the second axis");
    c.add_flag("--real", o->real, "complex data: the real part (the default)");
    c.add_flag("--imag", o->imag, "complex data: the imaginary part");
    c.add_option("--field-unit", o->selection.field_unit, "unit of the field axis, G, mT or T, overriding the file's");
    c.add_option("--unit", o->unit, "unit of the field column written: G or mT")->capture_default_str();
    return [o](const Libraries&) { run_convert(*o); };
}

}  // namespace cli
