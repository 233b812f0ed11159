// How the page reads, as a user looks at it: the first screen, labels that never meet each
// other nor a line at any zoom, the frequency plot's scale, one clock, words for counts, and a
// capture's own times. Screenshots of each page at its first screen, a middle zoom and
// zoomed in go to the artefacts folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { artefacts, close, decodeHtml, decodeJson, launch, missing, open, scratchFolder } from './support.mjs';

const why = missing();
if (why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(0);
}

const session = process.env.VESTREL_CAPTURE;  // a listing: no times
// flrig on the simulated bus, recorded by vestrel-capture: a pcapng with its times. It tunes
// 14.074, 3.573 and 7.074 MHz, is refused 144.300 MHz, and keys the radio.
const flrig = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'flrig-ic7300.pcapng');
const folder = scratchFolder('page-picture');
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await close(browser);
  fs.rmSync(folder, { recursive: true, force: true });
});

const bcd = (hz) => String(hz).padStart(10, '0').match(/../g).reverse().join(' ');

// A logger's day in a listing: polls and answers, transceive broadcasts, a collision now and
// then; enough frames that the zoomed-out chart counts them.
function busyListing(frames) {
  const lines = [];
  let hz = 14074000;
  for (let n = 0; lines.length < frames; ++n) {
    lines.push('FE FE 94 E0 03 FD', `FE FE E0 94 03 ${bcd(hz)} FD`, 'FE FE 94 E0 04 FD', 'FE FE E0 94 04 01 01 FD');
    hz += 10 * ((n * 7) % 5 - 2);
    lines.push(`FE FE 00 94 00 ${bcd(hz)} FD`);
    if (n % 500 === 499) lines.push('FE FE 94 E0 05 00 81 FC FC FC');
  }
  return lines.map((line) => `${line} \n`).join('');
}

async function pageOf(args, input) {
  const file = path.join(folder, `page-${Math.random().toString(36).slice(2)}.html`);
  decodeHtml(args, file, input);
  const page = await open(browser, `file://${file}`);
  await page.waitForFunction(() => window.vestrelPage !== undefined && window.vestrelPage.drawnAt !== undefined);
  return page;
}

const drawnFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// What the chart and the plots drew, and what the chart shows.
async function picture(page) {
  await drawnFrame(page);
  return page.evaluate(() => {
    const { store, view, layout, drawn } = window.vestrelPage;
    const rows = document.getElementById('chart').clientHeight - 30;
    const { first, last } = { first: layout.indexAt(view.top), last: layout.indexAt(view.top + rows * view.perPixel) };
    let inView = 0;
    for (let i = first; i < last; ++i) if (store.entry(i).object.kind !== 'radio') ++inView;
    return { chart: drawn.chart, radios: drawn.radios, selected: view.selected, top: view.top, perPixel: view.perPixel, rows, inView,
      start: layout.start, end: layout.end, first, last, count: store.count };
  });
}

const meet = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

function assertApart(labels, where) {
  for (let a = 0; a < labels.length; ++a) {
    for (let b = a + 1; b < labels.length; ++b) {
      assert.ok(!meet(labels[a], labels[b]), `${where}: "${labels[a].text}" and "${labels[b].text}" overlap`);
    }
  }
}

// No two labels meet, on the chart or on a plot, and no line runs through a chart label; nor
// do the marks of counted frames, but under the selected frame's label.
function assertReadable(got, where) {
  assertApart(got.chart.labels, `${where}, chart`);
  for (const label of got.chart.labels) {
    for (const line of got.chart.lines) assert.ok(!meet(label, line), `${where}: a line runs through "${label.text}"`);
    if (label.event === got.selected) continue;
    for (const mark of got.chart.marks) assert.ok(!meet(label, mark), `${where}: "${label.text}" on a counted frame`);
  }
  got.radios.forEach((radio, n) => assertApart(radio.labels, `${where}, radio ${n}`));
}

async function zoomTo(page, factor) {
  await page.evaluate((f) => window.vestrelPage.zoom(f, 300), factor);
  return picture(page);
}

