// The web view in a real browser: starts a simulated handset (`handset-sim run`, which builds a
// fresh root and starts factorymenu in it), opens its page in headless Chromium, and drives it
// with the mouse as an operator would: into the single-item menu, through the key test to a
// stored pass. The screen on the page is compared with the framebuffer file itself.
//
//   node web_view_test.js --sim BUILD/sim/handset-sim [--screenshot FILE.png]
//
// Uses Debian's chromium (found on PATH); Playwright downloads no browser. Prints one line per
// check and "N passed, N failed" at the end; exits non-zero when a check failed.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { SCALE, launchChromium, sleep, waitFor, Checks } = require('./harness');

const TOTAL_TIMEOUT_MS = 180000;  // stretched by TEST_TIMEOUT_SCALE (harness.js)

function parseArgs(argv) {
  const args = { sim: '', screenshot: '' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--sim') args.sim = argv[++i] || '';
    else if (argv[i] === '--screenshot') args.screenshot = argv[++i] || '';
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.sim) throw new Error('usage: node web_view_test.js --sim PATH/handset-sim [--screenshot FILE]');
  return args;
}

// ---- The simulated handset ------------------------------------------------------------------

class Handset {
  constructor(sim, scenario) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-view-test-'));
    this.root = path.join(this.dir, 'root');
    this.output = '';
    this.child = spawn(sim, ['run', this.root, '--scenario', scenario], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child.stdout.on('data', (d) => { this.output += d; });
    this.child.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  async url() {
    return waitFor('the web address in the output of handset-sim run', () => {
      if (this.child.exitCode !== null) throw new Error('handset-sim exited:\n' + this.output);
      const m = this.output.match(/^(http:\/\/127\.0\.0\.1:\d+\/)$/m);
      return m && m[1];
    }, 60000);
  }

  log() {
    try { return fs.readFileSync(path.join(this.root, 'sim/log/main.log'), 'utf8'); } catch (e) { return ''; }
  }

  // The frame the display shows, read out of the framebuffer file as the display would.
  frame() {
    const side = (n) => parseInt(fs.readFileSync(path.join(this.root, 'sim/dev/graphics/fb0', n), 'utf8'), 10);
    const f = { width: side('xres'), height: side('yres'), bpp: side('bits_per_pixel'),
      line: side('line_length'), yoffset: side('yoffset') };
    const all = fs.readFileSync(path.join(this.root, 'dev/graphics/fb0'));
    f.bytes = all.subarray(f.yoffset * f.line, (f.yoffset + f.height) * f.line);
    return f;
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.kill('SIGTERM');
      const done = await Promise.race([this.exited.then(() => true), sleep(5000 * SCALE).then(() => false)]);
      if (!done) this.child.kill('SIGKILL');
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

function framePixel(f, x, y) {
  const p = y * f.line + x * (f.bpp / 8);
  if (f.bpp === 32) return [f.bytes[p], f.bytes[p + 1], f.bytes[p + 2]];
  const v = f.bytes[p] | (f.bytes[p + 1] << 8);
  const r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
  return [(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)];
}

// Sample points over the whole screen, dense enough to catch a changed menu row.
function samplePoints(f) {
  const pts = [];
  for (let y = 1; y < f.height; y += 7) for (let x = 3; x < f.width; x += 11) pts.push([x, y]);
  return pts;
}

async function canvasPixels(page, pts) {
  return page.evaluate((points) => {
    const c = document.getElementById('screen');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return points.map(([x, y]) => {
      const i = (y * c.width + x) * 4;
      return [data[i], data[i + 1], data[i + 2]];
    });
  }, pts);
}

function digest(pixels) {
  return pixels.map((p) => p.join(',')).join(';');
}

// Waits until the page's screen shows what the framebuffer shows; returns that frame's digest.
async function screenMatchesFramebuffer(page, handset) {
  let mismatch = '';
  return waitFor('the page to show the framebuffer', async () => {
    const f = handset.frame();
    const pts = samplePoints(f);
    const size = await page.evaluate(() => [document.getElementById('screen').width, document.getElementById('screen').height]);
    if (size[0] !== f.width || size[1] !== f.height) { mismatch = `canvas ${size} vs ${f.width}x${f.height}`; return false; }
    const shown = await canvasPixels(page, pts);
    for (let i = 0; i < pts.length; i++) {
      const want = framePixel(f, pts[i][0], pts[i][1]);
      if (want.join() !== shown[i].join()) {
        mismatch = `pixel ${pts[i]}: page ${shown[i]}, framebuffer ${want}`;
        return false;
      }
    }
    return digest(shown);
  }, 8000).catch((e) => { throw new Error(e.message + (mismatch ? `; ${mismatch}` : '')); });
}

function notBlack(f) {
  const pts = samplePoints(f);
  return pts.some(([x, y]) => framePixel(f, x, y).some((c) => c > 40));
}

// ---- The checks -----------------------------------------------------------------------------

const checks = new Checks();
const check = checks.check.bind(checks);

async function clickKey(page, key) {
  await page.click(`button[data-key="${key}"]`);
}

async function logLine(handset, text, timeoutMs = 10000) {
  return waitFor(`"${text}" in the handset log`, () => handset.log().includes(text), timeoutMs);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const finished = checks.limit(TOTAL_TIMEOUT_MS);

  const handsets = [];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'web-view-chromium-'));
  let context;
  try {
    context = await launchChromium(profile, {
      viewport: { width: 1440, height: 1000 },
    });
    const page = context.pages()[0] || await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));

