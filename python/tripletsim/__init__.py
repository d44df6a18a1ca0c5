"""EPR of spin triplets from Python: the calculations of the tripletsim tool.

Each function takes the tool's options as keywords, named and in the units of
the command line (``tripletsim powder --help``): fields in gauss (with
``unit="mT"`` in millitesla, bare inputs and results alike), zero-field
parameters in cm^-1, the microwave frequency in MHz, angles in degrees,
distances in angstrom. A value may also be text with a unit, as on the
command line: ``freq="9.5GHz"``, ``bmax="500mT"``, ``D="3007MHz"``. Options
spelt with a dash on the command line take an underscore (``min_intensity``
for ``--min-intensity``), and ``from`` is ``from_``. Sequences stand for
comma-separated values (``g=(2.003, 2.002, 2.001)``, ``dir=[1, 1, 0]``).

Inputs are checked as the tool checks them: a bad value raises ValueError with
the tool's message, an unknown keyword TypeError. The libraries are loaded at
run time from next to the package, from the build tree, or from the folder
given as ``libdir=`` or by set_libdir(); one that cannot be loaded raises
LoadError (an OSError) naming the file. Long calls release the GIL and stop
on Ctrl-C with KeyboardInterrupt.

    >>> import tripletsim
    >>> s = tripletsim.powder(freq=9500, bmax=5000, width=15)
    >>> s.field, s.spectrum          # gauss; absorption per gauss
"""

import numbers
import os

import numpy as np

from . import _core
from ._core import FitError, LoadError

__all__ = ["fields", "rotation", "powder", "pair", "triplet_pair", "resample", "load", "fit", "map", "Map", "MapLooks", "OverTimeFit",
           "set_libdir", "options", "FitError", "LoadError", "Table", "Powder", "__version__"]
__version__ = _core.version

_libdir = ""


def set_libdir(path):
    """Load the libraries from this folder from now on; None or "" goes back
    to looking next to the package and in the build tree."""
    global _libdir
    _libdir = "" if path is None else os.fspath(path)


def options(calculation):
    """The options of a calculation ("fields", "rotation", "powder", "pair")
    as (keyword, default, help) tuples; the help gives the unit."""
    return [(_keyword(name), default, help) for name, default, _, help in _core.options(calculation)]


# --- keywords to the tool's option text -------------------------------------

def _keyword(name):
    """The Python spelling of an option name: "min-intensity" -> "min_intensity"."""
    word = name.replace("-", "_")
    return word + "_" if word in ("from", "lambda", "class", "in", "is") else word


def _option_names(calculation):
    return {_keyword(name): name for name, *_ in _core.options(calculation)}


def _text(keyword, value):
    """A keyword's value as the text the tool would be given."""
    if isinstance(value, str):
        return value
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{keyword}: give a number or text, not {value!r}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))  # shortest text that reads back as the same double
    if isinstance(value, (list, tuple, np.ndarray)):
        return ",".join(_text(keyword, v) for v in np.asarray(value, dtype=object).ravel())
    raise TypeError(f"{keyword}: give a number, text or a sequence of numbers, not {type(value).__name__}")


def _values(calculation, keywords):
    """Keywords as the tool's option table: names in the command line's
    spelling; an unknown name goes through as given and is refused by name."""
    names = _option_names(calculation)
    return {names.get(k, k): _text(k, v) for k, v in keywords.items()}


def _component_text(component):
    """One component as the text the tool's --add takes."""
    if isinstance(component, str):
        return component
    if not isinstance(component, dict) or "kind" not in component:
        raise TypeError(f"components: give texts such as 'radical:g=2.003' or dicts with a 'kind', not {component!r}")
    keys = ",".join(f"{k.replace('_', '-')}={_text(k, v)}" for k, v in component.items() if k != "kind")
    return f"{component['kind']}:{keys}"


def _with_components(options):
    """The components keyword as the tool's --add text."""
    components = options.pop("components", None)
    if components is None:
        return options
    if isinstance(components, (str, dict)):
        components = [components]
    options["add"] = ";".join(_component_text(c) for c in components)
    return options


def _libdir_of(libdir):
    return _libdir if libdir is None else os.fspath(libdir)