describe('the first screen', () => {
  for (const [name, args] of [['a listing', () => [session]], ['a flrig capture', () => [flrig]]]) {
    it(`${name} opens at its start, about a label a row, most of them labelled`, async () => {
      const page = await pageOf(args());
      const got = await picture(page);
      const labelRows = got.rows / 18;
      assert.ok(got.first === 0, `the first event is in view (first in view: ${got.first})`);
      assert.ok(got.top <= got.start, 'the chart starts at the capture\'s start');
      assert.ok(got.inView >= labelRows / 3 && got.inView <= labelRows * 2,
        `${got.inView} events in view for ${labelRows.toFixed(0)} label rows`);
      const events = got.chart.labels.filter((l) => l.event !== undefined).length;
      assert.ok(got.chart.arrows > 0 && events >= got.chart.arrows * 0.6, `${events} labels for ${got.chart.arrows} events drawn`);
      assert.equal(got.chart.counted, 0, 'every event in view drawn, none counted');
      if (name === 'a listing') {
        // The monitor's own lines at the start, whole.
        assert.ok(got.chart.labels.some((l) => l.text === 'Quendal Vestrel program August 2015'), 'the note, not cut');
      }
      await page.screenshot({ path: path.join(artefacts, `page-first-${name.replace(/ /g, '-')}.png`), fullPage: true });
      await page.close();
    });
  }

  it('a live page opens at the newest events', async () => {
    // vestrel-decode --serve on a capture: the page is live, and the capture all there at once.
    const { background, until } = await import('./support.mjs');
    const server = background(process.env.VESTREL_DECODE, ['--serve', '0', flrig]);
    try {
      const url = await until('the address', () => (server.output.match(/http:\/\/\S+/) || [])[0], 30);
      const want = decodeJson([flrig]).filter((e) => e.kind !== 'summary').length;
      const page = await open(browser, url);
      await until('every event', () => page.evaluate(() => window.vestrelPage.store.count), 30);
      await until('every event', async () => (await page.evaluate(() => window.vestrelPage.store.count)) === want, 30);
      await until('laid out', () => page.evaluate(() => window.vestrelPage.layout.count === window.vestrelPage.store.count), 10);
      const got = await picture(page);
      assert.equal(got.last, got.count, 'the newest event is in view');
      assert.ok(got.first > 0, 'the first is not: the chart is zoomed in to read');
      assert.ok(got.chart.labels.some((l) => l.event !== undefined), 'labels drawn');
      await page.close();
    } finally {
      await server.stop();
    }
  });
});