    const handset = new Handset(args.sim, 'default');
    handsets.push(handset);
    let before = '';

    await check('handset-sim run prints the web address on a line of its own', async () => {
      await page.goto(await handset.url());
    });
    await check('the page is live and shows the root menu as the framebuffer holds it', async () => {
      await waitFor('the live status', async () => (await page.textContent('#status')) === 'live');
      await waitFor('factorymenu to draw its menu', () => notBlack(handset.frame()), 20000);
      before = await screenMatchesFramebuffer(page, handset);
    });
    await check('the verdict table lists the fifteen items from the database', async () => {
      await waitFor('fifteen rows of stored verdicts', async () =>
        (await page.$$('#verdicts tbody tr[data-state="untested"]')).length === 15);
    });
    await check('volume-down and power on the page enter the single-item menu', async () => {
      await clickKey(page, 'volumedown');
      await clickKey(page, 'power');
      await logLine(handset, '[show_root_menu] chosen_item = 1');
      await logLine(handset, 'select menu = <- 手机单项测试>');
    });
    await check('the screen on the page changed as the framebuffer did', async () => {
      const after = await waitFor('a new screen', async () => {
        const d = await screenMatchesFramebuffer(page, handset);
        return d !== before && d;
      });
      if (after === before) throw new Error('the screen did not change');
    });
    await check('the key test starts from the single-item menu', async () => {
      await clickKey(page, 'volumedown');
      await clickKey(page, 'power');
      await logLine(handset, '[test_key_start]: start');
      await screenMatchesFramebuffer(page, handset);
    });
    await check('clicking the six keys passes the key test and the table shows TEST_KEY pass', async () => {
      for (const key of ['volumedown', 'volumeup', 'power', 'menu', 'back', 'home']) {
        await clickKey(page, key);
      }
      await waitFor('TEST_KEY to turn to pass', async () =>
        page.$('#verdicts tr[data-key="TEST_KEY"][data-state="pass"]'), 15000);
      const text = await page.textContent('#verdicts tr[data-key="TEST_KEY"] .badge');
      if (text.trim() !== 'pass') throw new Error(`the badge says "${text}"`);
    });
    await check('the log and modem panels follow the handset', async () => {
      await waitFor('the key test lines in the log panel', async () =>
        (await page.textContent('#log')).includes('[test_key_start]:key = 172'));
      await waitFor('AT commands in the modem panel', async () =>
        (await page.textContent('#modem')).includes('AT'));
    });
    await check('a drag on the scaled screen is a touch at framebuffer pixels', async () => {
      const steps = [];
      const answers = [];
      let requests = 0;
      const onRequest = (r) => {
        if (!r.url().endsWith('/api/touch')) return;
        requests++;
        steps.push(...r.postDataJSON().steps);
      };
      const onResponse = (r) => { if (r.url().endsWith('/api/touch')) answers.push(r.status()); };
      page.on('request', onRequest);
      page.on('response', onResponse);
      const box = await page.locator('#screen').boundingBox();
      const f = handset.frame();
      const at = (x, y) => [box.x + (x + 0.5) * box.width / f.width, box.y + (y + 0.5) * box.height / f.height];
      await page.mouse.move(...at(120, 300));
      await page.mouse.down();
      await page.mouse.move(...at(360, 600), { steps: 8 });
      await page.mouse.up();
      await waitFor('the lift', () => steps.length && steps[steps.length - 1].phase === 'up');
      await waitFor('an answer to every touch request', () => answers.length === requests);
      page.off('request', onRequest);
      page.off('response', onResponse);
      const near = (s, x, y) => Math.abs(s.x - x) <= 1 && Math.abs(s.y - y) <= 1;
      const [down, ...rest] = steps;
      const moves = rest.slice(0, -1);
      if (down.phase !== 'down' || !near(down, 120, 300)) throw new Error(`began with ${JSON.stringify(down)}`);
      if (!moves.length || moves.some((m) => m.phase !== 'move')) throw new Error(`moves: ${JSON.stringify(moves)}`);
      if (!near(moves[moves.length - 1], 360, 600)) throw new Error(`ended at ${JSON.stringify(moves[moves.length - 1])}`);
      if (box.width === f.width) throw new Error('the screen was not scaled, so the mapping went untested');
      if (answers.some((s) => s !== 200)) throw new Error(`answers ${answers}`);
    });
    await check('the keyboard works too: Esc leaves the single-item menu', async () => {
      await screenMatchesFramebuffer(page, handset);
      await page.locator('body').click({ position: { x: 5, y: 500 } });
      await page.keyboard.press('Escape');
      await logLine(handset, '[show_phone_test_menu] chosen_item = -1');
    });
    await check('every button of the hardware panel sends a value its setting takes', async () => {
      // A value that begins with a part of its own gets it from the row's field.
      const PARTS = { light: 'backlight', sensor_activate: '1', sound_card: 'quorvinphone' };
      const answers = [];
      const onResponse = (r) => {
        if (r.url().endsWith('/api/set') || r.url().endsWith('/api/key')) {
          answers.push({ url: r.url(), status: r.status(), sent: r.request().postDataJSON() });
        }
      };
      page.on('response', onResponse);
      await page.click('#more-settings summary');
      const press = async (button, what) => {
        const before = answers.length;
        await button.click();
        await waitFor(`the answer to ${what}`, () => answers.length > before);
      };
      const sent = [];
      for (const row of await page.$$('#hardware-panel .setting')) {
        const name = await row.getAttribute('data-name');
        const field = await row.$('input.param');
        if (field) {
          if (!PARTS[name]) throw new Error(`no value for the ${await field.getAttribute('placeholder')} of ${name}`);
          await field.fill(PARTS[name]);
        }
        for (const b of await row.$$('.choices button, button.press')) {
          await press(b, `${name} ${await b.textContent()}`);
          sent.push(answers[answers.length - 1].sent);
        }
      }
      // A free value behind a row's own part.
      const card = page.locator('.setting[data-name="sound_card"]');
      await card.locator('input.free').fill('0');
      await press(card.locator('button.apply'), 'sound_card set');
      page.off('response', onResponse);
      const failed = answers.filter((a) => a.status !== 200);
      if (failed.length) throw new Error(`refused: ${JSON.stringify(failed)}`);
      const values = answers.filter((a) => a.sent.name).map((a) => `${a.sent.name}=${a.sent.value}`);
      for (const want of ['light=backlight:fail', 'light=backlight:none', 'sensor_activate=1,service',
        'sensor_activate=1,none', 'sound_card=quorvinphone:none', 'sound_card=quorvinphone:0', 'headset=2']) {
        if (!values.includes(want)) throw new Error(`${want} was not sent (sent: ${values.join(' ')})`);
      }
      if (!answers.some((a) => a.url.endsWith('/api/key') && a.sent.key === 'media')) {
        throw new Error('the headset button sent no key');
      }
      if (sent.length < 40) throw new Error(`only ${sent.length} buttons were found`);
    });
    await check('a choice whose own part is empty says what is missing and sends nothing', async () => {
      let requests = 0;
      const onRequest = (r) => { if (r.url().endsWith('/api/set')) requests++; };
      page.on('request', onRequest);
      const light = page.locator('.setting[data-name="light"]');
      await light.locator('input.param').fill('');
      await light.locator('.choices button[data-value="fail"]').click();
      await waitFor('the message', async () => (await page.textContent('#toast')).includes('fill in NAME'));
      page.off('request', onRequest);
      if (requests) throw new Error('a value without its name was sent');
    });
    await check('the log pane folds repeated lines and marks the agent\'s retries as expected', async () => {
      await waitFor('the note that no station has connected', async () =>
        page.isVisible('#log-note') && (await page.textContent('#log-note')).includes('No station has connected'));
      await waitFor('a dimmed retry line', async () => (await page.$$('#log .E.expected')).length > 0);
      const stamp = '12-21 10:00:00.000 D/FOLDCHECK( 42): ';
      fs.appendFileSync(path.join(handset.root, 'sim/log/main.log'),
        Array.from({ length: 12 }, () => stamp + 'the same line again\n').join(''));
      await waitFor('one entry counted twelve times', async () => {
        const texts = await page.$$eval('#log span', (spans) => spans.map((s) => s.textContent));
        const hits = texts.filter((t) => t.includes('the same line again'));
        return hits.length === 1 && hits[0].includes('×12');
      });
    });
    if (args.screenshot) {
      await check(`screenshot of the page in ${args.screenshot}`, async () => {
        await page.fill('#log-filter', '-cp2');
        await screenMatchesFramebuffer(page, handset);
        await page.screenshot({ path: args.screenshot, fullPage: true });
      });
    }
    await check('a 16-bit framebuffer is shown as the display shows it', async () => {
      const h16 = new Handset(args.sim, 'fb16');
      handsets.push(h16);
      await page.goto(await h16.url());
      await waitFor('factorymenu to draw its menu', () => notBlack(h16.frame()), 20000);
      if (h16.frame().bpp !== 16) throw new Error('the fb16 scenario is not 16 bpp');
      await screenMatchesFramebuffer(page, h16);
    });
    await check('the page raised no script errors', async () => {
      if (pageErrors.length) throw new Error(pageErrors.join('; '));
    });
  } catch (e) {
    checks.fail(e.message);
  } finally {
    if (context) await context.close().catch(() => {});
    for (const h of handsets) await h.stop();
    fs.rmSync(profile, { recursive: true, force: true });
    finished();
  }
  checks.finish();
}

main();
