// vestrel-hub between a simulated radio on USB and two hamlib rigctl programs at one controller
// address, its record piped into vestrel-decode: the live page and the page written at the
// end draw a lane per program, join each answer to the request the decoder says it answers,
// and sum up per program as the decoder's --json and --summary do.
import { after, before, describe, it } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artefacts, background, close, expected, launch, missing, open, programs, scratchFolder, shown,
  until } from './support.mjs';

const why = missing() || (!programs.hub ? 'no vestrel-hub given (VESTREL_HUB)' : null) ||
  (spawnSync('sh', ['-c', 'command -v rigctl']).status !== 0 ? 'no rigctl (Debian libhamlib-utils)' : null);
if (why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(0);
}

const folder = scratchFolder('page-hub');
const radioPort = path.join(folder, 'radio');
const links = ['wsjtx', 'logger'].map((name) => path.join(folder, name));
const pageFile = path.join(folder, 'hub.html');
const jsonFile = path.join(folder, 'hub.jsonl');
const recordFile = path.join(folder, 'hub.pcapng');
let browser, radio, hub, decoder, recorded;

before(async () => {
  browser = await launch();
  // A radio on USB: its port does not echo.
  radio = background(programs.sim, ['--bus', '--no-echo', '--link', radioPort]);
  await until('the simulated radio', () => fs.existsSync(radioPort));
  // The hub's record through a pipe into the decoder, whose JSON Lines go to a file.
  hub = spawn(programs.hub, ['19200', radioPort, ...links.flatMap((link) => ['--link', link]), '-w', '-'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  hub.ended = new Promise((resolve) => hub.on('exit', resolve));
  const quoted = (text) => `'${text.replace(/'/g, "'\\''")}'`;
  decoder = background('bash', ['-c', `exec ${quoted(programs.decode)} --serve 0 --html ${quoted(pageFile)} ` +
    `--json --summary > ${quoted(jsonFile)}`]);
  hub.stdout.pipe(decoder.stdin);
  // The same record kept in a file, for --summary to read afterwards.
  const record = fs.createWriteStream(recordFile);
  recorded = new Promise((resolve) => record.on('close', resolve));
  hub.stdout.pipe(record);
  await until('the links', () => links.every((link) => fs.existsSync(link)), 30);
});
after(async () => {
  await close(browser);
  if (hub && hub.exitCode === null && hub.signalCode === null) hub.kill('SIGTERM');
  await hub?.ended;
  await decoder?.stop();
  await radio?.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

// One rigctl session on a program's link, in the background.
function rigctl(link, commands) {
  const child = background('rigctl', ['-m', '3073', '-r', link, '-s', '19200', ...commands]);
  return child.ended.then(() => child.output);
}

// Per answer on the page, the lanes of its request and of itself, by name, as the page joins them.
const joins = (page) => page.evaluate(() => {
  const { store, layout } = window.vestrelPage;
  const found = [];
  for (let i = 0; i < store.count; ++i) {
    const entry = store.entry(i);
    if (entry.object.role !== 'answer') continue;
    const request = layout.requestOf[i];
    found.push({ number: store.numberOf(i), request: request >= 0 ? store.numberOf(request) : null,
      asker: request >= 0 ? layout.laneName(layout.senderLane(store.entry(request))) : null,
      handedTo: layout.laneName(layout.receiverLane(entry)) });
  }
  return found;
});

describe('a hub record', () => {
  it('is drawn with a lane per program, live and in the page written at its end', async () => {
    const url = await until('the address to open', () => (decoder.output.match(/http:\/\/\S+/) || [])[0], 30);
    const live = await open(browser, url);
    // Both programs at E0 at once, each reading back what it set.
    const [wsjtx, logger] = await Promise.all([
      rigctl(links[0], ['F', '14074000', 'f', 'F', '14076000', 'f']),
      rigctl(links[1], ['M', 'USB', '2400', 'm', 'M', 'CW', '500', 'm']),
    ]);
    assert.equal(wsjtx.trim(), '14074000\n14076000');
    assert.equal(logger.trim(), 'USB\n2400\nCW\n500');
    const programLanes = ['E0 controller (logger)', 'E0 controller (wsjtx)'];
    await until('a lane per program on the live page', async () => {
      const names = (await shown(live)).laneNames;
      return programLanes.every((name) => names.includes(name));
    }, 15);

    // The end of the record: the decoder sums up and serves on; stopped, it writes the page.
    hub.kill('SIGTERM');
    assert.equal(await hub.ended, 0, 'the hub ends cleanly');
    await until('the summary on the live page', () => live.evaluate(() => window.vestrelPage.store.summary !== null), 15);
    // The decoder's JSON summary, its last line, once it is written.
    const events = await until('the JSON summary', () => {
      const lines = fs.readFileSync(jsonFile, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
      return lines[lines.length - 1].kind === 'summary' ? lines : null;
    }, 15);
    const want = expected(events);
    assert.deepEqual(want.lanes, ['94', 'E0 (logger)', 'E0 (wsjtx)'], 'the decoder names each program');
    // Each answer, as the decoder paired it: by its request's number, handed to the program that asked.
    const answers = want.events.map((e, n) => [e, n + 1]).filter(([e]) => e.role === 'answer');
    assert.ok(answers.length >= 8, `${answers.length} answers`);
    const wanted = answers.map(([e, number]) => ({ number, request: e.request_event,
      asker: `E0 controller (${events[e.request_event - 1].port})`, handedTo: `E0 controller (${e.port})` }));
    for (const answer of wanted) assert.equal(answer.asker, answer.handedTo, `event ${answer.number}`);
    // The summary's rows per program, as the decoder counted them, shown as its text shows them.
    const programRows = Object.entries(want.summary.programs || {}).map(([name, counts]) => [name,
      { name, ...Object.fromEntries(['sent', 'requests', 'answers', 'ok', 'ng', 'unanswered']
        .map((field) => [field, String(counts[field])])) }]);
    assert.deepEqual(programRows.map(([name]) => name), ['logger', 'wsjtx'], 'the decoder counts each program');
    for (const [name, row] of programRows) {
      assert.ok(Number(row.requests) >= 4 && Number(row.answers) >= 4, `${name}: ${JSON.stringify(row)}`);
    }
    await recorded;
    const summaryText = spawnSync(programs.decode, ['--summary', '-'], { input: fs.readFileSync(recordFile), encoding: 'utf8' }).stdout;
    for (const [name, row] of programRows) {
      assert.match(summaryText, new RegExp(`^  program ${name}: ${row.sent} sent, ${row.requests} requests?, ` +
        `${row.answers} answers? received \\(${row.ok} OK, ${row.ng} NG\\), ${row.unanswered} unanswered$`, 'm'));
    }

    const check = async (page) => {
      await page.bringToFront();
      await until('the layout of every event', () => page.evaluate(() => window.vestrelPage.layout.fresh()));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const got = await shown(page);
      assert.deepEqual(got.lanes, want.lanes);
      assert.deepEqual(got.laneNames, ['94 IC-7300', ...programLanes]);
      assert.deepEqual(got.programs, programRows);
      assert.deepEqual(await joins(page), wanted);
      // The chart's headings are the lanes' names.
      const headings = await page.evaluate(() => window.vestrelPage.drawn.chart.labels.filter((l) => l.lane).map((l) => l.text));
      assert.deepEqual(headings, got.laneNames);
      assert.deepEqual(page.problems, []);
    };
    await check(live);
    await live.close();
    await decoder.stop();
    assert.ok(fs.statSync(pageFile).size > 0, 'the page written at the end');
    const embedded = await open(browser, `file://${pageFile}`);
    await embedded.waitForFunction(() => window.vestrelPage !== undefined);
    await check(embedded);
    await embedded.screenshot({ path: path.join(artefacts, 'page-hub.png') });
    await (await embedded.$('#summary')).screenshot({ path: path.join(artefacts, 'page-hub-summary.png') });
    const requests = embedded.requests.filter((request) => request !== `file://${pageFile}`);
    assert.deepEqual(requests, [], 'the page asks for nothing but itself');
  });
});
