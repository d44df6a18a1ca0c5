// The page in headless Chromium, served by `tripletsim serve --port 0`.
//
//   TRIPLETSIM_TOOL         the tool (required)
//   playwright-core         from web/tests/node_modules, which .ci/install fills (npm ci here)
//   CHROMIUM                the browser (default /usr/bin/chromium)
//   TRIPLETSIM_SCREENSHOT   where to save a picture of the page (optional; docs/page.png is one)
//   TRIPLETSIM_SCREENSHOTS  a folder for pictures of the fit report at desktop and laptop width
//                           (optional; docs/page-fit-desktop.png and docs/page-fit-laptop.png,
//                           and docs/page-map.png of a field x time map)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';

const tool = process.env.TRIPLETSIM_TOOL;
if (!tool) throw new Error('set TRIPLETSIM_TOOL (ctest does)');
const { chromium } = (await import('playwright-core').catch((error) => {
  throw new Error('playwright-core is missing: run `npm ci` in web/tests (.ci/install does): ' + error.message);
})).default;

let server, url, browser, serverOutput = '';

before(async () => {
  server = spawn(tool, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no URL from the server: ' + serverOutput)), 10000);
    const listen = (chunk) => {
      serverOutput += chunk;
      const m = /serving (http:\/\/\S+)/.exec(serverOutput);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    server.stdout.on('data', listen);
    server.stderr.on('data', listen);
    server.on('exit', (code) => reject(new Error('the server exited with ' + code + ': ' + serverOutput)));
  });
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
});

after(async () => {
  if (browser) await browser.close();
  if (!server || server.exitCode !== null) return;
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  server.kill('SIGINT');
  const { code } = await exited;
  // Ctrl-C stops the server cleanly: exit status 0 and its last word.
  assert.equal(code, 0, serverOutput);
  assert.match(serverOutput, /stopped/);
});

async function api(path, body) {
  const response = await fetch(url + path, body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return { status: response.status, json: await response.json() };
}

// A page with its console errors collected, once it has drawn a full spectrum.
async function openPage(hash = '') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 }, acceptDownloads: true });
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url + hash);
  await waitForFullDraw(page, 0);
  return page;
}

// Waits until an answer newer than `answers` has been drawn on the full grid.
function waitForFullDraw(page, answers) {
  return page.waitForFunction((n) => {
    const s = window.tripletsim;
    return s && s.drawn && !s.drawn.coarse && s.answers > n && s.requests === s.answers + s.aborted;
  }, answers, { timeout: 15000 });
}

const state = (page) => page.evaluate(() => {
  const s = window.tripletsim;
  return { drawn: { body: s.drawn.body, spectrum: s.drawn.spectrum, markers: s.drawn.markers },
           markersDrawn: s.markersDrawn, answers: s.answers, coarseDraws: s.coarseDraws };
});

