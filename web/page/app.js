// app.js: the page. Controls for the options the server knows (from
// /api/options), the spectrum redrawn while a slider moves, the canonical
// field markers, a measured file underneath, a fit, downloads, and the
// inputs kept in the address so that a link reproduces the view.
'use strict';

(() => {
  const COARSE_ORIENTATIONS = 500;  // the grid while a slider is dragged
  const PAIR_ORIENTATIONS = 2000;   // the pair's grid unless one is given
  const TEXT_DELAY_MS = 300;        // typing pauses this long before a request

  // Controls the page lays out itself; any other option of the server gets a
  // text field under "Other options". A control whose option the server does
  // not know stays hidden. Ranges are the sliders'; the text field takes any
  // value, with units as on the command line.
  // A slider with `ratio` spans value / ratio to value x ratio (logarithmic,
  // re-centred on the value when released or typed), so that a drag moves it
  // by a few per cent whatever its size; `zero` is its half-span around zero.
  // Field sliders are in the page's unit (G or mT).
  const LAYOUT = [
    { name: 'g', group: 'triplet', kind: 'g', ratio: 1.005, zero: 0.01 },
    { name: 'D', group: 'triplet', kind: 'slider', ratio: 1.1, zero: 0.01, unit: 'cm⁻¹' },
    { name: 'E', group: 'triplet', kind: 'slider', ratio: 1.1, zero: 0.003, unit: 'cm⁻¹' },
    { name: 'freq', group: 'window', kind: 'slider', ratio: 1.25, zero: 100, unit: 'MHz', quantity: 'frequency' },
    { name: 'unit', group: 'window', kind: 'unit' },
    { name: 'bmin', group: 'window', kind: 'slider', ratio: 1.25, zero: 100, unit: 'G', quantity: 'field' },
    { name: 'bmax', group: 'window', kind: 'slider', ratio: 1.25, zero: 100, unit: 'G', quantity: 'field' },
    { name: 'shape', group: 'line', kind: 'choice', words: ['gaussian', 'lorentzian', 'voigt'] },
    { name: 'width', group: 'line', kind: 'width', ratio: 1.25, zero: 1, unit: 'G', quantity: 'field' },
    { name: 'harmonic', group: 'line', kind: 'choice', words: ['0', '1', '2'],
      labels: { 0: 'absorption', 1: 'first derivative', 2: 'second derivative' } },
    { name: 'mod-amp', group: 'line', kind: 'slider', ratio: 1.25, zero: 1, unit: 'G', quantity: 'field' },
    { name: 'mode', group: 'line', kind: 'choice', words: ['perpendicular', 'parallel'] },
    { name: 'populations', group: 'populations', kind: 'populations' },
    { name: 'temperature', group: 'populations', kind: 'slider', ratio: 1.25, zero: 1, unit: 'K' },
    { name: 'tdm', group: 'photoselection', kind: 'text' },
    { name: 'light', group: 'photoselection', kind: 'choice', words: ['unpolarized', 'perpendicular', 'parallel'] },
    { name: 'light-scatter', group: 'photoselection', kind: 'slider', min: 0, max: 1, step: 0.01 },
    { name: 'D-strain', group: 'strain', kind: 'slider', ratio: 1.25, zero: 0.001, unit: 'cm⁻¹' },
    { name: 'E-strain', group: 'strain', kind: 'slider', ratio: 1.25, zero: 0.001, unit: 'cm⁻¹' },
    { name: 'DE-correlation', group: 'strain', kind: 'slider', min: -1, max: 1, step: 0.01 },
    { name: 'add', group: 'species', kind: 'components' },
    { name: 'orientations', group: 'grid', kind: 'text' },
    { name: 'points', group: 'grid', kind: 'text' },
    { name: 'resolution', group: 'grid', kind: 'text' },
  ];
  // The pair mode's own controls, from the server's triplet-pair options; the
  // shared ones (g, D, E, window, line, grid) are the triplet's controls.
  const PAIR_LAYOUT = [
    { name: 'J', kind: 'slider', min: -20, max: 20, step: 0.01, unit: 'cm⁻¹' },
    { name: 'Db', kind: 'slider', min: -0.3, max: 0.3, step: 0.0001, unit: 'cm⁻¹' },
    { name: 'Eb', kind: 'slider', min: -0.1, max: 0.1, step: 0.0001, unit: 'cm⁻¹' },
    { name: 'gb', kind: 'text' },
    { name: 'frame-b', kind: 'text' },
    { name: 'r', kind: 'text' },
    { name: 'pair-populations', kind: 'text' },
  ];
  // Options the page never sends: the server picks its own threads.
  const NOT_SENT = new Set(['threads']);
  // Options a fit may vary, when the server knows them; populations with
  // --populations given (the middle one varies, or Px, Py, Pz / P1, P2, P3).
  const VARIABLE = ['g', 'D', 'E', 'width', 'temperature', 'D-strain', 'E-strain', 'DE-correlation', 'light-scatter',
                    'populations'];
  // Fit parameters that cannot be negative: their intervals are shown from zero.
  const NON_NEGATIVE = /^(width.*|D-strain|E-strain|temperature|light-scatter|P[123xyz]|populations)$/;
  // Options in the unit of fields, converted when the unit is switched.
  const FIELD_OPTIONS = ['bmin', 'bmax', 'width', 'mod-amp', 'resolution', 'width-pp'];
  const PAIR_COLOURS = { '1-2': '#b5451b', '2-3': '#2a7a3b', '1-3': '#7b3fa0' };

  const $ = (id) => document.getElementById(id);
  const state = {
    options: [],           // the server's powder options
    defaults: {},          // name -> default text
    limits: {},
    controls: new Map(),   // name -> { get(), set(text), element }
    measured: null,        // { field, intensity, frequency_MHz, name }: a spectrum, or a map's slice
    map: null,             // a field x time map: { answer (of /api/load), files, slice (of /api/slice), ... }
    fitted: null,          // { field (gauss), fit, residual }
    halfPicked: null,      // a .DSC (or .DTA, .par, .spc) waiting for its other half
    drawn: null,           // the last answer drawn: { body, field, spectrum, markers, coarse }
    markersDrawn: [],      // { direction, pair, field, x } in CSS pixels of the plot
    requests: 0, answers: 0, aborted: 0, errors: 0, coarseDraws: 0,
    fitJob: null,
    pairMode: false,       // the spectrum of two coupled triplets instead of one
    pairOptions: [],       // the server's triplet-pair options
    pairControls: new Map(),
  };
  window.tripletsim = state;  // for the tests and the curious

  // ---- numbers with units, for the sliders (the server reads the text itself)

  const FACTORS = {
    frequency: { MHz: 1, GHz: 1000, kHz: 0.001 },
    field: { G: 1, mT: 10, T: 10000 },  // gauss per unit
  };
  // The page's unit of fields ('G' or 'mT'): of bare field values, of the
  // server's answers (sent as unit=) and of the axes.
  const unitName = () => (state.controls.has('unit') ? state.controls.get('unit').get() : '') || 'G';
  const gaussPerUnit = () => FACTORS.field[unitName()];

  // A number of a control's text, a field in the page's unit.
  function toNumber(text, quantity) {
    const m = /^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*([A-Za-z]*)\s*$/.exec(text);
    if (!m) return NaN;
    const value = Number(m[1]);
    if (!m[2]) return value;
    const factor = quantity && FACTORS[quantity] ? FACTORS[quantity][m[2]] : undefined;
    if (factor === undefined) return NaN;
    return quantity === 'field' ? value * factor / gaussPerUnit() : value * factor;
  }

  // ---- controls

  function row(name, labelText, help) {
    const div = document.createElement('div');
    div.className = 'control';
    div.id = 'control-' + name;
    const label = document.createElement('label');
    label.textContent = labelText;
    label.title = help || '';
    div.append(label);
    return div;
  }

  function textInput(id, placeholder, onInput) {
    const input = document.createElement('input');
    input.type = 'text';
    input.id = id;
    input.inputMode = 'decimal';
    input.placeholder = placeholder || '';
    input.spellcheck = false;
    input.addEventListener('input', () => onInput(input.value));
    return input;
  }

  // A value as a slider sets it: four significant digits, no exponent noise.
  function rounded(v) {
    return v === 0 ? '0' : String(+v.toPrecision(4));
  }

  const SLIDER_STEPS = 1000;

  // Where a slider's positions 0..SLIDER_STEPS put the value: a fixed range,
  // or (spec.ratio) value / ratio .. value x ratio on a log scale, linear
  // over -zero .. zero around a value of 0. Dragging never re-centres, so
  // the thumb follows the mouse; releasing does.
  function sliderScale(spec, centre) {
    if (!spec.ratio) {
      const lo = spec.min, hi = spec.max;
      return { at: (t) => lo + (hi - lo) * t / SLIDER_STEPS, position: (v) => (v - lo) / (hi - lo) * SLIDER_STEPS };
    }
    if (!Number.isFinite(centre) || centre === 0) {
      const z = spec.zero;
      return { at: (t) => z * (2 * t / SLIDER_STEPS - 1), position: (v) => (v / z + 1) / 2 * SLIDER_STEPS };
    }
    const k = Math.log(spec.ratio);
    return { at: (t) => centre * Math.exp(k * (2 * t / SLIDER_STEPS - 1)),
             position: (v) => (Math.log(v / centre) / k + 1) / 2 * SLIDER_STEPS };
  }

  // A slider beside a text field; the text is what is sent, exactly as typed.
  function sliderPair(id, spec, initial, onChange) {
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = 'slider-' + id;
    slider.min = 0; slider.max = SLIDER_STEPS; slider.step = 1;
    let scale = sliderScale(spec, NaN);
    const place = (v) => {
      scale = sliderScale(spec, v);
      const p = scale.position(v);
      slider.value = Number.isFinite(p) ? p : SLIDER_STEPS / 2;
      slider.dataset.lo = scale.at(0);
      slider.dataset.hi = scale.at(SLIDER_STEPS);
    };
    const text = textInput('value-' + id, '', (value) => {
      const v = toNumber(value, spec.quantity);
      if (Number.isFinite(v)) place(v);
      onChange('text');
    });
    const fromSlider = () => rounded(scale.at(Number(slider.value)));
    slider.addEventListener('input', () => { text.value = fromSlider(); onChange('drag'); });
    slider.addEventListener('change', () => {
      text.value = fromSlider();
      place(Number(text.value));
      onChange('release');
    });
    const set = (value) => {
      text.value = value;
      const v = toNumber(value, spec.quantity);
      if (Number.isFinite(v)) place(v);
    };
    set(initial);
    return { slider, text, set };
  }

  // A label naming a control and its unit; a field's unit follows the page's.
  function unitLabel(div, name, spec) {
    const label = div.querySelector('label');
    label.textContent = name + (spec.unit ? ' / ' : '');
    if (!spec.unit) return;
    const unit = document.createElement('span');
    unit.className = spec.quantity === 'field' ? 'unit field-unit' : 'unit';
    unit.textContent = spec.quantity === 'field' ? unitName() : spec.unit;
    label.append(unit);
  }

  function addSlider(spec, option, fieldset) {
    const div = row(spec.name, spec.name, option.help);
    unitLabel(div, spec.name, spec);
    const pair = sliderPair(spec.name, spec, option.default, changed);
    div.append(pair.slider, pair.text);
    fieldset.append(div);
    return { get: () => pair.text.value.trim(), set: pair.set, element: div, input: pair.text };
  }

  function addText(option, fieldset) {
    const div = row(option.name, option.name, option.help);
    div.classList.add('wide');
    const input = textInput('value-' + option.name, option.default || '', () => changed('text'));
    input.title = option.help;
    div.append(input);
    fieldset.append(div);
    return { get: () => input.value.trim(), set: (v) => { input.value = v; }, element: div, input,
             textDefault: true };
  }

  // The words the server takes: those of the page's list that its help or
  // type names ("0|1" for the harmonic, "gaussian or lorentzian").
  function choiceWords(spec, option) {
    const known = spec.words.filter((w) => option.type.split('|').includes(w) ||
                                           new RegExp('\\b' + w + '\\b').test(option.help));
    return known.length ? known : spec.words.slice(0, 1);
  }

  function addChoice(spec, option, fieldset) {
    const div = row(spec.name, spec.name, option.help);
    div.classList.add('wide');
    const select = document.createElement('select');
    select.id = 'value-' + spec.name;
    for (const w of choiceWords(spec, option)) {
      const o = document.createElement('option');
      o.value = w;
      o.textContent = spec.labels && spec.labels[w] ? w + ': ' + spec.labels[w] : w;
      select.append(o);
    }
    select.value = option.default;
    select.addEventListener('change', () => changed('release'));
    div.append(select);
    fieldset.append(div);
    return { get: () => select.value, set: (v) => { select.value = v; }, element: div, input: select };
  }

  // The unit of fields, G or mT: switching it keeps every field the same,
  // rewriting the bare values of the field options in the new unit.
  function addUnit(option, fieldset) {
    const div = row('unit', 'field unit', option.help);
    div.classList.add('wide');
    const select = document.createElement('select');
    select.id = 'value-unit';
    for (const w of ['G', 'mT']) {
      const o = document.createElement('option');
      o.value = w; o.textContent = w === 'G' ? 'gauss (G)' : 'millitesla (mT)';
      select.append(o);
    }
    select.value = option.default || 'G';
    let shown = select.value;
    select.addEventListener('change', () => {
      const factor = FACTORS.field[shown] / FACTORS.field[select.value];
      shown = select.value;
      for (const name of FIELD_OPTIONS) {
        const control = state.controls.get(name);
        if (!control) continue;
        const words = control.get().split(',');
        if (words.every((w) => /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(w)) && control.get() !== '')
          control.set(words.map((w) => String(+(Number(w) * factor).toPrecision(12))).join(','));
      }
      for (const u of document.querySelectorAll('.field-unit')) u.textContent = shown;
      plotShape = '';
      changed('release');
    });
    div.append(select);
    fieldset.append(div);
    return { get: () => select.value, set: (v) => {
      select.value = v || 'G';
      shown = select.value;
      for (const u of document.querySelectorAll('.field-unit')) u.textContent = shown;
    }, element: div, input: select };
  }

  // g: one isotropic value, or three principal values.
  function addG(spec, option, fieldset) {
    const div = row('g-kind', 'g', option.help);
    div.classList.add('wide');
    const three = document.createElement('input');
    three.type = 'checkbox';
    three.id = 'g-three';
    const label = document.createElement('label');
    label.append(three, ' three values gx, gy, gz');
    div.append(label);
    fieldset.append(div);
    const parts = ['g', 'gx', 'gy', 'gz'].map((n) => {
      const r = row(n, n, option.help);
      const pair = sliderPair(n, spec, '2', changed);
      r.append(pair.slider, pair.text);
      fieldset.append(r);
      return { row: r, pair };
    });
    const show = () => {
      parts[0].row.hidden = three.checked;
      for (const p of parts.slice(1)) p.row.hidden = !three.checked;
    };
    three.addEventListener('change', () => {
      if (three.checked) for (const p of parts.slice(1)) p.pair.set(parts[0].pair.text.value);
      else parts[0].pair.set(parts[1].pair.text.value);
      show();
      changed('release');
    });
    const set = (text) => {
      const words = text.split(',').map((w) => w.trim());
      three.checked = words.length === 3;
      if (three.checked) words.forEach((w, i) => parts[i + 1].pair.set(w));
      else parts[0].pair.set(text);
      show();
    };
    set(option.default);
    return {
      get: () => three.checked ? parts.slice(1).map((p) => p.pair.text.value.trim()).join(',')
                               : parts[0].pair.text.value.trim(),
      set, element: div, input: parts[0].pair.text,
    };
  }

  // The line width: one value, or Gaussian and Lorentzian widths "G,L" for a Voigt line.
  function addWidth(spec, option, fieldset) {
    const div = row('width', 'width', option.help);
    unitLabel(div, 'width', spec);
    const gauss = sliderPair('width', spec, option.default, changed);
    div.append(gauss.slider, gauss.text);
    const second = row('width-lorentzian', 'Lorentzian', option.help);
    unitLabel(second, 'Lorentzian', spec);
    const lorentz = sliderPair('width-lorentzian', spec, option.default, changed);
    second.append(lorentz.slider, lorentz.text);
    fieldset.append(div, second);
    const voigt = () => state.controls.get('shape') && state.controls.get('shape').get() === 'voigt';
    const show = () => { second.hidden = !voigt(); };
    second.hidden = true;
    return {
      get: () => { show(); return voigt() ? gauss.text.value.trim() + ',' + lorentz.text.value.trim() : gauss.text.value.trim(); },
      set: (text) => {
        const [g, l] = text.split(',');
        gauss.set(g.trim());
        if (l !== undefined) lorentz.set(l.trim());
        show();
      },
      element: div, input: gauss.text,
    };
  }

  // Populations: the server's default, zero-field (x, y, z) or high-field (levels 1, 2, 3).
  function addPopulations(option, fieldset) {
    const div = row('populations', 'kind', option.help);
    div.classList.add('wide');
    const kind = document.createElement('select');
    kind.id = 'populations-kind';
    for (const [value, text] of [['', 'default' + (option.default ? ' (' + option.default + ')' : '')],
                                 ['xyz', 'zero-field: x, y, z'], ['high', 'high-field: levels 1, 2, 3'],
                                 ['text', 'as typed']]) {
      const o = document.createElement('option');
      o.value = value; o.textContent = text;
      kind.append(o);
    }
    div.append(kind);
    fieldset.append(div);
    const spec = { min: 0, max: 1, step: 0.01 };
    const p = ['P1', 'P2', 'P3'].map((n, i) => {
      const r = row('populations-' + n, ['Px / P1', 'Py / P2', 'Pz / P3'][i], option.help);
      const pair = sliderPair('populations-' + n, spec, String([0.1, 0.3, 0.6][i]), changed);
      r.append(pair.slider, pair.text);
      fieldset.append(r);
      return { row: r, pair };
    });
    const typedRow = row('populations-text', 'as typed', option.help);
    typedRow.classList.add('wide');
    const typed = textInput('value-populations', option.default, () => changed('text'));
    typedRow.append(typed);
    fieldset.append(typedRow);
    const show = () => {
      for (const q of p) q.row.hidden = kind.value !== 'xyz' && kind.value !== 'high';
      typedRow.hidden = kind.value !== 'text';
    };
    kind.addEventListener('change', () => { show(); changed('release'); });
    show();
    return {
      get: () => {
        if (kind.value === 'xyz' || kind.value === 'high')
          return kind.value + ':' + p.map((q) => q.pair.text.value.trim()).join(',');
        return kind.value === 'text' ? typed.value.trim() : '';
      },
      set: (text) => {
        const m = /^(xyz|high):(.*)$/.exec(text);
        if (m && m[2].split(',').length === 3) {
          kind.value = m[1];
          m[2].split(',').forEach((w, i) => p[i].pair.set(w.trim()));
        } else if (text) {
          kind.value = 'text';
          typed.value = text;
        } else {
          kind.value = '';
        }
        show();
      },
      element: div, input: typed,
    };
  }

  // The species beside the main triplet: one row per component (its kind and
  // its keys as --add takes them, "g=2.0030,width=8G"), added and removed
  // by buttons; sent as the one text of --add, components separated by ';'.
  function addComponents(option, fieldset) {
    const list = document.createElement('div');
    list.id = 'components';
    const rows = [];
    const addRow = (kind, keys) => {
      const div = row('component-' + rows.length, kind, option.help);
      div.classList.add('wide', 'component');
      div.dataset.kind = kind;
      const input = textInput('', '', () => changed('text'));
      input.className = 'component-keys';
      input.value = keys;
      input.placeholder = kind === 'radical' ? 'g=2.0030,width=8G,weight=0.3' : 'D=0.05,E=0.005,weight=0.5';
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'component-remove';
      remove.textContent = 'Remove';
      const entry = { div, kind, input };
      remove.addEventListener('click', () => {
        rows.splice(rows.indexOf(entry), 1);
        div.remove();
        changed('release');
      });
      div.append(input, remove);
      list.append(div);
      rows.push(entry);
    };
    const buttons = document.createElement('div');
    buttons.className = 'control wide';
    for (const [kind, keys] of [['radical', 'g=2.0030,width=8G,weight=0.3'], ['triplet', 'D=0.05,E=0.005,weight=0.5']]) {
      const b = document.createElement('button');
      b.type = 'button';
      b.id = 'add-' + kind;
      b.textContent = 'Add ' + kind;
      b.addEventListener('click', () => { addRow(kind, keys); changed('release'); });
      buttons.append(b, ' ');
    }
    fieldset.append(list, buttons);
    return {
      get: () => rows.map((r) => r.kind + ':' + r.input.value.trim()).join(';'),
      set: (text) => {
        for (const r of rows.splice(0)) r.div.remove();
        for (const part of String(text).split(';')) {
          const m = /^\s*(radical|triplet)\s*(?::(.*))?$/.exec(part);
          if (m) addRow(m[1], (m[2] || '').trim());
        }
      },
      element: list,
    };
  }

  function buildControls() {
    const byName = new Map(state.options.map((o) => [o.name, o]));
    const fieldsets = {};
    for (const f of document.querySelectorAll('#controls fieldset')) fieldsets[f.dataset.group] = f;
    for (const spec of LAYOUT) {
      const option = byName.get(spec.name);
      if (!option) {
        // Not an option of this server (yet): a hidden place holder, so a link
        // naming it does not break the page.
        const div = row(spec.name, spec.name, '');
        div.hidden = true;
        div.dataset.unknown = 'true';
        fieldsets[spec.group].append(div);
        continue;
      }
      const fieldset = fieldsets[spec.group];
      let control;
      if (spec.kind === 'slider') control = addSlider(spec, option, fieldset);
      else if (spec.kind === 'choice') control = addChoice(spec, option, fieldset);
      else if (spec.kind === 'g') control = addG(spec, option, fieldset);
      else if (spec.kind === 'width') control = addWidth(spec, option, fieldset);
      else if (spec.kind === 'populations') control = addPopulations(option, fieldset);
      else if (spec.kind === 'components') control = addComponents(option, fieldset);
      else if (spec.kind === 'unit') control = addUnit(option, fieldset);
      else control = addText(option, fieldset);
      state.controls.set(spec.name, control);
    }
    // Any other option with a fixed set of words ("on|off", "codata|library") is a select too.
    for (const option of state.options) {
      if (state.controls.has(option.name) || NOT_SENT.has(option.name)) continue;
      const words = option.type.includes('|') ? option.type.split('|') : null;
      state.controls.set(option.name, words ? addChoice({ name: option.name, words }, option, fieldsets.other)
                                            : addText(option, fieldsets.other));
    }
    // A group with nothing the server knows is hidden whole.
    for (const f of Object.values(fieldsets))
      f.hidden = !f.querySelector('.control:not([data-unknown])');
    for (const name of VARIABLE) {
      if (!state.controls.has(name)) continue;
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = name;
      box.id = 'vary-' + name;
      box.checked = ['D', 'E', 'width'].includes(name);
      label.append(box, ' ' + name + ' ');
      $('vary').append(label);
    }
  }

  // The pair mode: a switch and the second triplet's, J's and the
  // populations' controls, shown when the server computes pairs.
  function buildPairControls(options) {
    const fieldset = document.querySelector('#controls fieldset[data-group="pair"]');
    state.pairOptions = options || [];
    if (!options) return;
    const byName = new Map(options.map((o) => [o.name, o]));
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'pair-mode';
    label.append(box, ' two triplets');
    label.title = 'two coupled triplets: J, the second triplet B, their populations';
    box.addEventListener('change', () => setPairMode(box.checked, true));
    fieldset.append(label);
    for (const spec of PAIR_LAYOUT) {
      const option = byName.get(spec.name);
      if (!option) continue;
      const control = spec.kind === 'slider' ? addSlider(spec, option, fieldset) : addText(option, fieldset);
      control.element.hidden = true;
      state.pairControls.set(spec.name, control);
    }
    fieldset.hidden = false;
  }

  function setPairMode(on, ask) {
    state.pairMode = on;
    $('pair-mode').checked = on;
    for (const control of state.pairControls.values()) control.element.hidden = !on;
    // The CSV and the fit are the triplet's; the picture downloads draw what is shown.
    $('download-csv').disabled = on;
    $('fit-start').disabled = on;
    if (ask) request('full');
  }

  // The pair's request: the shared options it knows, and its own.
  function pairBody(body) {
    const known = new Set(state.pairOptions.map((o) => o.name));
    const values = {};
    for (const [name, text] of Object.entries(body)) if (known.has(name)) values[name] = text;
    for (const [name, control] of state.pairControls) {
      const text = control.get();
      const option = state.pairOptions.find((o) => o.name === name);
      if (text !== '' && text !== (option ? option.default : '')) values[name] = text;
    }
    // The pair's default grid is the command line's; the page asks for what its server computes quickly.
    if (!('orientations' in values))
      values.orientations = String(Math.min(PAIR_ORIENTATIONS, Math.floor((state.limits.orientations || 8000) / 4)));
    return values;
  }

  // The options as typed, without those left at their defaults.
  function currentValues() {
    const values = {};
    for (const [name, control] of state.controls) {
      const text = control.get();
      if (text === '' || (control.textDefault && text === '')) continue;
      if (text === (state.defaults[name] || '')) continue;
      values[name] = text;
    }
    return values;
  }

  function setValues(values) {
    for (const [name, control] of state.controls)
      control.set(name in values ? values[name] : control.textDefault ? '' : state.defaults[name] || '');
  }

  // ---- the address: the inputs in the hash, so a link reproduces the view

  function writeAddress(values) {
    const query = new URLSearchParams(values).toString();
    history.replaceState(null, '', query ? '#' + query : location.pathname);
  }

  function readAddress() {
    const values = {};
    for (const [k, v] of new URLSearchParams(location.hash.slice(1)))
      if (state.controls.has(k)) values[k] = v;
    return values;
  }

  // A link made in pair mode holds pair=on and the pair's own options.
  function readPairAddress() {
    if (!state.pairControls.size) return;
    const hash = new URLSearchParams(location.hash.slice(1));
    for (const [name, control] of state.pairControls) {
      const option = state.pairOptions.find((o) => o.name === name);
      control.set(hash.has(name) ? hash.get(name) : control.textDefault ? '' : (option ? option.default : ''));
    }
    setPairMode(hash.get('pair') === 'on', false);
  }

  // ---- requests: one at a time; a newer request replaces a stale one

  let inflight = null;  // { kind, controller, seq }
  let pending = null;   // kind of the request to send when the one in flight is done
  let seq = 0;
  let drawnSeq = 0;
  let textTimer = 0;

  function changed(how) {
    if (how === 'text') {
      clearTimeout(textTimer);
      textTimer = setTimeout(() => request('full'), TEXT_DELAY_MS);
    } else {
      request(how === 'drag' ? 'coarse' : 'full');
    }
  }

  function requestBody(kind) {
    const values = currentValues();
    if (kind === 'coarse') {
      const wanted = Number(values.orientations || state.defaults.orientations || COARSE_ORIENTATIONS);
      values.orientations = String(Math.min(COARSE_ORIENTATIONS, Number.isFinite(wanted) ? wanted : COARSE_ORIENTATIONS));
    }
    return values;
  }

  function request(kind) {
    if (inflight) {
      // A coarse answer on its way is still worth drawing while dragging; a
      // full one is stale once anything moves.
      if (inflight.kind === 'coarse' && kind === 'coarse') { pending = 'coarse'; return; }
      inflight.controller.abort();
      inflight = null;
    }
    pending = null;
    send(kind);
  }

  async function send(kind) {
    const values = currentValues();
    writeAddress(state.pairMode ? Object.assign({ pair: 'on' }, pairBody(values)) : values);
    const body = state.pairMode ? pairBody(requestBody(kind)) : requestBody(kind);
    const me = { kind, controller: new AbortController(), seq: ++seq };
    inflight = me;
    state.requests++;
    try {
      const response = await fetch(state.pairMode ? 'api/triplet-pair' : 'api/powder', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body), signal: me.controller.signal,
      });
      const answer = await response.json();
      state.answers++;
      if (me.seq < drawnSeq) return;  // a newer answer is drawn already
      if (!response.ok) {
        showError(answer.error || ('HTTP ' + response.status));
        state.errors++;
      } else {
        drawnSeq = me.seq;
        hideError();
        draw({ body, field: answer.field, spectrum: answer.spectrum, markers: answer.markers,
               coarse: kind === 'coarse', answer });
      }
    } catch (e) {
      if (e.name === 'AbortError') state.aborted++;
      else { showError('no answer from the server: ' + e.message); state.errors++; }
    } finally {
      if (inflight === me) {
        inflight = null;
        if (pending) { const next = pending; pending = null; send(next); }
      }
    }
  }

  function showError(text) {
    const m = $('message');
    m.textContent = text;
    m.hidden = false;
    const option = /^--([A-Za-z-]+)/.exec(text);
    for (const [name, control] of state.controls)
      if (control.input) control.input.classList.toggle('invalid', !!option && option[1] === name);
  }
  function hideError() {
    $('message').hidden = true;
    for (const control of state.controls.values()) if (control.input) control.input.classList.remove('invalid');
  }

  // ---- the plot

  let plot = null;

  function markerLabel(m) {
    return m.pair === '1-3' ? m.direction + ' ½' : m.direction;
  }

  const markerPlugin = {
    hooks: {
      draw: [(u) => {
        const markers = state.drawn ? state.drawn.markers : [];
        const ctx = u.ctx;
        const { left, top, width, height } = u.bbox;
        const ratio = window.devicePixelRatio || 1;
        state.markersDrawn = [];
        ctx.save();
        ctx.font = `${12 * ratio}px system-ui, sans-serif`;
        ctx.textAlign = 'center';
        let halfField = 0;  // the half-field lines lie close together: their labels step down
        for (const m of markers) {
          const x = u.valToPos(m.field, 'x', true);
          const labelY = top + (11 + (m.pair === '1-3' ? 13 * (halfField++ % 3) : 0)) * ratio;
          if (x < left || x > left + width) continue;
          ctx.strokeStyle = PAIR_COLOURS[m.pair] || '#555';
          ctx.fillStyle = ctx.strokeStyle;
          ctx.setLineDash([4 * ratio, 4 * ratio]);
          ctx.lineWidth = ratio;
          ctx.beginPath();
          ctx.moveTo(x, labelY + 3 * ratio);
          ctx.lineTo(x, top + height);
          ctx.stroke();
          ctx.fillText(markerLabel(m), x, labelY);
          state.markersDrawn.push({ direction: m.direction, pair: m.pair, field: m.field, x: x / ratio });
        }
        ctx.restore();
      }],
    },
  };

  function plotSize() {
    const width = Math.max(320, $('plot-area').clientWidth);
    return { width, height: Math.max(360, Math.round(width * 0.5)) };
  }

  function ylabel() {
    const h = state.drawn && state.drawn.answer ? state.drawn.answer.column : 'absorption';
    return h === 'absorption' ? 'absorption' : h.replace('_', ' ');
  }

  // Fields kept in gauss (measured, fitted), in the page's unit.
  function inUnit(gauss) {
    const per = gaussPerUnit();
    return per === 1 ? gauss : gauss.map((b) => b / per);
  }
  const fieldAxis = () => 'magnetic field B / ' + unitName();

  function plotData() {
    const d = state.drawn;
    const tables = [[d.field, d.spectrum, ...Object.values(componentsOf(d))]];
    if (state.measured) tables.push([inUnit(state.measured.field), state.measured.intensity]);
    if (state.fitted) tables.push([inUnit(state.fitted.field), state.fitted.fit]);
    return tables.length === 1 ? tables[0] : uPlot.join(tables);
  }

  // Spectra are small numbers per gauss: three significant digits, in
  // exponent form below 1e-3, rather than uPlot's fixed decimals.
  function tickText(u, splits) {
    return splits.map((v) => v === null ? '' : v === 0 ? '0'
      : Math.abs(v) < 1e-3 ? v.toExponential(1) : String(+v.toPrecision(3)));
  }

  // Each species' share when there are several: the main triplet's first.
  const COMPONENT_COLOURS = ['#c0504d', '#4f9a3a', '#8064a2', '#e08a1e', '#3aa3b5'];
  function componentsOf(d) {
    return (d && d.answer && d.answer.components) || {};
  }

  function plotOptions() {
    const series = [{ label: 'B / ' + unitName() }, { label: 'simulated', stroke: '#1f4e9a', width: 1.5, scale: 'y', spanGaps: true, points: { show: false } }];
    Object.keys(componentsOf(state.drawn)).forEach((name, i) => series.push(
      { label: name, stroke: COMPONENT_COLOURS[i % COMPONENT_COLOURS.length], width: 1, dash: [4, 3], scale: 'y',
        spanGaps: true, points: { show: false } }));
    if (state.measured) series.push({ label: 'measured', stroke: '#888', width: 1, scale: 'm', spanGaps: true, points: { show: false } });
    if (state.fitted) series.push({ label: 'fit', stroke: '#d1495b', width: 1.5, scale: 'm', spanGaps: true, points: { show: false } });
    return {
      ...plotSize(),
      series,
      scales: { x: { time: false }, y: {}, m: {} },
      axes: [{ label: fieldAxis() }, { label: ylabel() + ' / arb. units', size: 70, values: tickText },
             ...(state.measured ? [{ scale: 'm', side: 1, show: false }] : [])],
      legend: { show: !!state.measured || Object.keys(componentsOf(state.drawn)).length > 0 },
      cursor: { drag: { x: true, y: false } },
      plugins: [markerPlugin],
    };
  }

  let plotShape = '';
  function redraw() {
    if (!state.drawn) return;
    const shape = [!!state.measured, !!state.fitted, ylabel(), unitName(), ...Object.keys(componentsOf(state.drawn))].join();
    if (!plot || shape !== plotShape) {
      if (plot) plot.destroy();
      plot = new uPlot(plotOptions(), plotData(), $('plot'));
      plotShape = shape;
      state.axisLabel = fieldAxis();
    } else {
      plot.setData(plotData());
    }
    drawResidual();
    drawMap();
  }

  // The fit's residual (data - fit) in a panel under the plot, on the same field axis.
  let residualPlot = null;
  function drawResidual() {
    const area = $('residual-plot');
    if (residualPlot) { residualPlot.destroy(); residualPlot = null; }
    area.hidden = !state.fitted;
    if (!state.fitted) return;
    const x = plot ? plot.scales.x : null;
    residualPlot = new uPlot({
      width: plotSize().width, height: 150,
      series: [{ label: 'B / ' + unitName() }, { label: 'residual', stroke: '#b03030', width: 1, points: { show: false } }],
      scales: { x: { time: false, ...(x && Number.isFinite(x.min) ? { min: x.min, max: x.max } : {}) } },
      axes: [{ label: fieldAxis() }, { label: 'residual', size: 70, values: tickText }],
      legend: { show: false },
    }, [inUnit(state.fitted.field), state.fitted.residual], area);
  }

  function draw(result) {
    state.drawn = result;
    if (result.coarse) state.coarseDraws++;
    redraw();
    const a = result.answer;
    $('status').textContent = `${a.orientations} orientations${result.coarse ? ' (while dragging)' : ''}, ` +
      `${a.resonances} resonances, ${Math.round(a.seconds * 1000)} ms on the server`;
    const seen = new Set(result.markers.map((m) => m.pair));
    $('marker-key').textContent = seen.size
      ? 'Dashed: canonical fields with B along x, y, z (1-2 red, 2-3 green; ½: half-field 1-3, violet).' : '';
  }

  window.addEventListener('resize', () => {
    if (plot) plot.setSize(plotSize());
    drawResidual();
    drawMap();
  });

  // ---- downloads

  function save(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  async function downloadCsv() {
    const response = await fetch('api/powder?format=csv', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(currentValues()),
    });
    if (!response.ok) { showError((await response.json()).error); return; }
    save(await response.blob(), 'powder.csv');
  }

  // What a picture shows: its title and the legend's entries.
  function pictureTitle() {
    const a = state.drawn && state.drawn.answer;
    return 'Powder spectrum' + (a && a.title ? ': ' + a.title : '') +
           (state.measured ? '; measured: ' + state.measured.name : '');
  }

  function legendEntries() {
    const entries = [{ label: 'simulated', colour: '#1f4e9a' }];
    Object.keys(componentsOf(state.drawn)).forEach((name, i) =>
      entries.push({ label: name, colour: COMPONENT_COLOURS[i % COMPONENT_COLOURS.length], dash: true }));
    if (state.measured) entries.push({ label: 'measured', colour: '#888' });
    if (state.fitted) entries.push({ label: 'fit', colour: '#d1495b' });
    return entries;
  }

  // The plot's canvas with the title above it and the legend below.
  function downloadPng() {
    if (!plot) return;
    const source = plot.ctx.canvas, ratio = window.devicePixelRatio || 1;
    const top = 34 * ratio, bottom = 30 * ratio;
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height + top + bottom;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = 'white';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#1b1f24';
    ctx.font = `${13 * ratio}px sans-serif`;
    ctx.textBaseline = 'middle';
    ctx.fillText(pictureTitle(), 10 * ratio, top / 2, canvas.width - 20 * ratio);
    ctx.drawImage(source, 0, top);
    let x = 70 * ratio;
    const y = top + source.height + bottom / 2;
    for (const e of legendEntries()) {
      ctx.strokeStyle = e.colour;
      ctx.lineWidth = 2 * ratio;
      ctx.setLineDash(e.dash ? [4 * ratio, 3 * ratio] : []);
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(x + 24 * ratio, y);
      ctx.stroke();
      ctx.fillText(e.label, x + 30 * ratio, y);
      x += (40 + 7 * e.label.length) * ratio;
    }
    canvas.toBlob((blob) => save(blob, 'powder.png'), 'image/png');
  }

  function niceStep(span, count) {
    const raw = span / count;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const n = raw / power;
    return (n < 1.5 ? 1 : n < 3.5 ? 2 : n < 7.5 ? 5 : 10) * power;
  }

  function svgPath(xs, ys, sx, sy) {
    let d = '';
    for (let i = 0; i < xs.length; i++)
      if (ys[i] !== null && Number.isFinite(ys[i])) d += (d ? 'L' : 'M') + sx(xs[i]).toFixed(2) + ',' + sy(ys[i]).toFixed(2);
    return d;
  }

  function escapeXml(s) {
    return String(s).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' }[c]));
  }

  function downloadSvg() {
    const d = state.drawn;
    if (!d) return;
    const W = 900, H = 480, L = 60, R = 20, T = 50, B = 80;
    const x0 = d.field[0], x1 = d.field[d.field.length - 1];
    const finite = d.spectrum.filter((v) => v !== null && Number.isFinite(v));
    let y0 = Math.min(...finite), y1 = Math.max(...finite);
    if (y0 === y1) { y0 -= 1; y1 += 1; }
    const sx = (x) => L + (x - x0) / (x1 - x0) * (W - L - R);
    const sy = (y) => H - B - (y - y0) / (y1 - y0) * (H - T - B);
    const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="sans-serif" font-size="12">`,
      `<rect width="${W}" height="${H}" fill="white"/>`,
      `<text x="${L}" y="20" font-size="13">${escapeXml(pictureTitle())}</text>`,
      `<rect x="${L}" y="${T}" width="${W - L - R}" height="${H - T - B}" fill="none" stroke="#333"/>`];
    const step = niceStep(x1 - x0, 8);
    for (let x = Math.ceil(x0 / step) * step; x <= x1 + 1e-9; x += step)
      parts.push(`<line x1="${sx(x)}" y1="${H - B}" x2="${sx(x)}" y2="${H - B + 5}" stroke="#333"/>`,
                 `<text x="${sx(x)}" y="${H - B + 18}" text-anchor="middle">${+x.toPrecision(12)}</text>`);
    parts.push(`<text x="${(L + W - R) / 2}" y="${H - B + 36}" text-anchor="middle">${fieldAxis()}</text>`,
               `<text transform="translate(18 ${(T + H - B) / 2}) rotate(-90)" text-anchor="middle">${escapeXml(ylabel())} / arb. units</text>`);
    for (const m of d.markers) {
      if (m.field < x0 || m.field > x1) continue;
      const c = PAIR_COLOURS[m.pair] || '#555';
      parts.push(`<line x1="${sx(m.field)}" y1="${T + 14}" x2="${sx(m.field)}" y2="${H - B}" stroke="${c}" stroke-dasharray="4 4"/>`,
                 `<text x="${sx(m.field)}" y="${T + 11}" text-anchor="middle" fill="${c}">${escapeXml(markerLabel(m))}</text>`);
    }
    if (state.measured) {
      const m = state.measured, f = m.intensity.filter(Number.isFinite);
      const m0 = Math.min(...f), m1 = Math.max(...f) === m0 ? m0 + 1 : Math.max(...f);
      const smy = (y) => H - B - (y - m0) / (m1 - m0) * (H - T - B);
      parts.push(`<path d="${svgPath(inUnit(m.field), m.intensity, sx, smy)}" fill="none" stroke="#888"/>`);
      if (state.fitted)
        parts.push(`<path d="${svgPath(inUnit(state.fitted.field), state.fitted.fit, sx, smy)}" fill="none" stroke="#d1495b" stroke-width="1.5"/>`);
    }
    Object.values(componentsOf(d)).forEach((c, i) => parts.push(
      `<path d="${svgPath(d.field, c, sx, sy)}" fill="none" stroke="${COMPONENT_COLOURS[i % COMPONENT_COLOURS.length]}" stroke-dasharray="4 3"/>`));
    parts.push(`<path d="${svgPath(d.field, d.spectrum, sx, sy)}" fill="none" stroke="#1f4e9a" stroke-width="1.5"/>`);
    let lx = L;
    parts.push('<g class="legend">');
    for (const e of legendEntries()) {
      parts.push(`<line x1="${lx}" y1="${H - 14}" x2="${lx + 24}" y2="${H - 14}" stroke="${e.colour}" stroke-width="2"${e.dash ? ' stroke-dasharray="4 3"' : ''}/>`,
                 `<text x="${lx + 30}" y="${H - 10}">${escapeXml(e.label)}</text>`);
      lx += 44 + 7 * e.label.length;
    }
    parts.push('</g>', '</svg>');
    save(new Blob([parts.join('\n')], { type: 'image/svg+xml' }), 'powder.svg');
  }

  // ---- a measured file

  function bytesToBase64(buffer) {
    const bytes = new Uint8Array(buffer);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }

  function loadMessage(text, error) {
    const m = $('load-message');
    m.textContent = text;
    m.hidden = !text;
    m.classList.toggle('error', !!error);
  }

  // The two halves of a measured file: a descriptor and its data.
  const HALVES = [{ descriptor: 'dsc', data: 'dta' }, { descriptor: 'par', data: 'spc' }];
  const extensionOf = (name) => (/\.([^.]+)$/.exec(name) || [])[1]?.toLowerCase() || '';
  const stemOf = (name) => name.replace(/\.[^.]+$/, '');

  // A lone half waits for the other: picking the .DTA after its .DSC (or
  // the reverse) loads both; anything else is read alone.
  function pairHalves(files) {
    if (files.length === 1 && state.halfPicked) {
      const [a, b] = [state.halfPicked, files[0]];
      const pair = HALVES.find((h) => [extensionOf(a.name), extensionOf(b.name)].sort().join() === [h.descriptor, h.data].sort().join());
      if (pair && stemOf(a.name).toLowerCase() === stemOf(b.name).toLowerCase()) {
        state.halfPicked = null;
        return [a, b];
      }
    }
    state.halfPicked = null;
    if (files.length === 1) {
      const ext = extensionOf(files[0].name);
      const half = HALVES.find((h) => h.descriptor === ext || h.data === ext);
      if (half) {
        const other = (ext === half.descriptor ? half.data : half.descriptor).toUpperCase();
        state.halfPicked = files[0];
        loadMessage(`${files[0].name} is one half of a measurement: pick its .${other} too ` +
                    `(${stemOf(files[0].name)}.${other}), or both files at once.`, true);
        return null;
      }
    }
    return files;
  }

  // Sends the files (a descriptor first) to /api/load; the answer, or null
  // once the message says why not.
  async function upload(files, pretrigger) {
    const body = { name: files[0].name, data: bytesToBase64(await files[0].arrayBuffer()) };
    if (files[1]) body.companion = { name: files[1].name, data: bytesToBase64(await files[1].arrayBuffer()) };
    if (pretrigger) body.pretrigger = pretrigger;
    loadMessage('Reading ' + files.map((f) => f.name).join(' and ') + '…');
    let response, answer;
    try {
      response = await fetch('api/load', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      answer = await response.json();
    } catch (e) {
      loadMessage('No answer from the server: ' + e.message, true);
      return null;
    }
    if (response.status === 501) { loadMessage('Measured files cannot be read by this build yet: ' + answer.error, true); return null; }
    if (!response.ok) { loadMessage(answer.error || 'HTTP ' + response.status, true); return null; }
    return answer;
  }

  async function loadFiles(picked) {
    let files = Array.from(picked);
    if (!files.length) return;
    if (files.length > 2) { loadMessage('Give one file, or a descriptor with its data file (two).', true); return; }
    files = pairHalves(files);
    if (!files) return;
    // A descriptor (.DSC, .par) is the file; the other its companion.
    files.sort((a, b) => Number(/\.(dsc|par)$/i.test(b.name)) - Number(/\.(dsc|par)$/i.test(a.name)));
    const total = files.reduce((n, f) => n + f.size, 0);
    if (state.limits.upload_bytes && total * 4 / 3 > state.limits.upload_bytes) {
      loadMessage(`The files are ${total} bytes; the server takes about ${Math.floor(state.limits.upload_bytes * 3 / 4)} at most.`, true);
      return;
    }
    $('map-pretrigger').value = '';
    const answer = await upload(files);
    if (!answer) return;
    if (answer.map) { showMap(answer, files); return; }
    state.map = null;
    $('map-panel').hidden = true;
    state.measured = { field: answer.field, intensity: answer.intensity, frequency_MHz: answer.frequency_MHz, name: files[0].name };
    state.fitted = null;
    loadMessage(`${files[0].name}: ${answer.field.length} points` +
                (answer.frequency_MHz ? `, ${answer.frequency_MHz} MHz (the simulation follows it)` : ''));
    measuredShown(answer.frequency_MHz);
  }

  // A measured spectrum is there: removable, fittable, and the simulation at its frequency.
  function measuredShown(frequency) {
    $('clear-measured').hidden = false;
    $('fit').hidden = false;
    if (frequency && state.controls.has('freq')) state.controls.get('freq').set(String(frequency));
    plotShape = '';
    request('full');
  }

  function clearMeasured() {
    state.measured = null;
    state.fitted = null;
    state.map = null;
    $('map-panel').hidden = true;
    $('clear-measured').hidden = true;
    $('fit').hidden = true;
    loadMessage('');
    plotShape = '';
    redraw();
  }

  // ---- a field x time map: its picture, and the slice overlaid and fitted

  // Blue emission, white zero, red absorption, as the map command draws it.
  const MAP_PALETTE = [[-1, [0x21, 0x66, 0xac]], [-0.5, [0x92, 0xc5, 0xde]], [0, [0xf7, 0xf7, 0xf7]],
                       [0.5, [0xf4, 0xa5, 0x82]], [1, [0xb2, 0x18, 0x2b]]];
  function mapColour(x) {
    const v = Math.max(-1, Math.min(1, x));
    let i = 0;
    while (i < MAP_PALETTE.length - 2 && v > MAP_PALETTE[i + 1][0]) i++;
    const [x0, c0] = MAP_PALETTE[i], [x1, c1] = MAP_PALETTE[i + 1];
    const t = (v - x0) / (x1 - x0);
    return c0.map((c, k) => Math.round(c + t * (c1[k] - c)));
  }

  // Times in ns or µs, whichever the map's span reads better in.
  function timeUnit(map) {
    const span = Math.max(Math.abs(map.time_range[0]), Math.abs(map.time_range[1]));
    return span >= 2000 ? { name: 'µs', per: 1000 } : { name: 'ns', per: 1 };
  }
  const shortNumber = (v) => String(+v.toPrecision(4));
  function timeText(ns, map) {
    const u = timeUnit(map);
    return shortNumber(ns / u.per) + ' ' + u.name;
  }
  const fieldText = (gauss) => shortNumber(gauss / gaussPerUnit()) + ' ' + unitName();

  // The slider's slice: the map's times are evenly spaced.
  const sliderTime = (map) => map.time_range[0] + Number($('map-time').value) * map.time_step;

  // Windows of 1, 2, 5, 10, ... slices, while they fit in half the span.
  function windowChoices(map) {
    const select = $('map-window');
    select.textContent = '';
    const span = map.time_range[1] - map.time_range[0];
    const add = (ns, text) => {
      const o = document.createElement('option');
      o.value = String(ns); o.textContent = text;
      select.append(o);
    };
    add(0, 'one slice');
    for (const k of [2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000])
      if (k * map.time_step <= span / 2) add(k * map.time_step, timeText(k * map.time_step, map));
    // A window of about a twentieth of the span smooths the noise and keeps the kinetics.
    const options = Array.from(select.options).map((o) => Number(o.value));
    select.value = String(options.filter((w) => w <= span / 20).pop() || 0);
  }

  // The display row with the most signal: where the slider starts.
  function strongestTime(map) {
    const d = map.display, nf = d.field.length;
    let best = 0, bestSum = -1;
    d.time.forEach((t, b) => {
      if (t < 0) return;
      let sum = 0;
      for (let a = 0; a < nf; a++) sum += Math.abs(d.levels[a + nf * b]);
      if (sum > bestSum) { bestSum = sum; best = t; }
    });
    return best;
  }

  function showMap(answer, files) {
    state.map = { answer, files, pretrigger: $('map-pretrigger').value.trim(), slice: null, sliceRequests: 0,
                  sliceAnswers: 0, busy: false, again: false, reloaded: false };
    state.fitted = null;
    loadMessage('');
    windowChoices(answer);
    const slider = $('map-time');
    slider.max = String(answer.times - 1);
    slider.value = String(answer.time_step > 0 ? Math.round((strongestTime(answer) - answer.time_range[0]) / answer.time_step) : 0);
    $('map-panel').hidden = false;
    mapLine();
    fetchSlice();
    measuredShown(answer.frequency_MHz);
  }

  // One line: what was loaded, in the page's unit.
  function mapLine() {
    const m = state.map.answer;
    $('map-line').textContent = `${m.name}: ${m.fields} fields × ${m.times} times, ` +
      `${fieldText(m.field_range[0])} to ${fieldText(m.field_range[1])}, ` +
      `${timeText(m.time_range[0], m)} to ${timeText(m.time_range[1], m)}` +
      (m.frequency_MHz ? `, ${m.frequency_MHz} MHz` : '') + `; pre-trigger: ${m.pretrigger}`;
  }

  // The slice at the slider's time over the chosen window, from the full
  // data on the server; one request at a time, the latest position last.
  async function fetchSlice() {
    const held = state.map;
    if (!held) return;
    const m = held.answer;
    $('map-time-value').textContent = timeText(sliderTime(m), m);
    if (held.busy) { held.again = true; return; }
    held.busy = true;
    held.sliceRequests++;
    let response, answer;
    try {
      response = await fetch('api/slice', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ map: m.map, time: sliderTime(m), window: Number($('map-window').value) }) });
      answer = await response.json();
    } catch (e) {
      answer = { error: 'no answer from the server: ' + e.message };
    }
    held.busy = false;
    if (state.map !== held) return;
    held.sliceAnswers++;
    if (response && response.ok) {
      held.slice = answer;
      held.reloaded = false;
      state.measured = { field: answer.field, intensity: answer.intensity, frequency_MHz: answer.frequency_MHz,
                         name: m.name + ' at ' + timeText(answer.time_ns, m) };
      state.fitted = null;
      loadMessage('');
      redraw();
    } else {
      loadMessage(answer.error || 'HTTP ' + response.status, true);
      // The server lets a map go once its address has loaded newer ones: the files are read again, once.
      if (response && response.status === 404 && !held.reloaded) {
        held.reloaded = true;
        const again = await upload(held.files, held.pretrigger);
        if (again && again.map && state.map === held) { held.answer = again; held.again = true; }
      }
    }
    if (held.again) { held.again = false; fetchSlice(); }
  }

  async function reloadWithPretrigger() {
    if (!state.map) return;
    const answer = await upload(state.map.files, $('map-pretrigger').value.trim());
    if (answer && answer.map) showMap(answer, state.map.files);
  }

  function mapSize() {
    const width = plotSize().width;
    return { width, height: Math.max(260, Math.round(width * 0.3)) };
  }

  // The map on the canvas: field across, time up, a colour bar at the right,
  // and the slice's window marked.
  function drawMap() {
    if (!state.map) return;
    const m = state.map.answer, d = m.display, nf = d.field.length, nt = d.time.length;
    const { width, height } = mapSize(), ratio = window.devicePixelRatio || 1;
    const canvas = $('map');
    canvas.width = width * ratio; canvas.height = height * ratio;
    canvas.style.width = width + 'px'; canvas.style.height = height + 'px';
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = 'white';
    ctx.fillRect(0, 0, width, height);
    const L = 70, R = 90, T = 10, B = 44, W = width - L - R, H = height - T - B;
    // The cells, one pixel each, stretched over the plot.
    const cells = document.createElement('canvas');
    cells.width = nf; cells.height = nt;
    const image = cells.getContext('2d').createImageData(nf, nt);
    for (let b = 0; b < nt; b++)
      for (let a = 0; a < nf; a++) {
        const [r, g, bl] = mapColour(d.levels[a + nf * b] / d.full_scale), at = 4 * (a + nf * (nt - 1 - b));
        image.data[at] = r; image.data[at + 1] = g; image.data[at + 2] = bl; image.data[at + 3] = 255;
      }
    cells.getContext('2d').putImageData(image, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(cells, L, T, W, H);
    // Axes over the cells' extent: half a cell beyond the first and last centres.
    const extent = (v) => {
      const half = v.length > 1 ? (v[v.length - 1] - v[0]) / (v.length - 1) / 2 : 0.5;
      return [v[0] - half, v[v.length - 1] + half];
    };
    const per = gaussPerUnit(), [f0, f1] = extent(d.field).map((b) => b / per);
    const tu = timeUnit(m), [t0, t1] = extent(d.time).map((t) => t / tu.per);
    const sx = (f) => L + (f - f0) / (f1 - f0) * W, sy = (t) => T + H - (t - t0) / (t1 - t0) * H;
    // A click on the cells picks the time under it (ns); the pointer reads the cell under it.
    state.map.timeAt = (y) => (y >= T && y <= T + H ? (t0 + (T + H - y) / H * (t1 - t0)) * tu.per : null);
    state.map.cellText = (x, y) => {
      const a = Math.floor((x - L) / W * nf), b = Math.floor((T + H - y) / H * nt);
      if (a < 0 || a >= nf || b < 0 || b >= nt) return '';
      return `${fieldText(d.field[a])}, ${timeText(d.time[b], m)}: ${+(d.levels[a + nf * b] / d.full_scale * d.largest).toPrecision(3)}`;
    };
    ctx.strokeStyle = '#333'; ctx.fillStyle = '#1b1f24'; ctx.lineWidth = 1;
    ctx.font = '12px system-ui, sans-serif';
    ctx.strokeRect(L, T, W, H);
    ctx.textAlign = 'center'; ctx.textBaseline = 'top';
    const fs = niceStep(f1 - f0, Math.max(2, Math.floor(W / 90)));
    for (let f = Math.ceil(f0 / fs) * fs; f <= f1 + 1e-9; f += fs) {
      ctx.beginPath(); ctx.moveTo(sx(f), T + H); ctx.lineTo(sx(f), T + H + 5); ctx.stroke();
      ctx.fillText(String(+f.toPrecision(12)), sx(f), T + H + 7);
    }
    ctx.fillText(fieldAxis(), L + W / 2, T + H + 24);
    ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
    const ts = niceStep(t1 - t0, Math.max(2, Math.floor(H / 40)));
    for (let t = Math.ceil(t0 / ts) * ts; t <= t1 + 1e-9; t += ts) {
      ctx.beginPath(); ctx.moveTo(L - 5, sy(t)); ctx.lineTo(L, sy(t)); ctx.stroke();
      ctx.fillText(String(+t.toPrecision(12)), L - 7, sy(t));
    }
    ctx.save();
    ctx.translate(16, T + H / 2); ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText('time t / ' + tu.name, 0, 0);
    ctx.restore();
    // The window of the slice shown: a band between its first and last slice.
    const slice = state.map.slice;
    if (slice) {
      const y0 = sy(slice.from_ns / tu.per), y1 = sy(slice.to_ns / tu.per);
      ctx.fillStyle = 'rgba(0, 0, 0, 0.12)';
      ctx.fillRect(L, Math.min(y0, y1), W, Math.max(1, Math.abs(y1 - y0)));
      ctx.strokeStyle = '#000'; ctx.setLineDash([5, 3]);
      for (const y of y0 === y1 ? [y0] : [y0, y1]) { ctx.beginPath(); ctx.moveTo(L, y); ctx.lineTo(L + W, y); ctx.stroke(); }
      ctx.setLineDash([]);
      state.map.drawnWindow = [slice.from_ns, slice.to_ns];
    }
    // The colour bar, symmetric about zero.
    const cx = L + W + 14, cw = 14;
    for (let y = 0; y < H; y++) {
      const [r, g, bl] = mapColour(1 - 2 * y / (H - 1));
      ctx.fillStyle = `rgb(${r},${g},${bl})`;
      ctx.fillRect(cx, T + y, cw, 1);
    }
    ctx.strokeStyle = '#333'; ctx.strokeRect(cx, T, cw, H);
    ctx.fillStyle = '#1b1f24'; ctx.textAlign = 'left'; ctx.textBaseline = 'middle';
    const big = d.largest;
    for (const [v, y] of [[big, T], [0, T + H / 2], [-big, T + H]])
      ctx.fillText(tickText(null, [v])[0], cx + cw + 4, y);
    ctx.save();
    ctx.translate(width - 8, T + H / 2); ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText('intensity / arb. units', 0, 0);
    ctx.restore();
    mapLine();
  }

  // ---- a fit: started as a job, polled, stoppable

  function fitMessage(text, error) {
    const m = $('fit-message');
    m.textContent = text;
    m.hidden = !text;
    m.classList.toggle('error', !!error);
  }

  async function startFit() {
    if (!state.measured) return;
    const vary = Array.from(document.querySelectorAll('#vary input:checked')).map((b) => b.value);
    if (!vary.length) { fitMessage('Tick at least one option to vary.', true); return; }
    const body = { data: { field: state.measured.field, intensity: state.measured.intensity,
                           frequency_MHz: state.measured.frequency_MHz }, vary, options: currentValues() };
    const response = await fetch('api/fit', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const answer = await response.json();
    if (response.status === 501) { fitMessage('Fitting is not available in this build yet: ' + answer.error, true); return; }
    if (!response.ok) { fitMessage(answer.error || 'HTTP ' + response.status, true); return; }
    state.fitJob = answer.job;
    $('fit-cancel').hidden = false;
    $('fit-start').disabled = true;
    $('fit-progress').hidden = false;
    fitMessage('Fitting…');
    poll(answer.job);
  }

  async function poll(job) {
    while (state.fitJob === job) {
      const response = await fetch('api/fit/' + job);
      const s = await response.json();
      if (!response.ok) { fitMessage(s.error, true); break; }
      if (s.total > 0) { $('fit-progress').max = s.total; $('fit-progress').value = s.done; }
      if (s.state === 'done') { showFit(s.result); break; }
      if (s.state === 'failed') { fitMessage(s.error, true); break; }
      if (s.state === 'cancelled') { fitMessage('Stopped.'); break; }
      await new Promise((r) => setTimeout(r, 250));
    }
    if (state.fitJob === job) state.fitJob = null;
    $('fit-cancel').hidden = true;
    $('fit-start').disabled = false;
    $('fit-progress').hidden = true;
  }

  async function cancelFit() {
    if (state.fitJob) await fetch('api/fit/' + state.fitJob, { method: 'DELETE' });
  }

  // v to the decimals that show the uncertainty u with two significant digits.
  function roundedTo(v, u) {
    if (!Number.isFinite(v)) return String(v);
    if (!(Number.isFinite(u) && u > 0)) return String(+v.toPrecision(6));
    const place = Math.floor(Math.log10(u)) - 1;  // the second significant digit of u
    return place < 0 ? v.toFixed(Math.min(-place, 20)) : String(Math.round(v / 10 ** place) * 10 ** place);
  }

  function cell(tr, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    tr.append(td);
    return td;
  }

  function showFit(result) {
    const tbody = $('fit-result').querySelector('tbody');
    tbody.textContent = '';
    let clipped = false;
    const names = Object.keys(result.parameters);
    for (const name of names) {
      const p = result.parameters[name];
      const u = p.uncertainty === null ? NaN : p.uncertainty;
      const tr = document.createElement('tr');
      tr.dataset.name = name;
      cell(tr, name);
      cell(tr, roundedTo(p.value, u), 'number');
      cell(tr, Number.isFinite(u) ? roundedTo(u, u) : 'undetermined', 'number');
      let interval = '';
      if (p.ci95) {
        let [lo, hi] = p.ci95;
        const clip = NON_NEGATIVE.test(name) && lo < 0;
        if (clip) { lo = 0; clipped = true; }
        interval = roundedTo(lo, u) + ' to ' + roundedTo(hi, u) + (clip ? ' *' : '');
      }
      cell(tr, interval, 'number');
      cell(tr, p.unit || '');
      cell(tr, p.at_bound ? 'at a bound' + (p.bounds ? ' (' + p.bounds.map((b) => +b.toPrecision(6)).join(' to ') + ')' : '') : '',
           p.at_bound ? 'flag' : '');
      tbody.append(tr);
    }
    // Populations fitted linearly: the normalised triple (smallest 0, sum 1).
    for (const [name, p] of Object.entries(result.populations || {})) {
      const u = p.uncertainty === null ? NaN : p.uncertainty;
      const tr = document.createElement('tr');
      cell(tr, name + ' (normalised)');
      cell(tr, p.value === null ? 'nan' : roundedTo(p.value, u), 'number');
      cell(tr, Number.isFinite(u) ? roundedTo(u, u) : '', 'number');
      tbody.append(tr);
    }
    $('fit-result').hidden = false;
    $('fit-clip-note').hidden = !clipped;
    showCorrelation(names, result.correlation && result.correlation.matrix);
    const status = result.status ? result.status + (result.status_detail ? ` (${result.status_detail})` : '') + '. ' : '';
    $('fit-status').textContent = status + `rmsd ${+Number(result.rmsd).toPrecision(4)}` +
      (result.points ? ` over ${result.points} points` : '') + `, ${result.evaluations} evaluations, ` +
      `${Number(result.seconds).toFixed(1)} s.`;
    $('fit-status').hidden = false;
    fitMessage('The fitted values are set above.');
    const per = gaussPerUnit();
    state.fitted = { field: result.field.map((b) => b * per), fit: result.fit,
                     residual: result.residual || result.data.map((d, i) => d - result.fit[i]) };
    for (const name of names)
      if (state.controls.has(name)) state.controls.get(name).set(String(result.parameters[name].value));
    plotShape = '';
    request('full');
  }

  // The correlation matrix of the fitted parameters, strong ones marked.
  function showCorrelation(names, matrix) {
    const table = $('fit-correlation');
    table.textContent = '';
    if (!matrix || names.length < 2) { table.hidden = true; return; }
    const head = document.createElement('tr');
    cell(head, 'correlation');
    for (const n of names) cell(head, n);
    table.append(head);
    names.forEach((n, i) => {
      const tr = document.createElement('tr');
      cell(tr, n);
      names.forEach((_, j) => {
        const r = matrix[i][j];
        cell(tr, r === null || !Number.isFinite(r) ? '–' : r.toFixed(2), i !== j && Math.abs(r) > 0.9 ? 'number strong' : 'number');
      });
      table.append(tr);
    });
    table.hidden = false;
  }

  // ---- start

  function wire() {
    $('controls').addEventListener('submit', (e) => e.preventDefault());
    $('download-csv').addEventListener('click', downloadCsv);
    $('download-svg').addEventListener('click', downloadSvg);
    $('download-png').addEventListener('click', downloadPng);
    $('copy-link').addEventListener('click', () => navigator.clipboard && navigator.clipboard.writeText(location.href));
    $('reset').addEventListener('click', () => { setValues({}); request('full'); });
    $('file').addEventListener('change', (e) => loadFiles(e.target.files));
    $('clear-measured').addEventListener('click', clearMeasured);
    $('map-time').addEventListener('input', fetchSlice);
    $('map').addEventListener('mousemove', (e) => {
      if (state.map && state.map.cellText) $('map-cursor').textContent = state.map.cellText(e.offsetX, e.offsetY);
    });
    $('map').addEventListener('mouseleave', () => { $('map-cursor').textContent = ''; });
    $('map').addEventListener('click', (e) => {
      const held = state.map, t = held && held.timeAt ? held.timeAt(e.offsetY) : null;
      if (t === null || !(held.answer.time_step > 0)) return;
      $('map-time').value = String(Math.round((t - held.answer.time_range[0]) / held.answer.time_step));
      fetchSlice();
    });
    $('map-window').addEventListener('change', fetchSlice);
    $('map-pretrigger').addEventListener('change', reloadWithPretrigger);
    $('fit-start').addEventListener('click', startFit);
    $('fit-cancel').addEventListener('click', cancelFit);
    const area = $('plot-area');
    area.addEventListener('dragover', (e) => { e.preventDefault(); area.classList.add('dragging'); $('drop-hint').hidden = false; });
    area.addEventListener('dragleave', () => { area.classList.remove('dragging'); $('drop-hint').hidden = true; });
    area.addEventListener('drop', (e) => {
      e.preventDefault();
      area.classList.remove('dragging');
      $('drop-hint').hidden = true;
      loadFiles(e.dataTransfer.files);
    });
    window.addEventListener('hashchange', () => { setValues(readAddress()); readPairAddress(); request('full'); });
  }

  async function start() {
    const response = await fetch('api/options');
    const tables = await response.json();
    state.options = tables.powder;
    state.limits = tables.limits;
    for (const o of state.options) state.defaults[o.name] = o.default;
    buildControls();
    buildPairControls(tables['triplet-pair']);
    wire();
    setValues(readAddress());
    readPairAddress();
    request('full');
  }

  start().catch((e) => showError('the page could not start: ' + e.message));
})();
