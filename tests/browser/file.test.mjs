// The page that --html writes, in a real browser: it shows what --json and --summary say about
// the same input, selects and filters frames, and shows hostile bus text as text.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { artefacts, close, decodeHtml, decodeJson, expected, launch, missing, open, programs, scratchFolder, shown,
  summaryFigures, tableAsSummary } from './support.mjs';

const why = missing();
if (why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(0);
}

const capture = process.env.VESTREL_CAPTURE;  // a real session's listing, with a collision
const folder = scratchFolder('page-file');
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await close(browser);
  fs.rmSync(folder, { recursive: true, force: true });
});

async function pageOf(args, input) {
  const file = path.join(folder, `page-${Math.random().toString(36).slice(2)}.html`);
  decodeHtml(args, file, input);
  const page = await open(browser, `file://${file}`);
  await page.waitForFunction(() => window.vestrelPage !== undefined);
  return { page, file };
}

function assertClean(page, file) {
  assert.deepEqual(page.problems, [], 'console errors');
  assert.deepEqual(page.requests, [`file://${file}`], 'the page asks for nothing but itself');
}

describe('a capture file', () => {
  it('shows the summary, lanes, last frequencies and jams that --json and --summary give', async () => {
    const want = expected(decodeJson([capture]));
    const { page, file } = await pageOf([capture]);
    const got = await shown(page);
    assert.deepEqual(got.lanes, want.lanes);
    assert.deepEqual(got.radios, want.radios);
    assert.equal(got.jams, want.jams);
    assert.ok(want.jams > 0, 'the capture has a collision');
    assert.equal(got.events, want.events.length);
    assert.deepEqual(tableAsSummary(got.rows), summaryFigures(want.summary));
    assert.equal(want.summary.jams, 1);
    assert.match(got.totals, new RegExp(`^${want.summary.frames} frames, 1 jam, `));
    assert.equal(got.rows.E0.name, 'E0 controller');
    await page.screenshot({ path: path.join(artefacts, 'page-file.png'), fullPage: true });
    assertClean(page, file);
    await page.close();
  });

  it('answer times from a live pipe agree with --time --summary counted the same way', async () => {
    // Piped input is live: the page has times and answer times. The figures may differ
    // between two runs, so the page's own events are checked against its table.
    const input = fs.readFileSync(capture);
    const { page, file } = await pageOf([], input);
    const check = await page.evaluate(() => {
      const { store, layout } = window.vestrelPage;
      const times = {};
      for (let i = 0; i < store.count; ++i) {
        const object = store.object(i);
        if (object.answer_ms !== undefined) (times[object.from] ||= []).push(object.answer_ms);
      }
      const worst = Object.fromEntries(Object.entries(times).map(([a, t]) => [a, Math.max(...t)]));
      return { timed: store.timed, worst, summary: store.summary.answer_ms };
    });
    assert.ok(check.timed);
    assert.ok(Object.keys(check.worst).length > 0, 'answers have their times');
    for (const [address, worst] of Object.entries(check.worst)) {
      assert.ok(Math.abs(check.summary[address].worst - worst) <= 0.1, `${address}: ${worst} ms`);
    }
    assertClean(page, file);
    await page.close();
  });

  it('a frame selected by keyboard or click shows its bytes, fields and warnings as --json has them', async () => {
    const events = expected(decodeJson([capture])).events;
    const { page, file } = await pageOf([capture]);
    await page.focus('#chart');
    const details = () => page.evaluate(() => ({
      index: window.vestrelPage.view.selected,
      bytes: document.getElementById('details-bytes').textContent,
      fields: Object.fromEntries([...document.querySelectorAll('#details-fields dd[data-field]')]
        .map((dd) => [dd.dataset.field, dd.dataset.value])),
      warnings: [...document.querySelectorAll('#details-warnings li')].map((li) => li.textContent),
    }));
    const check = (got) => {
      const want = events[got.index];
      assert.ok(want, `event ${got.index}`);
      const { warnings = [], ...fields } = want;
      assert.deepEqual(got.fields, Object.fromEntries(Object.entries(fields).map(([k, v]) => [k, JSON.stringify(v)])));
      assert.deepEqual(got.warnings, warnings);
      if (want.kind === 'frame') {
        const data = want.data.match(/../g) || [];
        assert.equal(got.bytes, ['FE', 'FE', want.to, want.from, want.command, ...data, 'FD'].join(' '));
      }
    };
    // Down to the first frame with a warning (the one the collision cut off), past the radio
    // events, which the keyboard does not stop at.
    const warned = events.findIndex((e) => e.warnings);
    const stops = events.slice(0, warned + 1).filter((e) => e.kind !== 'radio').length;
    assert.ok(stops < warned + 1, 'radio events come before the warning');
    for (let i = 0; i < stops; ++i) await page.keyboard.press('ArrowDown');
    const got = await details();
    assert.equal(got.index, warned);
    assert.ok(got.warnings.length > 0);
    check(got);
    await page.keyboard.press('ArrowUp');
    check(await details());
    // A click on the row of another frame, near the start.
    await page.keyboard.press('Home');
    const point = await page.evaluate((index) => {
      const { store, view } = window.vestrelPage;
      const box = document.getElementById('chart').getBoundingClientRect();
      return { index, x: box.left + box.width / 2, y: box.top + 30 + (store.position(index) - view.top) / view.perPixel };
    }, events.findIndex((e, i) => i >= 5 && e.kind === 'frame'));
    await page.mouse.click(point.x, point.y);
    const clicked = await details();
    assert.equal(clicked.index, point.index);
    check(clicked);
    assertClean(page, file);
    await page.close();
  });

  it('an answer\'s details link to the request the decoder names, and the request\'s to its answer', async () => {
    const events = expected(decodeJson([capture])).events;
    const { page, file } = await pageOf([capture]);
    // The answers of the capture: each one's request by number, as --json gives it.
    const answer = events.findIndex((e) => e.role === 'answer' && e.request_event > 0);
    assert.ok(answer >= 0);
    const request = events[answer].request_event - 1;
    assert.equal(events[request].role, 'request');
    const details = () => page.evaluate(() => {
      const link = (selector) => document.querySelector(`#details-fields ${selector} a`);
      return { selected: window.vestrelPage.view.selected,
        number: document.querySelector('#details-fields dd[data-number]').textContent,
        request: link('dd[data-field="request_event"]')?.textContent,
        answer: link('dd[data-answer]')?.textContent };
    });
    await page.evaluate((index) => window.vestrelPage.select(index), answer);
    const ofAnswer = await details();
    assert.equal(ofAnswer.number, `#${answer + 1}`);
    assert.equal(ofAnswer.request, `#${request + 1}: ${events[request].meaning}`);
    assert.equal(ofAnswer.answer, undefined, 'an answer is answered by nothing');
    await page.click('#details-fields dd[data-field="request_event"] a');
    const ofRequest = await details();
    assert.equal(ofRequest.selected, request);
    assert.equal(ofRequest.request, undefined);
    assert.match(ofRequest.answer, new RegExp(`^#${answer + 1}: `));
    await page.click('#details-fields dd[data-answer] a');
    assert.equal((await details()).selected, answer);
    // Every join the page draws is one the decoder made.
    const joins = await page.evaluate(() => Array.from(window.vestrelPage.layout.requestOf));
    assert.deepEqual(joins, events.map((e) => (e.role === 'answer' && e.request_event ? e.request_event - 1 : -1)));
    assertClean(page, file);
    await page.close();
  });

  it('filters by address and by command', async () => {
    const events = expected(decodeJson([capture])).events;
    const { page } = await pageOf([capture]);
    await page.select('#filter-command', String(0x03));
    await page.focus('#chart');
    const picked = [];
    for (let i = 0; i < 4; ++i) {
      await page.keyboard.press('ArrowDown');
      picked.push(await page.evaluate(() => window.vestrelPage.view.selected));
    }
    const reads = events.map((e, i) => [e, i]).filter(([e]) => e.kind === 'frame' && e.command === '03').map(([, i]) => i);
    assert.deepEqual(picked, reads.slice(0, 4));
    await page.select('#filter-command', '');
    await page.select('#filter-address', String(0x94));
    await page.keyboard.press('Home');
    const first = await page.evaluate(() => window.vestrelPage.view.selected);
    assert.equal(first, events.findIndex((e) => e.from === '94' || e.to === '94' || (e.kind === 'frame' && e.to === '00')));
    await page.close();
  });
});