describe('labels', () => {
  const cases = [
    ['a listing', () => [session], null, [1, 3, 4, 0.5, 0.1]],
    ['a flrig capture', () => [flrig], null, [1, 8, 8, 4, 0.25, 0.1]],
    ['a busy day', () => {
      const file = path.join(folder, 'busy.txt');
      fs.writeFileSync(file, busyListing(30000));
      return [file];
    }, null, [1, 4, 8, 16, 64, 512]],
  ];
  for (const [name, args, input, zooms] of cases) {
    it(`${name}: no label meets another or a line, at every zoom; crowds counted, not drawn`, async () => {
      const page = await pageOf(args(), input);
      let got = await picture(page);
      assertReadable(got, `${name} at first`);
      let counted = false;
      for (const [n, factor] of zooms.entries()) {
        got = await zoomTo(page, factor);
        assertReadable(got, `${name} at zoom ${n + 1}`);
        counted ||= got.chart.counted > 0;
        if (n === 1) await page.screenshot({ path: path.join(artefacts, `page-middle-${name.replace(/ /g, '-')}.png`), fullPage: true });
      }
      await page.screenshot({ path: path.join(artefacts, `page-in-${name.replace(/ /g, '-')}.png`), fullPage: true });
      if (name !== 'a listing') assert.ok(counted, 'zoomed out, crowded frames are counted per lane');
      await page.close();
    });
  }

  it('a garbled frame, a cut-off one and the jam are labelled like any other', async () => {
    const listing = ['FE FE 94 E0 03 FD', 'FE FE E0 94 03 00 40 07 14 00 FD', 'FE FE 94 E0 03 FD FC FC FC',
      'FE FE 94 E0 04 FE FE 94 E0 04 FD', 'FE FE E0 94 04 01 01 FD'].map((l) => `${l} \n`).join('');
    const file = path.join(folder, 'garbled.txt');
    fs.writeFileSync(file, listing);
    const events = decodeJson([file]).filter((e) => e.kind !== 'summary');
    const garbled = events.findIndex((e) => e.role === 'garbled'), cut = events.findIndex((e) => e.role === 'cut off');
    const jam = events.findIndex((e) => e.kind === 'jam');
    assert.ok(garbled >= 0 && cut >= 0 && jam >= 0, JSON.stringify(events));
    const page = await pageOf([file]);
    const got = await picture(page);
    assertReadable(got, 'garbled');
    const label = (i) => got.chart.labels.find((l) => l.event === i)?.text;
    assert.equal(label(garbled), `! garbled: ${events[garbled].meaning}`);
    assert.equal(label(cut), `! cut off: ${events[cut].meaning}`);
    assert.equal(label(jam), 'jam');
    await page.close();
  });

  it('a selected frame in a crowd is drawn and labelled, and the hover tells its words and time', async () => {
    const page = await pageOf([flrig]);
    await zoomTo(page, 8);
    const index = await page.evaluate(() => {
      const { store, view, layout } = window.vestrelPage;
      // A frame in the middle of the chart.
      const i = layout.indexAt(view.top + 300 * view.perPixel);
      for (let k = i; k < store.count; ++k) if (store.entry(k).object.kind === 'frame') return k;
      return -1;
    });
    await page.evaluate((i) => window.vestrelPage.select(i), index);
    const got = await picture(page);
    assertReadable(got, 'with a selection');
    const label = got.chart.labels.find((l) => l.event === index);
    assert.ok(label, 'the selected frame has its label');
    const events = decodeJson(['--time', flrig]).filter((e) => e.kind !== 'summary');
    assert.ok(label.text.startsWith(events[index].meaning), `${label.text} / ${events[index].meaning}`);
    const box = await (await page.$('#chart')).boundingBox();
    await page.mouse.move(box.x + label.x + label.w / 2, box.y + label.y + label.h / 2);
    const tip = await page.$eval('#tip', (t) => ({ hidden: t.hidden, text: t.textContent }));
    assert.ok(!tip.hidden);
    const iso = events[index].time;
    assert.ok(tip.text.includes(`${iso.slice(0, 10)} ${iso.slice(11, 23)} UTC`), tip.text);
    assert.ok(tip.text.includes(events[index].meaning), tip.text);
    await page.close();
  });
});