def _call(calculation, libdir, keywords):
    return getattr(_core, calculation)(_values(calculation, keywords), _libdir_of(libdir))


# --- results ----------------------------------------------------------------

class Table:
    """Rows of a result as NumPy arrays, one attribute per column; len() is
    the number of rows, and ``table[i]`` is row i as a dict. ``inputs`` holds
    the text of every option used (given or default), by option name."""

    def __init__(self, title, columns, data):
        self._title = title
        self.columns = list(columns)
        for c in self.columns:
            column = data[c]  # a list is text (level pairs), kept as text when empty
            setattr(self, c, np.array(column, dtype=str) if isinstance(column, list) else np.asarray(column))
        self.inputs = data.get("inputs", {})

    def __len__(self):
        return len(getattr(self, self.columns[0]))

    def __getitem__(self, i):
        return {c: getattr(self, c)[i] for c in self.columns}

    def __repr__(self, shown=12):
        n = len(self)
        rows = [[_cell(getattr(self, c)[i]) for c in self.columns] for i in range(min(n, shown))]
        widths = [max([len(c)] + [len(r[j]) for r in rows]) for j, c in enumerate(self.columns)]
        lines = [f"{self._title}: {n} row{'s' if n != 1 else ''}",
                 "  ".join(c.rjust(w) for c, w in zip(self.columns, widths))]
        lines += ["  ".join(x.rjust(w) for x, w in zip(r, widths)) for r in rows]
        if n > shown:
            lines.append(f"... {n - shown} more")
        return "\n".join(lines)


def _cell(x):
    if isinstance(x, (float, np.floating)):
        return format(float(x), ".6g")
    return str(x)


class Powder:
    """A powder spectrum: ``field`` (gauss, equally spaced over the window)
    and ``spectrum`` (absorption per gauss, or its first derivative per gauss^2
    with harmonic=1), the grid's ``orientations`` (vertices) and
    ``triangles``, the ``resonances`` found at the vertices, and ``inputs``,
    the text of every option used, by option name."""

    def __init__(self, data):
        self.field = data["field"]
        self.spectrum = data["spectrum"]
        self.components = dict(data.get("components", {}))
        self.orientations = data["orientations"]
        self.triangles = data["triangles"]
        self.resonances = data["resonances"]
        self.inputs = data["inputs"]

    def __len__(self):
        return len(self.field)

    def __repr__(self):
        i = self.inputs
        kind = "first derivative" if i.get("harmonic") == "1" else "absorption"
        peak = int(np.argmax(np.abs(self.spectrum))) if len(self.spectrum) else 0
        unit = i.get("unit", "G")
        return (f"powder spectrum ({kind}): {len(self.field)} points, {self.field[0]:g} to {self.field[-1]:g} {unit}, "
                f"largest |value| {self.spectrum[peak]:.6g} at {self.field[peak]:g} {unit}\n"
                f"  g={i.get('g')} D={i.get('D')} E={i.get('E')} freq={i.get('freq')}: "
                f"{self.orientations} orientations, {self.triangles} triangles, {self.resonances} resonances")


# --- the calculations -------------------------------------------------------

# The columns of one resonance, as the tool's fields and rotation print them.
SIGNAL_COLUMNS = ["pair", "field", "perpendicular", "parallel", "field_factor", "population_difference", "signal"]


def fields(*, libdir=None, **options):
    """Resonance fields and intensities of the level pairs 1-2, 2-3 and 1-3
    at one field direction (levels by energy, 1 the lowest).

    Keywords (``options("fields")`` lists them with defaults):
    g (one value or gx, gy, gz), D and E (cm^-1), freq (MHz), bmin and bmax
    (gauss), resolution (gauss), dir ("x", "y", "z" or direction cosines) or
    theta and phi (degrees), pairs ("1-2,2-3").

    Also the signal's: field_factor ("on"/"off"), populations, temperature,
    tdm, light, light_scatter, constants, and mode (of the signal column).

    Returns a Table with columns pair ("1-2"), field (gauss, exact to double
    precision), perpendicular and parallel (intensities for the microwave
    field perpendicular and parallel to the static field), field_factor,
    population_difference and signal (intensity x field factor x population
    difference x photoselection weight), plus level1, level2 and the unit
    ``direction``.
    """
    data = _call("fields", libdir, options)
    table = Table("resonance fields", SIGNAL_COLUMNS, data)
    table.level1, table.level2 = data["level1"], data["level2"]
    table.direction = np.asarray(data["direction"])
    return table


