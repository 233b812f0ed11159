// vestrel-decode --serve behind Vestrel on a simulated bus, in a real browser: events appear
// as they are decoded, in every tab; a closed or stalled tab slows nothing; the page starts
// afresh by itself when the decoder is started again.
import { after, before, describe, it } from 'node:test';
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { artefacts, background, close, decodeJson, expected, launch, missing, open, programs, scratchFolder,
  shown, summaryFigures, tableAsSummary, until } from './support.mjs';

const why = missing();
if (why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(0);
}

const capture = process.env.VESTREL_CAPTURE;
const folder = scratchFolder('page-live');
const link = path.join(folder, 'bus');
const hostile = '<img src=x onerror="window.ran=1">';
let browser, simulator, decoder;

async function startDecoder(address, inputs, pipeFromVestrel) {
  const args = ['--serve', address, '--name', `94=${hostile}`, ...inputs];
  const quoted = args.map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(' ');
  const command = pipeFromVestrel
    ? `'${programs.vestrel}' 115200 '${link}' | exec '${programs.decode}' ${quoted}`
    : `exec '${programs.decode}' ${quoted}`;
  const child = background('bash', ['-c', command]);
  try {
    // A loaded machine may take a while to start it; what it said shows why it did not.
    const url = await until('the address to open', () => (child.output.match(/http:\/\/\S+/) || [])[0], 30);
    return { child, url };
  } catch (error) {
    await child.stop();
    throw new Error(`${error.message}; the decoder said: ${child.output}`);
  }
}

const eventCount = (page) => page.evaluate(() => window.vestrelPage.store.count);