describe('the frequency plot', () => {
  it('its scale is the band in view: a step from 3.573 to 7.074 MHz stands out; the refused 144.300 MHz is no step', async () => {
    const page = await pageOf([flrig]);
    const steps = await page.evaluate(() => window.vestrelPage.layout.radios[0].frequency.map(([p, hz]) => [p, hz]));
    assert.ok(!steps.some(([, hz]) => hz === 144300000), 'the NG set is no step');
    const to3 = steps.findIndex(([, hz]) => hz === 3573000);
    const to7 = steps.findIndex(([, hz], n) => n > to3 && hz === 7074000);
    assert.ok(to3 >= 0 && to7 > to3, JSON.stringify(steps));
    // The chart from just before the first step to just after the second.
    const scale = async (from, to) => {
      await page.evaluate((a, b) => {
        const { view } = window.vestrelPage;
        const rows = document.getElementById('chart').clientHeight - 30;
        view.perPixel = (b - a) / rows;
        view.top = a;
        window.vestrelPage.pan(0);
      }, from, to);
      return (await picture(page)).radios[0];
    };
    const span = steps[to7][0] - steps[to3][0];
    const band = await scale(steps[to3][0] + span * 0.1, steps[to7][0] + span * 0.5);
    assert.ok(band.low <= 3573000 && band.high >= 7074000, `${band.low}..${band.high}`);
    assert.ok(band.high - band.low < 6000000, `the step fills the plot: ${band.low}..${band.high}`);
    assertApart(band.labels, 'the band plot');
    // The hover on the plot: the time and the frequency then, on the same clock.
    await page.evaluate(() => document.querySelector('#radio-list canvas').scrollIntoView());
    const plot = await (await page.$('#radio-list canvas')).boundingBox();
    await page.mouse.move(plot.x + plot.width * 0.5, plot.y + plot.height / 2);
    const tip = await page.$eval('#tip', (t) => ({ hidden: t.hidden, text: t.textContent }));
    assert.ok(!tip.hidden, 'the hover shows');
    assert.match(tip.text, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC: (3\.573\.000|7\.074\.000) MHz/);
    // Long on one frequency: the scale closes in on it.
    const quiet = await scale(steps[to3][0] + span * 0.05, steps[to3][0] + span * 0.9);
    assert.ok(quiet.low <= 3573000 && quiet.high >= 3573000 && quiet.high - quiet.low < 10000, `${quiet.low}..${quiet.high}`);
    await page.close();
  });

  it('one brief excursion does not flatten the band', async () => {
    // 3.573 MHz, a moment on 50.313 MHz, then 7.074 MHz: transceive broadcasts.
    const lines = [];
    for (let i = 0; i < 40; ++i) lines.push(`FE FE 00 94 00 ${bcd(3573000)} FD`);
    lines.push(`FE FE 00 94 00 ${bcd(50313000)} FD`);
    for (let i = 0; i < 40; ++i) lines.push(`FE FE 00 94 00 ${bcd(7074000)} FD`);
    const listing = path.join(folder, 'excursion.txt');
    fs.writeFileSync(listing, lines.map((l) => `${l} \n`).join(''));
    const page = await pageOf([listing]);
    await page.evaluate(() => window.vestrelPage.zoom(100, 300));
    const got = await picture(page);
    assert.ok(got.first === 0 && got.last === got.count, 'all of it in view');
    const radio = got.radios[0];
    assert.ok(radio.low <= 3573000 && radio.high >= 7074000 && radio.high < 10000000, `${radio.low}..${radio.high}`);
    assertApart(radio.labels, 'the plot');
    await page.close();
  });
});

describe('time', () => {
  it('a capture\'s page has its times without --time, the same as --json --time', async () => {
    const page = await pageOf([flrig]);
    const times = await page.evaluate(() => {
      const { store } = window.vestrelPage;
      return store.timed ? Array.from({ length: store.count }, (_, i) => store.object(i).time) : null;
    });
    const want = decodeJson(['--time', flrig]).filter((e) => e.kind !== 'summary').map((e) => e.time);
    assert.ok(times, 'the page has times');
    assert.equal(times.length, want.length);
    for (let i = 0; i < want.length; ++i) assert.equal(times[i].slice(0, 23), want[i].slice(0, 23), `event ${i}`);
    await page.close();
  });

  it('the chart, the plot, the hover and the details show one clock: UTC, or local for all', async () => {
    const page = await pageOf([flrig]);
    await page.emulateTimezone('Asia/Kolkata');  // 5:30 from UTC, so that the two differ
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.vestrelPage && window.vestrelPage.drawnAt !== undefined);
    const events = decodeJson(['--time', flrig]).filter((e) => e.kind !== 'summary');
    const index = events.findIndex((e) => e.kind === 'frame');
    const shown = async () => {
      await page.evaluate((i) => window.vestrelPage.select(i), index);
      const got = await picture(page);
      return {
        chart: got.chart.labels.filter((l) => l.axis).map((l) => l.text),
        plot: got.radios[0].labels.filter((l) => l.axis && l.text.includes(':')).map((l) => l.text),
        details: await page.$eval('#details-fields dd[data-field="time"]', (dd) => dd.textContent),
        clock: await page.$eval('#clock', (s) => s.value),
      };
    };
    const utc = await shown();
    assert.equal(utc.clock, 'utc');
    const iso = events[index].time;
    assert.equal(utc.details, `${iso.slice(0, 10)} ${iso.slice(11, 23)} UTC`);
    assert.ok(utc.chart.length > 1 && utc.plot.length > 1, 'time ticks on the chart and on the plot');
    const seconds = (text) => {
      const [h, m, s] = text.split(':').map(Number);
      return h * 3600 + m * 60 + s;
    };
    // The first event's hour and minute, UTC, on both axes.
    const hour = iso.slice(11, 16);
    assert.ok(utc.chart.some((t) => t.startsWith(hour.slice(0, 2))), utc.chart.join(' '));
    assert.ok(utc.plot.some((t) => t.startsWith(hour.slice(0, 2))), utc.plot.join(' '));
    await page.select('#clock', 'local');
    const local = await shown();
    const shift = (a, b) => (((seconds(b) - seconds(a)) % 86400) + 86400) % 86400;
    assert.equal(shift(utc.chart[0], local.chart[0]), 5.5 * 3600, `${utc.chart[0]} → ${local.chart[0]}`);
    assert.equal(shift(utc.plot[0], local.plot[0]), 5.5 * 3600, `${utc.plot[0]} → ${local.plot[0]}`);
    assert.match(local.details, / local$/);
    assert.equal(shift(utc.details.split(' ')[1], local.details.split(' ')[1]), 5.5 * 3600);
    await page.close();
  });
});