def rotation(*, libdir=None, **options):
    """Rotation pattern of a single crystal: the resonances of the pairs 1-2,
    2-3 and 1-3 as the field turns in a plane of the zero-field frame.

    Keywords (``options("rotation")``): the triplet's and the window's as for
    fields(), plane ("xy", "yz", "zx") or from_ and to (directions), start and
    stop (degrees), steps, mode, threads.

    Returns a Table with columns angle (degrees), pair, field (gauss),
    perpendicular, parallel, field_factor, population_difference and signal;
    ``u`` and ``v`` are the directions at 0 and 90 degrees.
    """
    data = _call("rotation", libdir, options)
    table = Table("rotation pattern", ["angle"] + SIGNAL_COLUMNS, data)
    table.level1, table.level2 = data["level1"], data["level2"]
    table.u, table.v = np.asarray(data["u"]), np.asarray(data["v"])
    return table


def powder(*, libdir=None, **options):
    """Powder spectrum of a triplet: resonances over a grid of field
    directions, weighted by intensity and solid angle, broadened by a line of
    unit area.

    Keywords (``options("powder")`` lists every one): g, D and E (cm^-1), freq
    (MHz), bmin and bmax (gauss), resolution (gauss), orientations (grid
    vertices), mode ("perpendicular", "parallel"), shape ("gaussian",
    "lorentzian"), width (full width at half maximum, gauss), harmonic (0
    absorption, 1 first derivative), points (of the field axis), threads (0:
    all cores; the result is the same for any number).

    components: further species, a list of texts as the tool's --add takes
    them ("radical:g=2.0030,width=8G") or dicts ({"kind": "radical", "g":
    2.003, "width": "8G", "weight": 0.3}); each omitted key is taken from the
    main triplet (a radical takes only its line).

    Returns a Powder with ``field`` and ``spectrum`` (the sum) arrays; with
    components, ``components`` holds each species' share by name ("triplet"
    for the main one, then "radical", "triplet2", ...).
    """
    return Powder(_call("powder", libdir, _with_components(options)))


def pair(*, libdir=None, **options):
    """Resonances of a triplet (spin A) coupled by the dipolar interaction to a
    second spin-1 (spin B), from a field sweep over the nine levels.

    Keywords (``options("pair")``): spin A's g, D and E (cm^-1); gb, spin B's g
    (one value, three principal values or nine tensor elements row by row);
    r (vector from A to B, angstrom) or distance (angstrom) with r_theta and
    r_phi (degrees); freq (MHz), bmin and bmax (gauss); dir or theta and phi;
    step and tolerance (gauss); min_intensity (fraction of the strongest).

    Returns a Table with columns level1, level2 (energy ranks 1 to 9), field
    (gauss), perpendicular and parallel; also energy1 and energy2 (cm^-1) at
    each resonance, and the nine levels at every sweep point as
    ``level_field`` (gauss) and ``level_energy`` (rows of nine, cm^-1).
    """
    data = _call("pair", libdir, options)
    table = Table("nine-level resonances", ["level1", "level2", "field", "perpendicular", "parallel"], data)
    for name in ("energy1", "energy2", "level_field", "level_energy", "diagonalisations"):
        setattr(table, name, data[name])
    return table