describe('garbled bytes', () => {
  // A whole exchange with the IC-7300; bytes garbled by collisions that look like an IC-7410's
  // frame and like a request to it, an OK nobody asked for from an IC-7800's address, and an
  // IC-7610's frame cut off by the next preamble before a whole one of its own.
  const listing = ['FE FE 94 E0 03 FD', 'FE FE E0 94 03 00 40 07 14 00 FD',
    'FE FE E0 80 03 00 40 07 14 00 FD FC FC FC', 'FE FE 80 E0 03 FD FC FC FC',
    'FE FE E0 6A FB FD', 'FE FE E0 98 03 00 40', 'FE FE 00 98 00 00 40 07 14 00 FD']
    .map((line) => `${line} \n`).join('');

  it('make no lane, row or name of a radio until a whole frame shows it talking', async () => {
    const input = path.join(folder, 'garbled.txt');  // a file: no answer times on either side
    fs.writeFileSync(input, listing);
    const want = expected(decodeJson(['--summary', input]));
    const { page, file } = await pageOf([input]);
    const got = await shown(page);
    assert.deepEqual(got.lanes, ['94', '98', 'E0']);
    assert.deepEqual(want.lanes, got.lanes, 'the decoder says which frames show their addresses');
    assert.deepEqual(Object.keys(got.rows).sort(), ['94', '98', 'E0']);
    assert.deepEqual(tableAsSummary(got.rows), summaryFigures(want.summary));
    const own = await page.evaluate(() => {
      const { store, layout } = window.vestrelPage;
      // The page's own count, as a live page has it before the decoder's summary.
      const summary = store.summary;
      store.summary = null;
      const counted = new layout.constructor(store).summary;
      store.summary = summary;
      const options = [...document.querySelectorAll('#filter-address option')].map((o) => o.textContent);
      return { rows: counted.rows.map(([address, row]) => [address, row.sent]), frames: counted.frames, options,
        names: [0x80, 0x6A, 0x98].map((a) => store.nameOf(a)) };
    });
    assert.deepEqual(own.rows, [[0x94, 1], [0x98, 2], [0xE0, 2]], 'the IC-7610\'s cut-off frame counted once it talked');
    assert.equal(own.frames, 7);
    assert.deepEqual(own.names, ['80', '6A', '98 IC-7610']);
    assert.ok(!own.options.some((o) => o.startsWith('80') || o.startsWith('6A')), own.options.join());
    // Every event is drawn and can be selected, the garbled ones across the chart.
    await page.focus('#chart');
    await page.keyboard.press('Home');
    for (let i = 0; i < want.events.length; ++i) await page.keyboard.press('ArrowDown');
    await page.screenshot({ path: path.join(artefacts, 'page-garbled.png'), fullPage: true });
    assertClean(page, file);
    await page.close();
  });
});