describe('words', () => {
  // One of a thing is singular wherever the page counts it.
  const frame = 'FE FE 94 E0 03 FD \n';
  const jam = 'FE FE 94 E0 05 00 81 FC FC FC \n';
  const cases = [
    ['one frame', frame, '1 frame, 0 jams, 0 noise bytes', '1 event'],
    ['one jam', `${frame}${jam}`, '2 frames, 1 jam, 0 noise bytes'],
    ['two jams', `${frame}${jam}${frame}${jam}`, '4 frames, 2 jams, 0 noise bytes'],
    ['one noise byte', `${frame}12 \n`, '1 frame, 0 jams, 1 noise byte'],
  ];
  for (const [name, listing, totals, status] of cases) {
    it(name, async () => {
      const page = await pageOf(['-'], listing);
      assert.equal(await page.$eval('#summary-totals', (p) => p.textContent), totals);
      if (status) assert.equal(await page.$eval('#status', (s) => s.textContent), status);
      await page.close();
    });
  }

  it('the legend and the hints are in the page', async () => {
    const page = await pageOf([session]);
    const text = await page.$eval('body', (b) => b.innerText);
    for (const word of ['request', 'answer', 'broadcast', 'OK', 'NG', 'jam', 'warning', 'zoom', 'Ctrl+wheel', 'overview']) {
      assert.ok(text.includes(word), word);
    }
    // Requests, answers, broadcasts and unasked answers each in a colour of its own.
    const colours = await page.evaluate(() => {
      const lanes = [...document.querySelectorAll('#legend .line')].map((i) => getComputedStyle(i).borderTopColor);
      return lanes;
    });
    assert.equal(new Set(colours.slice(0, 4)).size, 4, 'request, answer, broadcast and unasked apart');
    await page.close();
  });
});

describe('the overview', () => {
  it('a drag across it shows that stretch in the chart', async () => {
    const page = await pageOf([flrig]);
    const box = await (await page.$('#overview')).boundingBox();
    await page.mouse.move(box.x + box.width * 0.4, box.y + 30);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + 30, { steps: 5 });
    await page.mouse.up();
    const got = await picture(page);
    const span = got.end - got.start;
    assert.ok(Math.abs(got.top - (got.start + span * 0.4)) < span * 0.01, `${got.top}`);
    assert.ok(Math.abs(got.perPixel * got.rows - span * 0.1) < span * 0.01, `${got.perPixel * got.rows}`);
    assertReadable(got, 'after the drag');
    await page.close();
  });
});