def triplet_pair(*, libdir=None, **options):
    """Two coupled triplets, the pairs of singlet fission: triplet A (g, D, E)
    and triplet B (gb, Db, Eb, default A's; frame_b "alpha,beta,gamma", Euler
    angles in degrees, z-y-z, passive), exchange +J S_A.S_B (J in cm^-1; J > 0
    puts the quintet highest; the literature's -2J' S_A.S_B is J = -2J'), the
    point dipole over r ("x,y,z", angstrom; omitted: none) and both Zeeman
    terms. pair_populations: "singlet", "quintet:P2,P1,P0,P-1,P-2" (quintet
    sublevels along B0: a projection convention unless J >> D and the Zeeman
    term >> D_Q), "levels:P1,...,P9" or "none". The powder command's window,
    line, grid, mode, constants and threads keywords apply.

    With dir, or theta and phi: a Table of that direction's resonances, with
    columns pair ("5-6": energy ranks), level1, level2, field, perpendicular,
    parallel, field_factor, population_difference, signal, and lower_set and
    upper_set (the sizes of the degenerate sets each level belongs to).
    Otherwise a Powder, with also ``followed`` and ``unfollowed`` (resonances
    interpolated over a triangle, or given to its corners) and ``octant``
    (whether one octant of directions sufficed).
    """
    data = _call("triplet_pair", libdir, options)
    if data["kind"] == "direction":
        return Table("coupled-pair resonances",
                     ["pair", "level1", "level2", "field", "perpendicular", "parallel", "field_factor",
                      "population_difference", "signal", "lower_set", "upper_set"], data)
    result = Powder(data)
    for name in ("followed", "unfollowed", "octant"):
        setattr(result, name, data[name])
    return result


def resample(values, m, *, libdir=None):
    """The N values resampled onto m equally spaced points spanning the same
    range, by linear interpolation between neighbours (dlltesmaro); 1 <= N, m
    <= 2^24. The last output is a copy of the last input; a NaN or infinity
    spreads to the outputs next to it, as the library's contract says."""
    # Numbers first: anything else would meet the binding's own signature.
    try:
        array = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"resample: the values must be numbers, not {values!r}") from None
    return _core.resample(array, _text("m", m), _libdir_of(libdir))


def _document(function, calculation):
    """Appends the calculation's keywords, defaults and units to the docstring,
    from the option table itself, so that a new option is documented at once."""
    rows = []
    for keyword, default, help in options(calculation):
        rows.append(f"    {keyword}" + (f" = {default!r}" if default else "") + f"\n        {help}")
    function.__doc__ += "\n    All keywords, with their defaults:\n\n" + "\n".join(rows) + "\n"
    function.__doc__ += "    libdir\n        folder to load the libraries from (default: see set_libdir)\n"


for _function in (fields, rotation, powder, pair, triplet_pair):
    _document(_function, _function.__name__)
del _function


# --- measured spectra and fits ---------------------------------------------

class Spectrum:
    """A measured spectrum: ``field`` (gauss, ascending) and ``intensity``
    arrays, ``frequency`` (MHz, NaN when the file has none), and the
    ``description`` of its source."""

    def __init__(self, field, intensity, frequency=float("nan"), description=""):
        self.field = np.asarray(field, dtype=float)
        self.intensity = np.asarray(intensity, dtype=float)
        self.frequency = float(frequency)
        self.description = description

    def __repr__(self):
        return (f"Spectrum: {len(self.field)} points, {self.field[0]:g} to {self.field[-1]:g} G, "
                f"{self.frequency:g} MHz ({self.description})" if len(self.field) else "Spectrum: empty")


class Map:
    """A field x time data set of transient EPR: ``field`` (gauss, ascending),
    ``time`` (ns, ascending, zero at the trigger), ``values`` (an array of
    field x time), ``units`` (of each), ``frequency`` (MHz, NaN when the file
    has none) and the ``description`` of its source."""

    units = {"field": "G", "time": "ns", "values": "arb. units"}

    def __init__(self, field, time, values, frequency=float("nan"), description=""):
        self.field = np.asarray(field, dtype=float)
        self.time = np.asarray(time, dtype=float)
        values = np.asarray(values, dtype=float)
        if values.shape != (self.field.size, self.time.size):
            raise ValueError(f"values: shape {values.shape}, but the axes call for "
                             f"({self.field.size}, {self.time.size}) (field x time)")
        self.values = values
        self.frequency = float(frequency)
        self.description = description

    def __repr__(self):
        return (f"Map: {self.field.size} fields, {self.field[0]:g} to {self.field[-1]:g} G, x {self.time.size} "
                f"times, {self.time[0]:g} to {self.time[-1]:g} ns, {self.frequency:g} MHz ({self.description})")


def _map_of(data, description):
    values = np.asarray(data["values"]).reshape(len(data["time"]), len(data["field"])).T
    return Map(data["field"], data["time"], values, data["frequency"], description)