describe('the radios', () => {
  // A logger that tunes, is refused 144.300 MHz on an HF radio and a PTT off, sets the other
  // VFO, and a transceive mode from the radio.
  const listing = ['FE FE 94 E0 03 FD', 'FE FE E0 94 03 00 40 07 14 00 FD',
    'FE FE 94 E0 05 00 00 30 44 01 FD', 'FE FE E0 94 FA FD',
    'FE FE 94 E0 05 00 00 10 07 00 FD', 'FE FE E0 94 FB FD',
    'FE FE 94 E0 25 01 00 00 20 21 00 FD', 'FE FE E0 94 FB FD',
    'FE FE 94 E0 1C 00 01 FD', 'FE FE E0 94 FB FD',
    'FE FE 94 E0 1C 00 00 FD', 'FE FE E0 94 FA FD',
    'FE FE 00 94 01 03 01 FD'].map((line) => `${line} \n`).join('');

  it('plots the decoder\'s radio events, and no refused set', async () => {
    const events = expected(decodeJson(['-'], listing)).events;
    const { page, file } = await pageOf(['-'], listing);
    const got = await page.evaluate(() => {
      const { store, layout } = window.vestrelPage;
      const radio = layout.radios.find((r) => r.address === 0x94);
      const steps = (list) => list.map(([, value, pointer]) => ({ value, pointer,
        frame: store.entry(pointer).object.kind, next: store.entry(pointer + 1).object.kind }));
      return { radios: layout.radios.length, frequency: steps(radio.frequency), mode: steps(radio.mode), ptt: steps(radio.ptt) };
    });
    assert.equal(got.radios, 1);
    assert.deepEqual(got.frequency.map((s) => s.value), [14074000, 7100000], 'not 144.300 MHz, not the other VFO\'s');
    assert.deepEqual(got.mode.map((s) => s.value), ['CW']);
    assert.deepEqual(got.ptt.map((s) => s.value), [true], 'the refused PTT off is no step');
    for (const step of [...got.frequency, ...got.mode, ...got.ptt]) {
      assert.equal(step.frame, 'frame', 'a step points at the frame that made it');
      assert.equal(step.next, 'radio');
      assert.equal(events[step.pointer + 1].kind, 'radio');
    }
    assert.deepEqual((await shown(page)).radios, { 94: { hz: '7100000', mode: 'CW' } });
    assertClean(page, file);
    await page.close();
  });

  it('radio events are no lane, frame or note, and the keyboard and a click pass them by', async () => {
    const events = expected(decodeJson(['-'], listing)).events;
    const frames = events.filter((e) => e.kind === 'frame').length;
    assert.ok(events.length > frames, 'the listing has radio events');
    const { page, file } = await pageOf(['-'], listing);
    const got = await page.evaluate(() => {
      const { store, layout } = window.vestrelPage;
      // The page's own count, as a live page has it before the decoder's summary.
      const summary = store.summary;
      store.summary = null;
      const counted = new layout.constructor(store).summary;
      store.summary = summary;
      return { lanes: layout.lanes.map((lane) => lane.address), frames: counted.frames, rows: counted.rows.map(([address, row]) => [address, row.sent]) };
    });
    assert.deepEqual(got.lanes, [0x94, 0xE0]);
    assert.equal(got.frames, frames);
    assert.deepEqual(got.rows, [[0x94, 7], [0xE0, 6]]);
    await page.focus('#chart');
    const selected = () => page.evaluate(() => window.vestrelPage.view.selected);
    const visited = [];
    await page.keyboard.press('Home');
    visited.push(await selected());
    for (let i = 0; i < events.length; ++i) {
      await page.keyboard.press('ArrowDown');
      visited.push(await selected());
    }
    const stops = events.map((e, i) => [e, i]).filter(([e]) => e.kind !== 'radio').map(([, i]) => i);
    assert.deepEqual([...new Set(visited)], stops);
    await page.keyboard.press('End');
    const upwards = [await selected()];
    for (let i = 0; i < events.length; ++i) {
      await page.keyboard.press('ArrowUp');
      upwards.push(await selected());
    }
    assert.deepEqual([...new Set(upwards)], [...stops].reverse());
    // A click right on a radio event's row takes the frame at the same time instead.
    const radioIndex = events.findIndex((e) => e.kind === 'radio');
    const point = await page.evaluate((index) => {
      const { store, view } = window.vestrelPage;
      const box = document.getElementById('chart').getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + 30 + (store.position(index) - view.top) / view.perPixel };
    }, radioIndex);
    await page.mouse.click(point.x, point.y);
    assert.notEqual(events[await selected()].kind, 'radio');
    assertClean(page, file);
    await page.close();
  });
});

