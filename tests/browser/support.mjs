// What the browser tests share: Debian's Chromium driven by puppeteer-core (installed with
// npm ci into the build folder), the programs under test, and a page that records its console
// errors and every request it makes.
import { createRequire } from 'node:module';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const programs = {
  decode: process.env.VESTREL_DECODE,
  vestrel: process.env.VESTREL_BINARY,
  sim: process.env.VESTREL_SIM,
  hub: process.env.VESTREL_HUB,
};
export const artefacts = process.env.VESTREL_ARTEFACTS || os.tmpdir();
const chromium = process.env.VESTREL_CHROMIUM || '/usr/bin/chromium';
const modules = process.env.VESTREL_BROWSER_MODULES || '';

// Why these tests cannot run here, or null.
export function missing() {
  if (!fs.existsSync(chromium)) return `no Chromium at ${chromium}`;
  if (!fs.existsSync(path.join(modules, 'node_modules', 'puppeteer-core'))) {
    return `no puppeteer-core in ${modules}/node_modules (npm ci failed: no registry?)`;
  }
  return null;
}

export function scratchFolder(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vestrel-${name}-`));
}

export async function launch() {
  const require = createRequire(path.join(modules, 'index.js'));
  const puppeteer = require('puppeteer-core');
  const profile = scratchFolder('chromium');
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: false, // the flag below asks for the new headless mode itself
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`],
  });
  browser.on('disconnected', () => {
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch { /* Chromium's last writes; the folder is in the system's scratch space */ }
  });
  return browser;
}

// Closes the browser, or kills it when it does not close within 10 s.
export async function close(browser) {
  if (!browser) return;
  const closed = browser.close().then(() => true, () => false);
  const timedOut = new Promise((resolve) => setTimeout(() => resolve(false), 10000));
  if (!(await Promise.race([closed, timedOut]))) browser.process()?.kill('SIGKILL');
}

// A tab that notes its console errors, failed scripts and requests.
export async function open(browser, url, size = { width: 1280, height: 1000 }) {
  const page = await browser.newPage();
  await page.setViewport(size);
  page.problems = [];
  page.requests = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') page.problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  page.on('request', (request) => page.requests.push(request.url()));
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// vestrel-decode's JSON Lines for the same input.
export function decodeJson(args, input) {
  const run = spawnSync(programs.decode, ['--json', '--summary', ...args], { input, encoding: 'utf8' });
  if (run.status !== 0 && run.status !== 1) throw new Error(`vestrel-decode failed: ${run.stderr}`);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

export function decodeHtml(args, file, input) {
  const run = spawnSync(programs.decode, ['--html', file, ...args], { input, encoding: 'utf8' });
  if (run.status !== 0 && run.status !== 1) throw new Error(`vestrel-decode --html failed: ${run.stderr}`);
}

// A program in the background, its standard output gathered; killed (its group) at the end.
export function background(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['pipe', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout.on('data', (chunk) => { child.output += chunk; });
  child.stderr.on('data', (chunk) => { child.output += chunk; });
  child.ended = new Promise((resolve) => child.on('exit', resolve));
  const signal = (name) => {
    try { process.kill(-child.pid, name); } catch { /* gone already */ }
  };
  // SIGTERM, as a user's Ctrl+C would end it; SIGKILL if it has not ended within 5 s.
  child.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) signal('SIGTERM');
    const late = setTimeout(() => signal('SIGKILL'), 5000);
    await child.ended;
    clearTimeout(late);
  };
  return child;
}

export async function until(what, check, seconds = 10) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// What the page shows: its summary table, lanes, radios and totals.
export async function shown(page) {
  return page.evaluate(() => {
    const rows = {};
    for (const tr of document.querySelectorAll('#summary tbody tr[data-address]')) {
      const row = { name: tr.querySelector('th').textContent };
      for (const td of tr.querySelectorAll('td')) row[td.dataset.field] = td.textContent;
      rows[tr.dataset.address] = row;
    }
    // A hub's record: a row per program, as the table shows it, in its order.
    const programs = [...document.querySelectorAll('#summary tbody tr[data-program]')].map((tr) => {
      const row = { name: tr.querySelector('th').textContent };
      for (const td of tr.querySelectorAll('td[data-field]')) row[td.dataset.field] = td.textContent;
      return [tr.dataset.program, row];
    });
    const radios = {};
    for (const box of document.querySelectorAll('.radio')) {
      radios[box.dataset.address] = {
        hz: box.querySelector('.frequency').dataset.hz,
        mode: box.querySelector('.mode').textContent,
      };
    }
    const page = window.vestrelPage;
    let jams = 0;
    for (let i = 0; i < page.store.count; ++i) if (page.store.entry(i).object.kind === 'jam') ++jams;
    return { rows, programs, radios, jams, events: page.store.count,
      lanes: page.layout.lanes.map(({ address, port }) =>
        address.toString(16).toUpperCase().padStart(2, '0') + (port ? ` (${port})` : '')),
      laneNames: page.layout.lanes.map((_, lane) => page.layout.laneName(lane)),
      totals: document.getElementById('summary-totals').textContent };
  });
}

// What the page should show, worked out from vestrel-decode --json --summary: each radio as
// its last radio event has it.
export function expected(events) {
  const frames = events.filter((e) => e.kind === 'frame');
  // A lane per address, and in a hub's record per address and program: the frame's port is
  // its sender's unless the program was handed it.
  const lanes = new Set();
  const lane = (address, port) => (port ? `${address} (${port})` : address);
  for (const frame of frames) {
    if (frame.shows_talking === false) continue;  // garbled bytes make no lane
    lanes.add(lane(frame.from, frame.port_received ? '' : frame.port));
    if (frame.to !== '00') lanes.add(lane(frame.to, frame.port_received ? frame.port : ''));
  }
  const radios = {};
  for (const radio of events.filter((e) => e.kind === 'radio')) {
    if (radio.frequency_hz === undefined && radio.mode === undefined) continue;
    radios[radio.address] = { hz: radio.frequency_hz !== undefined ? String(radio.frequency_hz) : '',
      mode: radio.mode || '' };
  }
  return {
    lanes: [...lanes].sort((a, b) => parseInt(a, 16) - parseInt(b, 16) || (a < b ? -1 : a > b ? 1 : 0)),
    radios,
    jams: events.filter((e) => e.kind === 'jam').length,
    summary: events.find((e) => e.kind === 'summary'),
    events: events.filter((e) => e.kind !== 'summary'),
  };
}

// The summary table's figures, in the form of the decoder's summary object.
export function tableAsSummary(rows) {
  const summary = {};
  for (const field of ['sent', 'requests', 'answers', 'ok', 'ng', 'unanswered', 'unasked']) {
    summary[field] = {};
    for (const [address, row] of Object.entries(rows)) {
      if (Number(row[field]) > 0) summary[field][address] = Number(row[field]);
    }
  }
  summary.answer_ms = {};
  for (const [address, row] of Object.entries(rows)) {
    if (row.median !== '') summary.answer_ms[address] = { median: Number(row.median), worst: Number(row.worst) };
  }
  return summary;
}

export function summaryFigures(summary) {
  const figures = {};
  for (const field of ['sent', 'requests', 'answers', 'ok', 'ng', 'unanswered', 'unasked']) figures[field] = summary[field];
  figures.answer_ms = Object.fromEntries(Object.entries(summary.answer_ms)
    .map(([address, t]) => [address, { median: t.median, worst: t.worst }]));
  return figures;
}