def load(path, *, at=None, average=None, field_unit=None, imag=False):
    """A measured spectrum or field x time data set from a file the tool
    reads: BES3T (.DSC with its .DTA), ESP or WinEPR (.par with its .spc),
    two-column text, or the '%'-header text of transient spectrometers.

    A data set with a field and a time axis comes back whole as a Map
    unless at ("800ns": the slice nearest this value of the second axis) or
    average ("500ns:1500ns": the mean over a range of it) picks one spectrum,
    which comes back as a Spectrum. field_unit ("G", "mT" or "T") for a text
    file without one in its header; imag=True for the imaginary part of
    complex data.
    """
    path = os.fspath(path)
    part = "imag" if imag else "real"
    if at is None and average is None and field_unit is None and _core.two_axes(path):
        data = _core.load_map(path, part)
        return _map_of(data, data["description"])
    keywords = {"at": at, "average": average, "field-unit": field_unit}
    values = {k: str(v) for k, v in keywords.items() if v is not None}
    if imag:
        values["part"] = "imag"
    data = _core.load(path, values)
    return Spectrum(data["field"], data["intensity"], data["frequency"], data["description"])


class MapLooks:
    """What map() found: ``map`` (the corrected Map), ``pretrigger`` (what the
    correction did); ``traces`` (dict: the data's field in G -> array over
    ``map.time``); ``spectra`` (dict: time in ns -> array over ``map.field``)
    and ``window`` (ns); ``singular`` (every singular value), ``spectral``
    (K x fields, unit norm) and ``temporal`` (K x times, times their singular
    values), so that map.values ~ spectral.T @ temporal."""

    def __init__(self, data, source):
        self.map = _map_of(data, source.description)
        self.pretrigger = data["pretrigger"]
        self.traces = {float(f): np.asarray(t) for f, t in zip(data["trace_fields"], data["traces"])}
        self.spectra = {float(t): np.asarray(s) for t, s in zip(data["spectrum_times"], data["spectra"])}
        self.window = data["window"]
        self.singular = np.asarray(data["singular"])
        self.spectral = np.asarray(data["spectral"], dtype=float).reshape(-1, self.map.field.size)
        self.temporal = np.asarray(data["temporal"], dtype=float).reshape(-1, self.map.time.size)

    def __repr__(self):
        return (f"map looks: pre-trigger {self.pretrigger}; {len(self.traces)} traces, {len(self.spectra)} spectra, "
                f"{len(self.spectral)} components")


def _list_text(items, unit):
    if items is None:
        return ""
    if isinstance(items, (str, int, float)):
        items = [items]
    return ",".join(x if isinstance(x, str) else f"{x!r}{unit}" for x in items)


def map(data, *, pretrigger=None, traces=None, spectra=None, window=0, svd=None):
    """The map command's looks at a field x time data set (a Map, or a path
    that load reads as one).

    pretrigger: "auto" (the times before zero), "none", or "FROM:TO" with
    units ("0:1.4us"); default auto when there are times before zero.
    traces: fields (gauss, or strings with units "3400G"); spectra: times
    (ns, or "1.5us"), each the mean over window (ns or "200ns"; 0 the nearest
    slice); svd: the number of components. Returns a MapLooks.
    """
    if not isinstance(data, Map):
        data = load(data)
        if not isinstance(data, Map):
            raise ValueError("DATA: one spectrum, not a field x time data set")
    result = _core.map(data.field.tolist(), data.time.tolist(), data.values.T.ravel().tolist(), data.frequency,
                       "" if pretrigger is None else str(pretrigger), _list_text(traces, "G"),
                       _list_text(spectra, "ns"), window if isinstance(window, str) else f"{window!r}ns",
                       0 if svd is None else int(svd))
    return MapLooks(result, data)


