// api.h: the page's JSON API as plain functions from a request body to a
// reply, so that the HTTP server (server.cpp), the tests and the benchmark
// share them. Every option travels by its command-line name: a JSON number
// becomes its shortest round-trip text, an array its elements joined by
// commas, a string stays as typed; then the io readers and the engine's
// checks see exactly what the command line would hand them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "jobs.h"
#include "maps.h"
#include "model.h"

namespace web {

// What one request may ask of the server. The command line allows more (up
// to a million orientations); the page's server keeps each request to a
// fraction of a second or so, whoever sends it.
struct Limits {
    std::size_t json_bytes = std::size_t{1} << 20;     // body of /api/powder, /api/fields, /api/fit
    std::size_t upload_bytes = std::size_t{32} << 20;  // body of /api/load (base64 or multipart)
    long orientations = 20000;                         // --orientations of one spectrum, auto's largest grid too
    long points = 20001;                               // --points of one spectrum
    double work = 3.0 * 20000 * 20001;                 // resonances x points of one spectrum (engine::powder_work)
    long measured_points = 1000000;                    // points of a measured spectrum, uploaded or sent to /api/fit
    long map_display = 300;                            // fields, and times, of a map's picture at most
    int threads = 0;                                   // compute threads of one request; 0: all cores
    double request_seconds = 30.0;                     // one request's work; a fit's job is not bound by it
    double read_seconds = 20.0;                        // one request's headers and body to arrive
    int connections_per_client = 8;                    // connections held at once from one address
    int connections = 64;                              // connections held at once in all
};

// An HTTP status, a body and its content type.
struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
};

// {"error": message} with the status.
Reply error_reply(int status, const std::string& message);

// GET /api/options: the option tables, {"powder": [{name, default, type, help}],
// "fields": [...], "limits": {...}}.
Reply options_reply(const Limits& limits);

// POST /api/powder: {"field": [...], "spectrum": [...], "inputs": {...},
// "markers": [...], ...}; with csv, the command line's CSV file, header and all.
// progress may stop it (engine::Cancelled comes through).
Reply powder_reply(const engine::Exports& lib, const Limits& limits, std::string_view body, bool csv = false,
                   const engine::Progress& progress = {});

// POST /api/triplet-pair: the powder spectrum of two coupled triplets, with
// the options of `tripletsim triplet-pair`: {"field", "spectrum", "inputs",
// "orientations", "followed", ...}. Its grid is at most a quarter of
// limits.orientations per octant, since each orientation searches 36 level
// pairs over nine levels.
Reply triplet_pair_reply(const engine::Exports& lib, const Limits& limits, std::string_view body,
                         const engine::Progress& progress = {});

// POST /api/fields: the resonances at one direction, as the fields command lists them.
Reply fields_reply(const engine::Exports& lib, std::string_view body);

// POST /api/load: a measured file, as base64 in JSON or as multipart parts
// "file" and "companion" (already split by the server), of at most
// limits.measured_points points. One spectrum answers {"field" (G),
// "intensity", "frequency_MHz", "description"}. A field x time data set is
// corrected by its pre-trigger mean (pretrigger as `tripletsim map
// --pretrigger` takes it; auto when it has times before zero), held in
// `maps` for the client, and answers {"map": id, "name", "fields", "times",
// "field_range" (G), "time_range", "time_step" (ns), "frequency_MHz",
// "pretrigger", "display": {"field", "time", "levels", "largest",
// "full_scale"}}: its picture of at most limits.map_display fields and
// times, each cell a block's mean as a level from -full_scale to full_scale
// of the largest magnitude.
struct Upload {
    std::string name;                     // the file's name as the browser gave it; a format hint only
    std::string bytes;                    // its contents
    std::string companion_name;           // a second file that belongs to it (a descriptor's data), or ""
    std::string companion_bytes;
    std::string pretrigger = {};          // of a map: auto, none or FROM:TO; "": auto where there are times before zero
};
Reply load_reply(Upload upload, const Limits& limits, Maps& maps, const std::string& client);
// Decodes {"name", "data", "companion": {"name", "data"}} with base64 data.
Upload read_upload_json(std::string_view body);

// POST /api/slice {"map": id, "time", "window"}: the spectrum of a held map
// at that time, the mean over the window centred on it or, for a window of 0
// (the default), the nearest slice; times in ns or texts with a unit. It
// answers {"map", "time_ns", "window_ns", "from_ns", "to_ns", "slices",
// "field" (G), "intensity", "frequency_MHz", "description"} at the map's
// full resolution, or 404 once the map is no longer held.
Reply slice_reply(const Maps& maps, const std::string& client, std::string_view body);

// POST /api/fit starts a fit as a job of `client` (one at a time each);
// GET /api/fit/<id> reports it; DELETE /api/fit/<id> stops it.
Reply fit_start_reply(const engine::Exports& lib, const Limits& limits, Jobs& jobs, const std::string& client,
                      std::string_view body);
// The reply to a job's start: 202 {"job": id}, or 409/503 {"error"}.
Reply start_job(Jobs& jobs, const std::string& client, Jobs::Work work);
// A job of another client is unknown to this one (404).
Reply fit_status_reply(const Jobs& jobs, const std::string& client, const std::string& id);
Reply fit_cancel_reply(Jobs& jobs, const std::string& client, const std::string& id);

// Standard base64 (RFC 4648, with padding; blanks and line breaks between
// groups are skipped). Throws engine::InputError naming `what` otherwise.
std::string decode_base64(std::string_view text, const std::string& what);

}  // namespace web