describe('hostile text', () => {
  it('a CW message and a --name with markup are shown as text and run nothing', async () => {
    const image = '<img src=x onerror="window.ran=1">';
    const script = '<script>window.ran=2</script>';
    const hex = (text) => [...Buffer.from(text, 'latin1')].map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');
    const listing = `FE FE 94 E0 17 ${hex(image.slice(0, 30))} FD \nFE FE 94 E0 17 ${hex(script.slice(0, 30))} FD \n`;
    const names = ['--name', `94=${image}`, '--name', `E0=${script}`];
    const { page, file } = await pageOf([...names, '-'], listing);
    const got = await page.evaluate(() => ({
      ran: window.ran,
      images: document.images.length,
      scripts: document.scripts.length,
      names: [...document.querySelectorAll('#filter-address option')].slice(1).map((option) => option.textContent),
      texts: (() => {
        const { store } = window.vestrelPage;
        const out = [];
        for (let i = 0; i < store.count; ++i) if (store.object(i).text) out.push(store.object(i).text);
        return out;
      })(),
    }));
    assert.equal(got.ran, undefined);
    assert.equal(got.images, 0);
    assert.equal(got.scripts, 2, 'the page\'s own data and script only');
    assert.deepEqual(got.names.sort(), [`94 ${image}`, `E0 ${script}`].sort());
    const want = decodeJson([...names, '-'], listing).filter((e) => e.text).map((e) => e.text);
    assert.equal(want.length, 2);
    assert.ok(want[0].startsWith('<img') && want[1].startsWith('<script>'), want.join(' '));
    assert.deepEqual(got.texts, want);
    // The selected CW message in the details, as text.
    await page.focus('#chart');
    await page.keyboard.press('ArrowDown');
    const text = await page.$eval('#details-fields dd[data-field="text"]', (dd) => dd.textContent);
    assert.equal(text, want[0]);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    await page.screenshot({ path: path.join(artefacts, 'page-hostile.png') });
    assertClean(page, file);
    await page.close();
  });
});