class Fit:
    """A fit's result: ``status`` ("converged", "at-bounds" or
    "undetermined") with ``status_detail`` and the ``undetermined`` names;
    ``parameters`` maps each varied name to its value, unit, standard
    uncertainty, 95 % interval, start, bounds and whether it ended at a bound
    (``names``, ``units``, ``values``, ``uncertainties``, ``ci95`` give the
    same in the order of ``names``); ``populations`` (with vary
    "populations": the two differences, their correlation, the normalised
    triple and, for zero-field populations, the mirror solution; else None);
    ``correlation``, ``rmsd``, ``scale``, ``baseline``, ``evaluations``,
    ``seconds``; the curves ``field``, ``data``, ``fit`` and ``residual``.
    ``result`` is the whole result in the shape of ``tripletsim fit --format
    json`` and of the page's API; a number that is not finite is None there
    and NaN here."""

    def __init__(self, data):
        self.result = data
        parameters = data["parameters"]
        self.names = list(parameters)
        self.units = [p["unit"] for p in parameters.values()]
        self.values = np.array([p["value"] for p in parameters.values()], dtype=float)
        self.uncertainties = np.array([p["uncertainty"] for p in parameters.values()], dtype=float)
        self.ci95 = [tuple(np.array(p["ci95"], dtype=float)) for p in parameters.values()]
        for key in ("field", "data", "fit", "residual", "baseline"):
            setattr(self, key, np.array(data[key], dtype=float))
        self.correlation = np.array(data["correlation"]["matrix"], dtype=float).reshape(len(self.names), -1)
        for key in ("rmsd", "scale"):
            setattr(self, key, float("nan") if data[key] is None else data[key])
        for key in ("status", "status_detail", "undetermined", "populations", "evaluations", "seconds", "spectra"):
            setattr(self, key, data[key])
        self.parameters = {n: dict(p, value=v, uncertainty=u, ci95=c)
                           for (n, p), v, u, c in zip(parameters.items(), self.values, self.uncertainties, self.ci95)}

    def __repr__(self):
        status = self.status + (f" ({self.status_detail})" if self.status_detail else "")
        lines = [f"fit {status}: rmsd {self.rmsd:.4g}, {self.evaluations} evaluations, {self.seconds:.3g} s"]
        for n, p in self.parameters.items():
            lines.append(f"  {n} = {p['value']:.6g} +- {p['uncertainty']:.2g} {p['unit']}".rstrip()
                         + f"  (95 %: {p['ci95'][0]:.6g} to {p['ci95'][1]:.6g})")
        if self.populations:
            lines.append("  populations (normalised): " + ", ".join(
                f"{n} = {p['value']:.4g} +- {p['uncertainty']:.2g}" for n, p in self.populations["normalised"].items()))
        return "\n".join(lines)


class OverTimeFit:
    """A fit over the times of a map: ``status``, ``parameters`` (the shared
    ones: value, uncertainty, ci95, unit), ``rmsd`` over the whole map,
    ``points``, ``evaluations``, ``seconds``, ``pretrigger`` (what the
    correction did); per slice ``time`` (ns), ``differences`` (two arrays:
    scale (Px - Pz) and scale (Py - Pz)) and ``difference_uncertainties``;
    ``residual`` (fields of the window x slices) over ``field``. With
    kinetics="zero-field", ``kinetics`` holds the kinetic fit as the JSON
    report's "kinetics" (status, parameters kx, ky, kz, rise and slr with
    value, uncertainty, ci95; ratios px, py, pz normalised to sum 1; scale,
    chi2, model_differences per slice), else None; fitted to the map,
    ``kinetics_residual`` (fields x slices) too."""

    def __init__(self, data):
        self.status = data["status"]
        self.status_detail = data["status_detail"]
        self.names = list(data["names"])
        self.parameters = {n: {"value": v, "uncertainty": u, "ci95": tuple(c), "unit": un}
                           for n, v, u, c, un in zip(data["names"], data["values"], data["uncertainties"],
                                                     data["ci95"], data["units"])}
        for key in ("rmsd", "points", "evaluations", "seconds", "pretrigger"):
            setattr(self, key, data[key])
        self.time = np.asarray(data["time"])
        self.differences = tuple(np.asarray(d) for d in data["differences"])
        self.difference_uncertainties = tuple(np.asarray(d) for d in data["difference_uncertainties"])
        self.field = np.asarray(data["field"])
        self.residual = np.asarray(data["residual"]).reshape(self.time.size, self.field.size).T
        self.kinetics = data["kinetics"]
        self.kinetics_residual = (np.asarray(data["kinetics_residual"]).reshape(self.time.size, self.field.size).T
                                  if "kinetics_residual" in data else None)

    def __repr__(self):
        lines = [f"fit over {self.time.size} slices: {self.status}, rmsd {self.rmsd:.4g}, "
                 f"{self.evaluations} evaluations, {self.seconds:.3g} s"]
        for n, p in self.parameters.items():
            lines.append(f"  {n} = {p['value']:.6g} +- {p['uncertainty']:.2g} {p['unit']}".rstrip())
        if self.kinetics:
            k = self.kinetics
            lines.append(f"kinetics ({k['model']}, fitted to the {k['fitted_to']}): {k['status']}")
            for n, p in k["parameters"].items():
                lines.append(f"  {n} = {p['value']:.6g} +- {p['uncertainty']:.2g} {p['unit']}".rstrip())
            lines.append("  ratios: " + ", ".join(f"{n} = {p['value']:.4g} +- {p['uncertainty']:.2g}"
                                                   for n, p in k["ratios"].items()))
        return "\n".join(lines)