before(async () => {
  browser = await launch();
  simulator = background(programs.sim, ['--link', link, '--baud', '115200', '--count', '600', '--session', '3']);
  await until('the simulated bus', () => fs.existsSync(link));
  decoder = await startDecoder('0', [], true);
});
after(async () => {
  await close(browser);
  await decoder?.child.stop();
  await simulator?.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

describe('the live page', () => {
  let first, second, stalled, port;

  it('shows events as they are decoded, bus text as text, and asks for nothing else', async () => {
    port = new URL(decoder.url).port;
    assert.equal(new URL(decoder.url).hostname, '127.0.0.1', 'loopback unless told');
    const taken = spawnSync(programs.decode, ['--serve', port, capture], { encoding: 'utf8', timeout: 10000 });
    assert.equal(taken.status, 2, 'a port in use is refused, not shared');
    assert.match(taken.stderr, new RegExp(`cannot listen on 127.0.0.1 port ${port}`));
    first = await open(browser, decoder.url);
    const counts = [];
    await until('events arriving over time', async () => {
      counts.push(await eventCount(first));
      return counts.filter((c, i) => i > 0 && c > counts[i - 1]).length >= 3;
    }, 15);
    const name = await until('the radio in the table', () =>
      first.$eval('#summary tbody tr[data-address="94"] th', (th) => th.textContent).catch(() => null));
    assert.equal(name, `94 ${hostile}`);
    assert.equal(await first.evaluate(() => window.ran), undefined);
    assert.equal(await first.evaluate(() => document.images.length), 0);
  });

  it('serves a second tab what came before, and goes on when a tab closes or stalls', async () => {
    // A client that asks for the stream and never reads it.
    stalled = net.connect(Number(port), '127.0.0.1', () => {
      stalled.write('GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      stalled.pause();
    });
    second = await open(browser, decoder.url);
    await until('the second tab catching up', async () => (await eventCount(second)) >= (await eventCount(first)) - 5 &&
      (await eventCount(second)) > 10);
    const closing = await open(browser, decoder.url);
    await until('the third tab', async () => (await eventCount(closing)) > 0);
    await closing.close();
    const before = await eventCount(first);
    await until('events after the tab closed', async () => (await eventCount(first)) > before + 20, 15);
    // When the bus has fallen silent, every open tab holds the same events.
    await until('the simulated bus to finish', () => simulator.exitCode !== null || simulator.signalCode !== null, 45);
    await until('the tabs to agree', async () => {
      const [a, b] = await Promise.all([first, second].map((p) => p.evaluate(() => {
        const { store } = window.vestrelPage;
        return JSON.stringify(Array.from({ length: store.count }, (_, i) => store.object(i)));
      })));
      return a === b;
    });
    const got = await shown(first);
    assert.ok(got.events > 100);
    assert.ok(got.lanes.includes('94') && got.lanes.includes('E0'));
    await first.bringToFront();
    await first.screenshot({ path: path.join(artefacts, 'page-live.png') });
    for (const page of [first, second]) {
      assert.deepEqual(page.problems, []);
      assert.ok(page.requests.every((url) => url.startsWith(decoder.url)), page.requests.join(' '));
    }
    stalled.destroy();
  });

  it('tells a tab over the limit of streams why it is not live, and lets it in when a place is free', async () => {
    // A server of its own, whose only clients are these: streams that read what comes, as
    // many as it takes.
    const full = await startDecoder('0', [capture], false);
    const fullPort = new URL(full.url).port;
    const holders = [];
    try {
      for (;;) {
        const socket = net.connect(Number(fullPort), '127.0.0.1');
        const head = await new Promise((resolve, reject) => {
          let text = '';
          const late = setTimeout(() => reject(new Error('no answer to a request for the stream within 10 s')), 10000);
          socket.on('data', (chunk) => {
            if (text === null) return;
            text += chunk;
            if (text.includes('\r\n\r\n')) {
              clearTimeout(late);
              resolve(text);
              text = null;
            }
          });
          socket.on('error', reject);
          socket.write(`GET /events HTTP/1.1\r\nHost: 127.0.0.1:${fullPort}\r\n\r\n`);
        });
        if (!head.startsWith('HTTP/1.1 200 ')) {
          socket.destroy();
          assert.match(head, /^HTTP\/1\.1 503 /);
          break;
        }
        holders.push(socket);
        assert.ok(holders.length < 100, 'the streams have a limit');
      }
      const over = await open(browser, full.url);
      const said = await until('the tab saying why it is not live', () =>
        over.$eval('#status', (status) => status.textContent).then((text) => (text.startsWith('not live') ? text : null)));
      assert.match(said, /all are open; trying again in 10 s$/);
      assert.equal(await eventCount(over), 0);
      holders.pop().destroy();
      const want = expected(decodeJson([capture]));
      await until('the tab live once a place is free', async () => (await eventCount(over)) === want.events.length &&
        (await over.$eval('#status', (status) => status.textContent)) === 'live', 30);
      const refusals = /status of 503 \(Service Unavailable\)/;
      assert.deepEqual(over.problems.filter((p) => !refusals.test(p)), [], 'the browser\'s own notes of the refusal only');
      await over.close();
    } finally {
      for (const socket of holders) socket.destroy();
      await full.child.stop();
    }
  });

  it('reconnects by itself when the decoder is started again, and starts afresh', async () => {
    await first.bringToFront();
    await decoder.child.stop();
    // The shell in front of the decoder ends first; the decoder closes its port a moment later.
    await until('the port given up', () => new Promise((resolve) => {
      const probe = net.connect(Number(port), '127.0.0.1');
      probe.on('connect', () => {
        probe.destroy();
        resolve(false);
      });
      probe.on('error', () => resolve(true));
    }));
    decoder = await startDecoder(`127.0.0.1:${port}`, [capture], false);
    const want = expected(decodeJson([capture]));
    await until('the new run on the page', async () => (await first.evaluate(() => window.vestrelPage.store.summary !== null)) &&
      (await eventCount(first)) === want.events.length, 15);
    await until('the table redrawn', async () => (await shown(first)).totals.startsWith(`${want.summary.frames} frames`));
    const got = await shown(first);
    assert.deepEqual(got.lanes, want.lanes);
    assert.deepEqual(got.radios, want.radios);
    assert.equal(got.jams, want.jams);
    assert.deepEqual(tableAsSummary(got.rows), summaryFigures(want.summary));
    // Every event as --json has it, each answer's request_event included, and the page's joins
    // are the decoder's.
    const live = await first.evaluate(() => {
      const { store, layout } = window.vestrelPage;
      return { events: Array.from({ length: store.count }, (_, i) => store.object(i)),
        numbers: Array.from({ length: store.count }, (_, i) => store.numberOf(i)),
        joins: Array.from({ length: store.count }, (_, i) => layout.requestOf[i]) };
    });
    assert.deepEqual(live.events, want.events);
    assert.deepEqual(live.numbers, want.events.map((_, n) => n + 1));
    assert.deepEqual(live.joins, want.events.map((e) => (e.role === 'answer' && e.request_event ? e.request_event - 1 : -1)));
    assert.ok(live.joins.some((j) => j >= 0));
    // The browser's own network notes while the decoder was away are all it may have said.
    const awayNotes = /net::ERR_(CONNECTION_REFUSED|INCOMPLETE_CHUNKED_ENCODING)/;
    assert.deepEqual(first.problems.filter((p) => !awayNotes.test(p)), []);
  });
});

// hamlib's rigctl, a real CI-V client, on the shared bus, with Vestrel listening on another port.
describe('a real session', () => {
  it('shows what rigctl did to the radio: frequency, mode and transmit', async (t) => {
    const rigctl = spawnSync('sh', ['-c', 'command -v rigctl'], { encoding: 'utf8' }).stdout.trim();
    if (!rigctl) {
      console.log('SKIPPED: no rigctl (Debian libhamlib-utils)');
      t.skip('no rigctl');
      return;
    }
    const ports = ['logger', 'monitor'].map((name) => path.join(folder, name));
    const bus = background(programs.sim, ['--bus', ...ports.flatMap((p) => ['--link', p])]);
    try {
      await until('the shared bus', () => ports.every((p) => fs.existsSync(p)));
      const watcher = background('bash', ['-c', `'${programs.vestrel}' 19200 '${ports[1]}' | exec '${programs.decode}' --serve 0`]);
      try {
        const url = await until('the address', () => (watcher.output.match(/http:\/\/\S+/) || [])[0]);
        const page = await open(browser, url);
        const rig = (...commands) => spawnSync(rigctl, ['-m', '3073', '-r', ports[0], '-s', '19200', ...commands],
          { encoding: 'utf8', timeout: 20000 });
        rig('F', '14250000', 'M', 'USB', '2400');
        rig('T', '1');
        await new Promise((resolve) => setTimeout(resolve, 700));
        rig('T', '0');
        assert.equal(rig('F', '7074000', 'M', 'LSB', '2400', 'f').stdout.trim(), '7074000');
        await until('the last frequency and mode on the page', async () => {
          const radio = (await shown(page)).radios['94'];
          return radio?.hz === '7074000' && radio?.mode === 'LSB';
        });
        const ptt = await page.evaluate(() => window.vestrelPage.layout.radios.find((r) => r.address === 0x94).ptt.map((s) => s[1]));
        assert.deepEqual(ptt, [true, false]);
        const steps = await page.evaluate(() => window.vestrelPage.layout.radios.find((r) => r.address === 0x94).frequency.map((s) => s[1]));
        assert.deepEqual(steps.slice(-2), [14250000, 7074000], 'the operating frequency, not the other VFO\'s');
        await page.setViewport({ width: 1280, height: 1180 });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.screenshot({ path: path.join(artefacts, 'page-rigctl.png') });
        assert.deepEqual(page.problems, []);
        await page.close();
      } finally {
        await watcher.stop();
      }
    } finally {
      await bus.stop();
    }
  });
});
