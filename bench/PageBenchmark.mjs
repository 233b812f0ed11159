// The picture of the bus in Chromium: a million frames in one --html file (its size, the time
// to the chart and summary drawn, each animation frame's drawing time while panning and
// zooming), and the live page's latency behind Vestrel at 115200 baud. Run by bench/run.
//   node bench/PageBenchmark.mjs BUILD_FOLDER NPM_FOLDER [--quick]
// NPM_FOLDER holds node_modules with puppeteer-core (tests/browser's lock file, npm ci).
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build/release');
const quick = process.argv.includes('--quick');
const decode = path.join(build, 'tools/vestrel-decode/vestrel-decode');
const vestrel = path.join(build, 'vestrel');
const sim = path.join(build, 'tools/vestrel-sim/vestrel-sim');
const modules = path.resolve(process.argv[3] || path.join(build, 'tests/browser'));
if (!fs.existsSync('/usr/bin/chromium') || !fs.existsSync(path.join(modules, 'node_modules/puppeteer-core'))) {
  console.log(`SKIPPED: the page benchmark needs /usr/bin/chromium and npm ci in ${modules}`);
  process.exit(0);
}
const puppeteer = createRequire(path.join(modules, 'index.js'))('puppeteer-core');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vestrel-page-bench-'));

// A logger polling a radio all day: frequency and mode asked and answered, the VFO tuned now
// and then (transceive broadcasts), a collision and its jam every few thousand frames.
function listing(frames) {
  const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');
  const bcd = (hz) => {
    const digits = String(hz).padStart(10, '0');
    const bytes = [];
    for (let i = 8; i >= 0; i -= 2) bytes.push(digits.slice(i, i + 2));
    return bytes.join(' ');
  };
  const lines = [];
  let hz = 14074000, written = 0, state = 7;
  const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  while (written < frames) {
    const step = written % 8;
    if (step === 0) lines.push('FE FE 94 E0 03 FD ');
    if (step === 1) lines.push(`FE FE E0 94 03 ${bcd(hz)} FD `);
    if (step === 2) lines.push('FE FE 94 E0 04 FD ');
    if (step === 3) lines.push(`FE FE E0 94 04 0${random() < 0.9 ? 1 : 3} 01 FD `);
    if (step >= 4) {
      if (random() < 0.3) hz += Math.round((random() - 0.5) * 20) * 10;
      lines.push(`FE FE 00 94 00 ${bcd(hz)} FD `);
    }
    ++written;
    if (written % 5000 === 0) {
      lines.push('FE FE 94 E0 05 00 81 FC FC FC ');
      written += 2;
    }
  }
  return lines.join('\n') + '\n';
}