test('the page loads with its controls and no console errors', async () => {
  const page = await openPage();
  const options = (await api('api/options')).json.powder.map((o) => o.name);
  const s = await state(page);
  assert.equal(s.drawn.spectrum.length, 2001);
  assert.equal(s.markersDrawn.length, 9, 'x, y, z for each of the three level pairs');
  for (const name of ['D', 'E', 'width', 'temperature', 'populations', 'D-strain', 'tdm']) {
    const hidden = await page.locator('#control-' + name).evaluate((e) => e.hidden || e.closest('fieldset').hidden);
    assert.equal(hidden, !options.includes(name), name + ' is shown exactly when the server knows it');
  }
  if (process.env.TRIPLETSIM_SCREENSHOT) await page.screenshot({ path: process.env.TRIPLETSIM_SCREENSHOT });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('dragging the D slider redraws the plot and moves the markers to the engine\'s fields', async () => {
  const page = await openPage();
  const before = await state(page);
  const box = await page.locator('#slider-D').boundingBox();
  const thumb = 0.5;  // the slider spans a range around the value
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 8 + (box.width - 16) * thumb, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(box.x + 8 + (box.width - 16) * thumb - 6 * i, y);
    await page.waitForTimeout(30);
  }
  await page.mouse.up();
  await waitForFullDraw(page, before.answers);
  const after = await state(page);
  const D = await page.locator('#value-D').inputValue();
  assert.ok(Number(D) < 0.1003 - 0.005, 'the slider moved D down: ' + D);
  assert.equal(after.drawn.body.D, D);
  assert.ok(after.coarseDraws > 0, 'spectra on the coarse grid were drawn while dragging');
  assert.notDeepEqual(after.drawn.spectrum, before.drawn.spectrum);
  assert.match(page.url(), new RegExp('D=' + D.replace('.', '\\.')));

  // The markers drawn are /api/fields's resonances along x, y and z for the new D.
  const want = [];
  for (const dir of ['x', 'y', 'z'])
    for (const r of (await api('api/fields', { D, dir })).json.resonances) want.push(`${dir} ${r.pair} ${r.field}`);
  const drawn = after.markersDrawn.map((m) => `${m.direction} ${m.pair} ${m.field}`);
  assert.deepEqual(drawn.sort(), want.sort());
  // ... and they moved on the plot: the z line of 1-2 sits at a lower field for a smaller D.
  const zBefore = before.markersDrawn.find((m) => m.direction === 'z' && m.pair === '1-2');
  const zAfter = after.markersDrawn.find((m) => m.direction === 'z' && m.pair === '1-2');
  assert.ok(zAfter.x < zBefore.x - 5, `z marker moved from ${zBefore.x} to ${zAfter.x} px`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a link reproduces the view', async () => {
  const page = await openPage('#D=0.07&width=40&harmonic=1');
  const s = await state(page);
  assert.deepEqual(s.drawn.body, { D: '0.07', width: '40', harmonic: '1' });
  assert.equal(await page.locator('#value-width').inputValue(), '40');
  assert.equal(await page.locator('#value-harmonic').inputValue(), '1');
  await page.close();
});

test('species are added and removed, drawn beside the sum, and kept in the link', async () => {
  const page = await openPage('#bmin=3000&bmax=3800&D=0.05&E=0.005');
  let answers = (await state(page)).answers;
  await page.locator('#add-radical').click();
  await waitForFullDraw(page, answers);
  let s = await page.evaluate(() => ({ body: window.tripletsim.drawn.body,
                                       components: Object.keys(window.tripletsim.drawn.answer.components || {}) }));
  assert.equal(s.body.add, 'radical:g=2.0030,width=8G,weight=0.3');
  assert.deepEqual(s.components, ['triplet', 'radical']);
  // The keys are edited as text; the page's link brings the component back.
  answers = (await state(page)).answers;
  await page.locator('#components .component-keys').fill('g=2.0050,width=4G');
  await waitForFullDraw(page, answers);
  assert.match(page.url(), /add=radical%3Ag%3D2\.0050%2Cwidth%3D4G/);
  const again = await openPage(new URL(page.url()).hash);
  assert.equal(await again.locator('#components .component-keys').inputValue(), 'g=2.0050,width=4G');
  await again.close();
  answers = (await state(page)).answers;
  await page.locator('#components .component-remove').click();
  await waitForFullDraw(page, answers);
  s = await page.evaluate(() => ({ body: window.tripletsim.drawn.body, answer: window.tripletsim.drawn.answer }));
  assert.equal(s.body.add, undefined);
  assert.equal(s.answer.components, undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('pair mode draws two coupled triplets with J and the second triplet, and keeps them in the link', async () => {
  const page = await openPage('#bmin=2500&bmax=4500&orientations=300');
  let answers = (await state(page)).answers;
  await page.locator('#pair-mode').check();
  await waitForFullDraw(page, answers);
  let s = await page.evaluate(() => ({ body: window.tripletsim.drawn.body, answer: window.tripletsim.drawn.answer }));
  assert.equal(s.answer.command, 'triplet-pair');
  assert.equal(s.body.bmin, '2500');
  assert.ok(s.answer.spectrum.some((y) => y !== 0));
  assert.equal(await page.locator('#download-csv').isDisabled(), true);
  answers = (await state(page)).answers;
  await page.locator('#value-J').fill('0.3');
  await waitForFullDraw(page, answers);
  s = await page.evaluate(() => window.tripletsim.drawn.body);
  assert.equal(s.J, '0.3');
  assert.match(page.url(), /pair=on/);
  assert.match(page.url(), /J=0\.3/);
  const again = await openPage(new URL(page.url()).hash);
  assert.equal(await again.locator('#pair-mode').isChecked(), true);
  assert.equal(await again.locator('#value-J').inputValue(), '0.3');
  await again.close();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a bad value shows the server\'s message and breaks nothing', async () => {
  const page = await openPage();
  await page.locator('#value-D').fill('abc');
  await page.locator('#message').waitFor({ state: 'visible' });
  assert.match(await page.locator('#message').textContent(), /^--D: 'abc'/);
  // The server goes on answering, and a good value clears the message.
  assert.equal((await api('api/options')).status, 200);
  const answers = (await state(page)).answers;
  await page.locator('#value-D').fill('0.09');
  await waitForFullDraw(page, answers);
  assert.equal(await page.locator('#message').isHidden(), true);
  await page.close();
});

test('downloads: the command line\'s CSV, an SVG and a PNG of the plot', async () => {
  const page = await openPage('#D=0.08');
  const csvText = await fetch(url + 'api/powder?format=csv', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ D: '0.08' }),
  }).then((r) => r.text());
  for (const [button, check] of [
    ['#download-csv', (b) => assert.equal(b.toString(), csvText)],
    ['#download-svg', (b) => assert.match(b.toString(), /^<svg[^]*<path d="M/)],
    ['#download-png', (b) => assert.equal(b.subarray(1, 4).toString(), 'PNG')],
  ]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    check(await readFile(await download.path()));
  }
  await page.close();
});

// A measured spectrum the test makes: the simulation itself as two columns.
async function measuredFile() {
  const { json } = await api('api/powder', { D: 0.095, orientations: 2000, points: 501 });
  const lines = json.field.map((b, i) => `${b} ${json.spectrum[i]}`);
  return { name: 'measured.txt', mimeType: 'text/plain', buffer: Buffer.from(lines.join('\n') + '\n') };
}

// The file is read: its points are announced, not an error.
async function loadIntoPage(page) {
  await page.setInputFiles('#file', await measuredFile());
  await page.waitForFunction(() => {
    const m = document.getElementById('load-message');
    return !m.hidden && !m.textContent.startsWith('Reading');
  });
  const message = page.locator('#load-message');
  assert.match(await message.textContent(), /^measured\.txt: 501 points/);
  assert.equal(await message.evaluate((m) => m.classList.contains('error')), false);
}

test('a measured file is plotted underneath', async () => {
  const page = await openPage();
  await loadIntoPage(page);
  // field, simulated, measured: the plot is redrawn once the full spectrum is back
  await page.waitForFunction(() => window.tripletsim.measured && document.querySelectorAll('#plot .u-series').length === 3);
  assert.equal(await page.locator('#fit').isVisible(), true);
  await page.close();
});

test('a fit runs to its result with uncertainties', async () => {
  const page = await openPage();
  await loadIntoPage(page);
  await page.locator('#fit-start').click();
  // The result, or the message that says why there is none.
  await page.waitForFunction(() => !document.getElementById('fit-result').hidden ||
                                   document.getElementById('fit-message').classList.contains('error'),
                             null, { timeout: 90000 });
  assert.equal(await page.locator('#fit-result').isVisible(), true, await page.locator('#fit-message').textContent());
  const rows = await page.locator('#fit-result tbody tr').count();
  assert.ok(rows >= 3, 'D, E and width');
  await page.locator('#residual-plot canvas').waitFor();
  if (process.env.TRIPLETSIM_SCREENSHOTS)
    for (const [name, width, height] of [['desktop', 1600, 1500], ['laptop', 1280, 1400]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${process.env.TRIPLETSIM_SCREENSHOTS}/page-fit-${name}.png`, fullPage: true });
    }
  await page.close();
});

// The page's side of /api/load and /api/fit, against their contract, with
// the two routes answered in the browser: overlay, progress, result.
test('the measured overlay and the fit follow the API\'s contract (routes stubbed)', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  const field = Array.from({ length: 101 }, (_, i) => 2000 + 20 * i);
  const intensity = field.map((b) => Math.exp(-(((b - 3000) / 200) ** 2)));
  let polls = 0, fitBody = null;
  await page.route('**/api/load', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ field, intensity, frequency_MHz: 9600 }) }));
  await page.route('**/api/fit', (route) => {
    fitBody = JSON.parse(route.request().postData());
    return route.fulfill({ status: 202, contentType: 'application/json', body: '{"job": "00ab"}' });
  });
  await page.route('**/api/fit/00ab', (route) => {
    const running = { job: '00ab', state: 'running', done: ++polls, total: 4, seconds: 0.1 };
    const done = { job: '00ab', state: 'done', done: 4, total: 4, seconds: 0.4, result: {
      status: 'at-bounds',
      parameters: { D: { value: 0.0951234567, uncertainty: 0.00123456, ci95: [0.093, 0.097], unit: 'cm^-1' },
                    E: { value: 0.012, uncertainty: 0.0005, ci95: [0.011, 0.013], unit: 'cm^-1' },
                    'D-strain': { value: 0.0004, uncertainty: 0.0006, ci95: [-0.0008, 0.0016], unit: 'cm^-1',
                                  at_bound: true, bounds: [0, 0.03] } },
      correlation: { names: ['D', 'E', 'D-strain'], matrix: [[1, 0.95, 0.1], [0.95, 1, -0.2], [0.1, -0.2, 1]] },
      rmsd: 0.01, points: 101, evaluations: 40, seconds: 0.4, field, fit: intensity,
      residual: intensity.map((y) => 0.01 * Math.sin(y * 20)) } };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(polls < 3 ? running : done) });
  });
  await page.goto(url);
  await waitForFullDraw(page, 0);
  await page.setInputFiles('#file', [{ name: 'x.DSC', mimeType: 'text/plain', buffer: Buffer.from('descriptor') },
                                     { name: 'x.DTA', mimeType: 'application/octet-stream', buffer: Buffer.from('data') }]);
  await page.waitForFunction(() => window.tripletsim.measured && document.querySelectorAll('#plot .u-series').length === 3);
  assert.equal(await page.locator('#value-freq').inputValue(), '9600', 'the simulation follows the measured frequency');
  await page.locator('#fit-start').click();
  await page.locator('#fit-result').waitFor({ state: 'visible' });
  assert.deepEqual(fitBody.vary, ['D', 'E', 'width']);
  assert.equal(fitBody.data.field.length, 101);
  assert.equal(fitBody.options.freq, '9600');
  assert.equal(await page.locator('#fit-result tbody tr').count(), 3);
  const cells = (name) => page.locator(`#fit-result tr[data-name="${name}"] td`).allTextContents();
  // Two significant digits of the uncertainty set the digits of the value and the interval.
  assert.deepEqual(await cells('D'), ['D', '0.0951', '0.0012', '0.0930 to 0.0970', 'cm^-1', '']);
  // A strain cannot be negative: its interval starts at zero, marked and explained; its bound is flagged.
  assert.deepEqual(await cells('D-strain'), ['D-strain', '0.00040', '0.00060', '0.00000 to 0.00160 *', 'cm^-1',
                                             'at a bound (0 to 0.03)']);
  assert.equal(await page.locator('#fit-clip-note').isVisible(), true);
  assert.match(await page.locator('#fit-status').textContent(), /^at-bounds\. rmsd 0\.01 over 101 points/);
  assert.equal(await page.locator('#fit-correlation tr').count(), 4);
  assert.equal(await page.locator('#fit-correlation td.strong').count(), 2, 'D-E at 0.95, both ways');
  assert.equal(await page.locator('#value-D').inputValue(), '0.0951234567', 'the fitted values are set');
  await page.waitForFunction(() => document.querySelectorAll('#plot .u-series').length === 4);
  // The residual panel under the plot.
  assert.equal(await page.locator('#residual-plot').isVisible(), true);
  assert.equal(await page.locator('#residual-plot canvas').count(), 1);
  assert.equal(await page.evaluate(() => window.tripletsim.fitted.residual.length), 101);
  assert.ok(polls >= 3, 'the job was polled until done');
  await page.close();
});

test('a drag of 20 pixels moves D by a few per cent, and the slider re-centres on release', async () => {
  const page = await openPage();
  const box = await page.locator('#slider-D').boundingBox();
  const y = box.y + box.height / 2, x = box.x + box.width / 2;  // the value sits in the middle
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 10, y);
  await page.mouse.move(x + 20, y);
  await page.mouse.up();
  const D = Number(await page.locator('#value-D').inputValue());
  assert.ok(D > 0.1003 * 1.01 && D < 0.1003 * 1.08, 'D moved by 1 to 8 %: ' + D);
  const slider = await page.locator('#slider-D').evaluate((e) => ({ value: Number(e.value), max: Number(e.max),
                                                                     lo: Number(e.dataset.lo), hi: Number(e.dataset.hi) }));
  assert.equal(slider.value, slider.max / 2, 're-centred on the new value');
  assert.ok(Math.abs(slider.lo * slider.hi - D * D) < 1e-9 * D * D, 'the span is D / r to D x r');
  // A typed value stays exactly as typed.
  await waitForFullDraw(page, 0);
  const answers = (await state(page)).answers;
  await page.locator('#value-D').fill('0.0123456789');
  await waitForFullDraw(page, answers);
  assert.equal(await page.locator('#value-D').inputValue(), '0.0123456789');
  assert.equal(await page.evaluate(() => window.tripletsim.drawn.body.D), '0.0123456789');
  await page.close();
});

test('labels are whole and every choice is a select', async () => {
  for (const width of [1280, 1024]) {
    const page = await browser.newPage({ viewport: { width, height: 860 } });
    await page.goto(url);
    await waitForFullDraw(page, 0);
    const cut = await page.evaluate(() => Array.from(document.querySelectorAll('#controls .control label'))
      .filter((l) => l.offsetParent && (l.scrollWidth > l.clientWidth + 1 || l.scrollHeight > l.clientHeight + 1))
      .map((l) => l.textContent));
    assert.deepEqual(cut, [], 'at ' + width + ' px');
    for (const name of ['light', 'shape', 'harmonic', 'mode', 'field-factor', 'constants', 'unit', 'zfs-unit'])
      assert.equal(await page.locator('#value-' + name).evaluate((e) => e.tagName), 'SELECT', name);
    await page.close();
  }
});

test('the field unit toggle rewrites the fields and asks the server in millitesla', async () => {
  const page = await openPage('#bmin=3000&bmax=3800&width=25');
  const answers = (await state(page)).answers;
  await page.locator('#value-unit').selectOption('mT');
  await waitForFullDraw(page, answers);
  assert.equal(await page.locator('#value-bmin').inputValue(), '300');
  assert.equal(await page.locator('#value-bmax').inputValue(), '380');
  assert.equal(await page.locator('#value-width').inputValue(), '2.5');
  const drawn = await page.evaluate(() => ({ body: window.tripletsim.drawn.body, field: window.tripletsim.drawn.field }));
  assert.deepEqual(drawn.body, { unit: 'mT', bmin: '300', bmax: '380', width: '2.5' });
  assert.equal(drawn.field[0], 300);
  assert.equal(drawn.field[drawn.field.length - 1], 380);
  assert.equal(await page.evaluate(() => window.tripletsim.axisLabel), 'magnetic field B / mT');
  assert.match(await page.locator('#control-bmax label').textContent(), /bmax \/ mT/);
  // The same spectrum as in gauss.
  const gauss = (await api('api/powder', { bmin: '3000', bmax: '3800', width: '25' })).json;
  const mt = await page.evaluate(() => window.tripletsim.drawn.spectrum);
  assert.deepEqual(mt, gauss.spectrum);
  await page.close();
});

test('a .DSC alone asks for its .DTA and loads when it comes, and the two at once load', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  const uploads = [];
  await page.route('**/api/load', (route) => {
    uploads.push(JSON.parse(route.request().postData()));
    return route.fulfill({ status: 200, contentType: 'application/json',
                           body: JSON.stringify({ field: [3000, 3010, 3020], intensity: [0, 1, 0], frequency_MHz: 9500 }) });
  });
  await page.goto(url);
  await waitForFullDraw(page, 0);
  const file = (name) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(name) });
  await page.setInputFiles('#file', file('scan.DSC'));
  await page.locator('#load-message.error').waitFor();
  assert.match(await page.locator('#load-message').textContent(), /scan\.DSC is one half .*pick its \.DTA too \(scan\.DTA\)/);
  assert.equal(uploads.length, 0);
  await page.setInputFiles('#file', file('scan.DTA'));
  await page.waitForFunction(() => window.tripletsim.measured);
  assert.deepEqual([uploads[0].name, uploads[0].companion.name], ['scan.DSC', 'scan.DTA']);
  // The reverse order, and both at once.
  await page.setInputFiles('#file', file('b.dta'));
  assert.match(await page.locator('#load-message').textContent(), /pick its \.DSC too/);
  await page.setInputFiles('#file', [file('c.DTA'), file('c.DSC')]);
  await page.waitForFunction(() => document.getElementById('load-message').textContent.startsWith('c.DSC'));
  assert.deepEqual([uploads[1].name, uploads[1].companion.name], ['c.DSC', 'c.DTA']);
  await page.close();
});

test('populations are in the fit list and go to the fit', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  let fitBody = null;
  await page.route('**/api/load', (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ field: [3000, 3010, 3020], intensity: [0, 1, 0], frequency_MHz: 9500 }) }));
  await page.route('**/api/fit', (route) => {
    fitBody = JSON.parse(route.request().postData());
    return route.fulfill({ status: 400, contentType: 'application/json', body: '{"error": "stub"}' });
  });
  await page.goto(url + '#populations=xyz:0.1,0.3,0.6');
  await waitForFullDraw(page, 0);
  await page.setInputFiles('#file', { name: 'm.txt', mimeType: 'text/plain', buffer: Buffer.from('1 2\n') });
  await page.locator('#fit').waitFor();
  await page.locator('#vary-populations').check();
  await page.locator('#fit-start').click();
  await page.locator('#fit-message.error').waitFor();
  assert.deepEqual(fitBody.vary, ['D', 'E', 'width', 'populations']);
  assert.equal(fitBody.options.populations, 'xyz:0.1,0.3,0.6');
  await page.close();
});

