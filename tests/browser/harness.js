// What the browser tests share: Debian's Chromium, waits that a loaded machine stretches, and
// the checks with their tally.
'use strict';

const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');

// A loaded or slow machine stretches every wait by TEST_TIMEOUT_SCALE, as in the other tests:
// the limits below are for an idle machine.
const SCALE = Math.max(1, parseInt(process.env.TEST_TIMEOUT_SCALE || '1', 10) || 1);

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch (e) { /* next */ }
  }
  throw new Error('no chromium on PATH (scripts/install-deps --browser installs it)');
}

// Headless Chromium with its profile in `profile` (a fresh folder), quiet on the network;
// `options` adds to Playwright's (viewport, downloads).
function launchChromium(profile, options = {}) {
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  return chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args: flags,
    ...options,
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// fn's first truthy value, asked every intervalMs; an error after timeoutMs (scaled) with what
// fn last answered or threw.
async function waitFor(what, fn, timeoutMs = 10000, intervalMs = 50) {
  const end = Date.now() + timeoutMs * SCALE;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}` + (last ? ` (${last})` : ''));
    await sleep(intervalMs);
  }
}

// The checks of one run, in order: each builds on the ones before, so after a failure the
// rest are skipped. One line per check, and the tally at the end.
class Checks {
  constructor() {
    this.passed = 0;
    this.failed = 0;
    this.skipped = 0;
  }

  async check(name, fn) {
    if (this.failed) {
      this.skipped++;
      console.log(`SKIP ${name}`);
      return;
    }
    const t0 = Date.now();
    try {
      await fn();
      this.passed++;
      console.log(`ok   ${name} (${Date.now() - t0} ms)`);
    } catch (e) {
      this.failed++;
      console.log(`FAIL ${name}: ${e.message}`);
    }
  }

  // A failure outside the checks (the set-up, say).
  fail(message) {
    this.failed++;
    console.log(`FAIL ${message}`);
  }

  // Ends the process with a failure when the run is not over within totalMs (scaled); call the
  // returned function once it is.
  limit(totalMs) {
    const timer = setTimeout(() => {
      console.log(`FAIL the browser test did not finish within ${(totalMs * SCALE) / 1000} s`);
      console.log(`${this.passed} passed, ${this.failed + 1} failed`);
      process.exit(1);
    }, totalMs * SCALE);
    return () => clearTimeout(timer);
  }

  // Prints the tally and ends the process: status 1 when a check failed.
  finish() {
    const tail = this.skipped ? `, ${this.skipped} skipped` : '';
    console.log(`${this.passed} passed, ${this.failed} failed${tail}`);
    process.exit(this.failed ? 1 : 0);
  }
}

module.exports = { SCALE, launchChromium, sleep, waitFor, Checks };