function run(command, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['pipe', 'ignore', 'inherit'] });
    child.on('exit', (code) => (code === 0 || code === 1 ? resolve() : reject(new Error(`${command} ${code}`))));
    if (input) fs.createReadStream(input).pipe(child.stdin);
    else child.stdin.end();
  });
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: false,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${path.join(scratch, 'profile')}`],
});
try {
  const frames = quick ? 20000 : 1000000;
  const listingFile = path.join(scratch, 'day.txt');
  fs.writeFileSync(listingFile, listing(frames));
  console.log(`| --html of ${frames} frames | bytes | bytes a frame | load to chart and summary drawn, median / worst of 5, ms | draw per animation frame while panning and zooming, median / p95 / worst ms |`);
  console.log('|---|---|---|---|---|');
  // A file has no times; a pipe is live, so every event carries its time and each answer its delay.
  for (const [form, args, input] of [['from a file (no times)', [listingFile], null], ['from a pipe (times, answer times)', ['-'], listingFile]]) {
    const html = path.join(scratch, 'day.html');
    await run(decode, ['--html', html, ...args], input);
    const size = fs.statSync(html).size;
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1000 });
    const loads = [];
    for (let i = 0; i < (quick ? 1 : 5); ++i) {
      await page.goto(`file://${html}`, { waitUntil: 'load' });
      await page.waitForFunction(() => window.vestrelPage && window.vestrelPage.drawnAt !== undefined, { timeout: 60000 });
      loads.push(await page.evaluate(() => window.vestrelPage.drawnAt));
    }
    // Pan and zoom by wheel over the chart, as a user does, for a few seconds: from the first
    // screen (zoomed in to read), then from the whole capture in view.
    const times = [];
    const box = await (await page.$('#chart')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (const whole of [false, true]) {
      if (whole) {
        await page.evaluate(() => {
          const { view, layout } = window.vestrelPage;
          view.perPixel = ((layout.end - layout.start) * 1.05) / (document.getElementById('chart').clientHeight - 30);
          view.top = layout.start;
          window.vestrelPage.pan(0);
        });
      }
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.evaluate(() => { window.vestrelPage.frameTimes.length = 0; });
      for (let i = 0; i < (quick ? 20 : 120); ++i) {
        if (i % 4 === 0) {
          await page.keyboard.down('Control');
          await page.mouse.wheel({ deltaY: i % 8 === 0 ? -400 : 250 });
          await page.keyboard.up('Control');
        } else {
          await page.mouse.wheel({ deltaY: 300 });
        }
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      }
      times.push(...await page.evaluate(() => [...window.vestrelPage.frameTimes]));
    }
    console.log(`| ${form} | ${size} | ${(size / frames).toFixed(1)} | ${percentile(loads, 50).toFixed(0)} / ${Math.max(...loads).toFixed(0)} | ${percentile(times, 50).toFixed(2)} / ${percentile(times, 95).toFixed(2)} / ${Math.max(...times).toFixed(2)} |`);
    await page.close();
  }

  // Live: a listing replayed at 115200 baud, back to back, read by Vestrel and piped into
  // --serve. An event's latency runs from its time (when the decoder read the bytes that made
  // it from Vestrel's pipe; the same clock as the page's) to its arrival in the page, and on to
  // the end of the first animation frame after it, when the page has drawn it. Measured for a
  // stretch while the wire is still full: the last event of a bus that falls silent waits,
  // by design, for the line to be quiet 50 ms before it is told.
  const link = path.join(scratch, 'bus');
  const replayed = path.join(scratch, 'replay.txt');
  fs.writeFileSync(replayed, listing(quick ? 8000 : 40000));
  const measured = quick ? 2000 : 15000;
  const bus = spawn(sim, ['--link', link, '--baud', '115200', '--replay', replayed], { stdio: 'ignore', detached: true });
  while (!fs.existsSync(link)) await new Promise((r) => setTimeout(r, 20));
  const server = spawn('bash', ['-c', `'${vestrel}' 115200 '${link}' | exec '${decode}' --serve 0`], { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  try {
    let output = '';
    server.stdout.on('data', (chunk) => { output += chunk; });
    while (!/http:\/\/\S+/.test(output)) await new Promise((r) => setTimeout(r, 20));
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      const now = () => performance.timeOrigin + performance.now();
      const live = { arrived: [], drawn: [], waiting: [], from: Infinity };
      window.live = live;
      // The page's listener comes after this one; the time is read without parsing the event
      // again, so that measuring costs the page little.
      const Original = window.EventSource;
      window.EventSource = class extends Original {
        constructor(...args) {
          super(...args);
          // From a second after the tab connected: the page has started and caught up by then.
          this.addEventListener('open', () => { live.from = Date.now() + 1000; });
          // A message may bring several events, a line each.
          this.addEventListener('message', (message) => {
            const arrived = now();
            for (const line of message.data.split('\n')) {
              const at = line.indexOf(',"time":"');
              if (at < 0) continue;
              const time = Date.parse(line.slice(at + 9, line.indexOf('"', at + 9)));
              if (time < live.from) continue;
              live.arrived.push(arrived - time);
              live.waiting.push(time);
            }
          });
        }
      };
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => request((stamp) => {
        callback(stamp);
        const drawn = now();
        for (const time of live.waiting) live.drawn.push(drawn - time);
        live.waiting.length = 0;
      });
    });
    await page.goto(output.match(/http:\/\/\S+/)[0]);
    await page.waitForFunction(() => window.live.from < Infinity);
    // The CPU of the tab's renderer and the other Chromium processes while it is measured.
    const system = await browser.target().createCDPSession();
    const processes = async () => (await system.send('SystemInfo.getProcessInfo')).processInfo;
    await new Promise((r) => setTimeout(r, 1000));
    const before = await processes(), started = Date.now();
    await new Promise((r) => setTimeout(r, measured));
    const seconds = (Date.now() - started) / 1000;
    const cpu = { renderer: 0, others: 0 };
    for (const { id, type, cpuTime } of await processes()) {
      const then = before.find((p) => p.id === id);
      const share = (cpuTime - (then ? then.cpuTime : 0)) / seconds * 100;
      if (type === 'renderer') cpu.renderer = Math.max(cpu.renderer, share);
      else cpu.others += share;
    }
    const { arrived, drawn, rate, liveFrames, quiet } = await page.evaluate(() => {
      const { store, frameTimes } = window.vestrelPage;
      const seconds = store.count > 1 ? store.times[store.count - 1] - store.times[0] : 0;
      return { arrived: window.live.arrived, drawn: window.live.drawn, rate: store.count / seconds, liveFrames: [...frameTimes],
        quiet: Date.now() / 1000 - store.times[store.count - 1] };
    });
    if (quiet > 0.2) console.log(`(the replay ended before the ${measured / 1000} s measured: the figures include its quiet end)`);
    const figures = (values, high = 99) => (values.length === 0 ? '–'
      : `${percentile(values, 50).toFixed(1)} / ${percentile(values, high).toFixed(1)} / ${Math.max(...values).toFixed(1)}`);
    console.log();
    console.log('| live at 115200 baud, the wire full | events a second | events timed | event time to arrival in the page, median / p99 / worst ms | event time to drawn, median / p99 / worst ms | page draw per frame, median / p95 / worst ms | CPU of a core: the tab / the other Chromium processes |');
    console.log('|---|---|---|---|---|---|---|');
    console.log(`| vestrel → vestrel-decode --serve → page | ${rate.toFixed(0)} | ${arrived.length} | ${figures(arrived)} | ${figures(drawn)} | ${figures(liveFrames, 95)} | ${cpu.renderer.toFixed(0)} % / ${cpu.others.toFixed(0)} % |`);
    await page.close();
  } finally {
    for (const child of [server, bus]) {
      if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, 'SIGTERM');
    }
  }
} finally {
  await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