test('the downloaded pictures carry a title and a legend', async () => {
  const page = await openPage('#populations=xyz:0,0,1&add=radical:g=2.0030,width=8G,weight=0.3');
  const [svg] = await Promise.all([page.waitForEvent('download'), page.click('#download-svg')]);
  const text = (await readFile(await svg.path())).toString();
  assert.match(text, /<text[^>]*>Powder spectrum: g = 2\.003, D = 0\.1003 cm\^-1 \(3006\.92 MHz\)[^<]*populations xyz:0,0,1/);
  for (const label of ['simulated', 'triplet', 'radical'])
    assert.match(text, new RegExp(`<g class="legend">[^]*>${label}</text>`), label);
  const [png] = await Promise.all([page.waitForEvent('download'), page.click('#download-png')]);
  const bytes = await readFile(await png.path());
  const height = bytes.readUInt32BE(20);
  const plotHeight = await page.evaluate(() => document.querySelector('#plot canvas').height);
  assert.ok(height > plotHeight, 'room for the title and the legend around the plot');
  await page.close();
});

// A field x time file as transient spectrometers write it ('%' header, one
// value a line, time fastest within each field): a spin-polarised triplet's
// spectrum (D = 0.095 cm^-1) rising after the flash and decaying, on each
// field's own baseline, with noise.
async function mapFile() {
  const fields = 111, times = 50, trigger = 10, stepNs = 40;
  const { json } = await api('api/powder', { D: 0.095, populations: 'xyz:0.1,0.3,0.6', bmin: 2300, bmax: 4500,
                                             points: fields, orientations: 2000, width: 30 });
  const largest = Math.max(...json.spectrum.map(Math.abs));
  let noise = 12345;
  const random = () => ((noise = (noise * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5);
  const lines = ['% Transient EPR, pentacene-like test sample', '% Start field        = 2300.00000 G',
                 '% End field          = 4500.00000 G', '% Field step width   = 20.0000000 G',
                 `% Number of points   = ${times}`, `% Trigger position   = ${trigger}`,
                 `% Slice length       = ${times * stepNs / 1000} us`, '% MW frequency       = 9.50000000 GHz',
                 '% Temperature        = 80 K', '% Laser wavelength   = 532 nm'];
  for (let i = 0; i < fields; i++)
    for (let k = 0; k < times; k++) {
      const t = (k - trigger) * stepNs;
      const kinetics = t < 0 ? 0 : (1 - Math.exp(-t / 100)) * Math.exp(-t / 800);
      lines.push(String(0.3 * largest * (1 + i / fields) + json.spectrum[i] * kinetics + 0.03 * largest * random()));
    }
  return { name: 'transient.txt', mimeType: 'text/plain', buffer: Buffer.from(lines.join('\n') + '\n') };
}

// Red and blue pixels of the map's canvas: absorption and emission drawn.
const mapColours = (page) => page.evaluate(() => {
  const c = document.getElementById('map'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let red = 0, blue = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i] > 170 && d[i + 2] < 120) red++;
    if (d[i + 2] > 150 && d[i] < 120) blue++;
  }
  return { red, blue };
});