// What the decoder's summary warns of, on the page too: the hint that two programs share a
// controller address, in the words of --summary, and the frames a capture lost while its
// reader stalled.
describe('the summary\'s warnings', () => {
  const ask = 'FE FE 94 E0 03 FD \n', answer = 'FE FE E0 94 03 00 40 07 14 00 FD \n';

  it('the hint that two programs share a controller address, as --summary words it', async () => {
    const cases = [
      { name: 'shared', listing: (ask + ask + answer + answer).repeat(5), hinted: true },
      { name: 'alone', listing: (ask + answer).repeat(5), hinted: false },
    ];
    for (const c of cases) {
      const text = spawnSync(programs.decode, ['--summary', '-'], { input: c.listing, encoding: 'utf8' }).stdout;
      const want = text.split('\n').filter((line) => line.startsWith('  hint: ')).map((line) => line.slice(8));
      assert.equal(want.length, c.hinted ? 1 : 0, `${c.name}: ${text}`);
      const { page, file } = await pageOf(['-'], c.listing);
      const got = await page.$$eval('#summary-hints li', (items) => items.map((li) => [li.dataset.address, li.textContent]));
      assert.deepEqual(got.map(([, hint]) => hint), want, c.name);
      if (c.hinted) {
        assert.equal(got[0][0], 'E0');
        assert.match(got[0][1], /two programs may share the controller address E0\. .*vestrel-hub/);
      }
      assertClean(page, file);
      await page.close();
    }
  });

  it('the frames lost while the capture\'s reader stalled, as the capture marked the gap', async () => {
    // The interface's statistics after the capture's packets: 7 packets dropped so far.
    const statistics = Buffer.alloc(40);
    statistics.writeUInt32LE(5, 0);  // an interface statistics block
    statistics.writeUInt32LE(40, 4);
    statistics.writeUInt16LE(5, 20);  // isb_ifdrop
    statistics.writeUInt16LE(8, 22);
    statistics.writeBigUInt64LE(7n, 24);
    statistics.writeUInt32LE(40, 36);
    const gapped = path.join(folder, 'gapped.pcapng');
    fs.writeFileSync(gapped, Buffer.concat([fs.readFileSync(new URL('./fixtures/flrig-ic7300.pcapng', import.meta.url)),
      statistics]));
    const want = expected(decodeJson([gapped])).summary;
    assert.equal(want.frames_lost, 7);
    const { page, file } = await pageOf([gapped]);
    const got = await shown(page);
    assert.match(got.totals, new RegExp(`^${want.frames} frames, \\d+ jams?, \\d+ noise bytes?, 7 frames lost: the reader stalled$`));
    const whole = await pageOf([fileURLToPath(new URL('./fixtures/flrig-ic7300.pcapng', import.meta.url))]);
    assert.doesNotMatch((await shown(whole.page)).totals, /lost/);
    assertClean(page, file);
    await page.close();
    await whole.page.close();
  });
});