def _fit_over_time(data, libdir, options):
    if options.setdefault("over", "time") != "time":
        raise ValueError(f"--over: {options['over']!r} is not an axis to fit over; use time")
    if not isinstance(data, Map):
        data = load(data)
        if not isinstance(data, Map):
            raise ValueError("DATA: one spectrum, not a field x time data set")
    values = _values("fit", options)
    return OverTimeFit(_core.fit_over_time(data.field.tolist(), data.time.tolist(), data.values.T.ravel().tolist(),
                                           data.frequency, values, _libdir_of(libdir)))


def fit(data, vary=("D", "E", "width"), *, libdir=None, **options):
    """Fits a triplet to a measured spectrum: the parameters named in vary
    (start values from the keywords, as for powder()), with a positive scale
    and a polynomial baseline solved at every step; "populations" in vary
    makes the populations linear unknowns in place of the scale (no start
    values needed).

    data: a Spectrum (from load) or a (field, intensity) pair in gauss; or
    a list of Spectrums, fitted together: the varied parameters shared
    (but those in per_spectrum), each with its own scale and baseline, and
    freq, harmonic, bmin, bmax given once for all or as a list, one per
    spectrum. components: further species, as for powder(), their weights
    linear unknowns and their parameters varied as "radical.g", "triplet2.D".
    Fit.spectra lists each spectrum's name, frequency, harmonic, rmsd,
    linear unknowns and curves.
    Keywords: every one of powder() and fit's own: bounds ("D=0.05:0.09"),
    baseline ("none", 0..3), mask ("3380:3420"), coarse_orientations, dir or
    theta/phi for a single crystal, field_offset; freq defaults to the data's
    frequency. Returns a Fit; a fit that fails (the model does not overlap
    the data) raises FitError with the reason.

    model="triplet-pair": two coupled triplets as triplet_pair() computes
    them, with its keywords (gb, Db, Eb, frame_b, J, r, pair_populations);
    vary also takes J, Db, Eb, gb, and "populations" makes quintet: (four
    differences from P2) or levels: populations (eight, from P1) linear
    unknowns; Fit.populations then has kind "quintet" or "levels".

    data a Map (or over="time"): one fit of the shared parameters over the
    map's times, each slice's population differences solved linearly, with
    the keywords slices, from_ (or "from"), to and pretrigger as the command
    takes them, and the kinetic fit after it with kinetics="zero-field",
    kinetics_fit ("trajectories" or "map") and slr (with "slr" in vary to
    fit it); returns an OverTimeFit.
    """
    options = dict(options)
    options["vary"] = ",".join(vary) if not isinstance(vary, str) else vary
    if isinstance(data, Map) or options.get("over") is not None:
        return _fit_over_time(data, libdir, options)
    spectra = list(data) if isinstance(data, (list, tuple)) and data and all(
        isinstance(d, Spectrum) for d in data) else [data]
    spectra = [d if isinstance(d, Spectrum) else Spectrum(*d) for d in spectra]
    options = _with_components(options)
    values = _values("fit", options)
    return Fit(_core.fit([d.field.tolist() for d in spectra], [d.intensity.tolist() for d in spectra],
                         [d.frequency for d in spectra], values, _libdir_of(libdir)))