test('a field x time file shows its map, and the time slider picks the slice overlaid and fitted', async () => {
  const page = await openPage('#populations=xyz:0.1,0.3,0.6&bmin=2300&bmax=4500');
  let fitBody = null;
  await page.route('**/api/fit', (route) => { fitBody = JSON.parse(route.request().postData()); return route.continue(); });
  await page.setInputFiles('#file', await mapFile());
  const sliced = (n) => page.waitForFunction((k) => {
    const m = window.tripletsim.map;
    return m && m.sliceAnswers >= k && !m.busy && m.drawnWindow;
  }, n);
  await sliced(1);
  assert.match(await page.locator('#map-line').textContent(),
               /^transient\.txt: 111 fields × 50 times, 2300 G to 4500 G, -400 ns to 1560 ns, 9500 MHz; pre-trigger: mean of 10 slices from -400 to -40 ns subtracted \(auto\)$/);
  const colours = await mapColours(page);
  assert.ok(colours.red > 500 && colours.blue > 500, 'absorption and emission drawn: ' + JSON.stringify(colours));
  assert.equal(await page.locator('#load-message').isVisible(), false);

  // Two positions of the slider: two slices overlaid, each at full resolution, the window marked where it is.
  const at = async (index, window) => {
    const answers = await page.evaluate(() => window.tripletsim.map.sliceAnswers);
    await page.locator('#map-window').selectOption(String(window));
    await page.locator('#map-time').evaluate((e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, String(index));
    await sliced(answers + 1);
    return page.evaluate(() => ({ measured: window.tripletsim.measured.intensity, window: window.tripletsim.map.drawnWindow,
                                  series: document.querySelectorAll('#plot .u-series').length }));
  };
  const early = await at(15, 0), late = await at(40, 200);
  assert.deepEqual(early.window, [200, 200]);
  assert.deepEqual(late.window, [1120, 1280], "the five slices within 1200 ± 100 ns");
  assert.equal(early.measured.length, 111);
  assert.equal(late.series, 3, 'field, simulated and the slice');
  const ratio = late.measured[30] / early.measured[30];
  assert.ok(Math.abs(ratio - 1) > 0.3, 'the slices differ: ' + ratio);
  assert.match(await page.locator('#map-time-value').textContent(), /^1200 ns$/);
  // A click on the map picks the time under it: the middle of the cells, -400 to 1560 ns plus half a slice each side.
  const box = await page.locator('#map').boundingBox();
  const answers = await page.evaluate(() => window.tripletsim.map.sliceAnswers);
  await page.mouse.click(box.x + box.width / 2, box.y + 10 + (box.height - 54) / 2);
  await sliced(answers + 1);
  assert.match(await page.locator('#map-time-value').textContent(), /^(560|600) ns$/);
  assert.match(await page.locator('#map-cursor').textContent(), /^3\d\d\d G, (560|600) ns: -?\d/, 'the cell under the pointer');
  // A map the server has let go is read again from the files, and the slice follows.
  let refused = 0, uploads = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/load')) uploads++; });
  await page.route('**/api/slice', (route) => (refused++ ? route.continue()
    : route.fulfill({ status: 404, contentType: 'application/json', body: '{"error": "map: no map here"}' })));
  await at(40, 200);
  await page.unroute('**/api/slice');
  assert.deepEqual([refused, uploads], [2, 1]);
  assert.equal(await page.locator('#load-message').isVisible(), false);

  // The unit toggle takes the map's field axis along.
  await page.locator('#value-unit').selectOption('mT');
  await page.waitForFunction(() => /230 mT to 450 mT/.test(document.getElementById('map-line').textContent));
  await page.locator('#value-unit').selectOption('G');

  // The fit takes the slice at full resolution, and reports.
  await page.locator('#fit-start').click();
  await page.waitForFunction(() => !document.getElementById('fit-result').hidden ||
                                   document.getElementById('fit-message').classList.contains('error'),
                             null, { timeout: 90000 });
  assert.equal(await page.locator('#fit-result').isVisible(), true, await page.locator('#fit-message').textContent());
  assert.equal(fitBody.data.field.length, 111);
  assert.deepEqual(fitBody.data.intensity, late.measured);
  assert.match(await page.locator('#fit-status').textContent(), /rmsd .* over 111 points/);
  if (process.env.TRIPLETSIM_SCREENSHOTS) {
    await page.setViewportSize({ width: 1600, height: 1300 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${process.env.TRIPLETSIM_SCREENSHOTS}/page-map.png`, fullPage: true });
  }
  // Another pre-trigger reads the files again.
  await page.locator('#map-pretrigger').fill('none');
  await page.locator('#map-pretrigger').press('Enter');
  await page.waitForFunction(() => /; pre-trigger: none$/.test(document.getElementById('map-line').textContent));
  // The browser notes the 404 made above; nothing else.
  assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), []);
  await page.close();
});
