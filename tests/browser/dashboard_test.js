// The station server's dashboard in a real browser: twenty simulated handsets (each a fresh
// root, `handset-sim serve` with its web view, and testagent) served by `station serve` with a
// short plan that asks the operator one question; one handset is added from the page, one has
// no SIM cards. The page must show every handset tested, take the operator's answers by
// click (one of them checked in the run's records), show the handset without SIM cards red,
// and offer each run's results for download, valid by the station's schemas.
//
//   node dashboard_test.js --bin BUILD [--handsets N] [--screenshot FILE.png]
//
// BUILD holds sim/handset-sim, testagent/testagent and station/station. Uses Debian's
// chromium (found on PATH); Playwright downloads no browser. Prints one line per check and
// "N passed, N failed" at the end; exits non-zero when a check failed.
'use strict';

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchChromium, sleep, waitFor, Checks } = require('./harness');

const TOTAL_TIMEOUT_MS = 240000;  // stretched by TEST_TIMEOUT_SCALE (harness.js)
const TOP = path.resolve(__dirname, '../..');
const PLAN = path.join(__dirname, 'dashboard_plan.json');
const RED = 'rgb(185, 28, 28)';  // --fail of station/web/dashboard.css

function parseArgs(argv) {
  const args = { bin: '', handsets: 20, screenshot: '' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--bin') args.bin = argv[++i] || '';
    else if (argv[i] === '--handsets') args.handsets = parseInt(argv[++i], 10);
    else if (argv[i] === '--screenshot') args.screenshot = argv[++i] || '';
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.bin || !(args.handsets >= 3)) {
    throw new Error('usage: node dashboard_test.js --bin BUILD [--handsets N (3 or more)] [--screenshot FILE]');
  }
  return args;
}

// ---- the programs ---------------------------------------------------------------------------

const children = [];

function start(program, args, env) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code === null ? signal : code)));
  children.push(child);
  return child;
}

// The address a program prints on a line of its own.
async function addressOf(child, what) {
  return waitFor(what, () => {
    if (child.exitCode !== null) throw new Error(`it exited:\n${child.output}`);
    const m = child.output.match(/^(http:\/\/127\.0\.0\.1:\d+\/)$/m);
    return m && m[1];
  }, 30000);
}

async function stopAll() {
  for (const c of children.reverse()) {
    if (c.exitCode !== null || c.signalCode !== null) continue;
    c.kill('SIGTERM');
    const done = await Promise.race([c.exited.then(() => true), sleep(10000).then(() => false)]);
    if (!done) c.kill('SIGKILL');
  }
}

// ---- the checks -----------------------------------------------------------------------------

const checks = new Checks();
const check = checks.check.bind(checks);

function run(program, args) {
  try {
    return execFileSync(program, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    throw new Error(`${program} ${args.join(' ')}: ${e.stdout}${e.stderr}`);
  }
}

async function tileState(page, root) {
  return page.getAttribute(`.tile[data-root="${root}"]`, 'data-state');
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const finished = checks.limit(TOTAL_TIMEOUT_MS);

  const sim = path.join(args.bin, 'sim/handset-sim');
  const agent = path.join(args.bin, 'testagent/testagent');
  const station = path.join(args.bin, 'station/station');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dashboard-test-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dashboard-chromium-'));
  const n = args.handsets;
  const roots = [];
  const views = [];
  const noSim = 3;  // the handset without SIM cards (from 1)
  const added = n;  // the one added from the page
  let context;
  try {
    context = await launchChromium(profile, {
      viewport: { width: 1440, height: 1000 },
      acceptDownloads: true,
    });
    const page = context.pages()[0] || await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    let server;

    await check(`${n} simulated handsets are made and served, each with its web view`, async () => {
      const serving = [];
      for (let i = 1; i <= n; i++) {
        const root = path.join(dir, `handset-${i}`);
        run(sim, ['init', root, '--scenario', i === noSim ? 'no_wifi_no_sim' : 'default']);
        roots.push(root);
        serving.push(start(sim, ['serve', root]));
      }
      for (const s of serving) views.push(await addressOf(s, 'the web view of handset-sim serve'));
    });
    await check('station serve starts with the plan and prints the dashboard\'s address', async () => {
      const given = [];
      for (let i = 1; i < n; i++) given.push('--root', roots[i - 1], '--web-view', views[i - 1]);
      server = start(station, ['serve', '--plan', PLAN, '--web', '0', '--socket', path.join(dir, 'station.sock'),
        '--results', path.join(dir, 'runs'), '--store', path.join(dir, 'results.db'),
        '--outbox', path.join(dir, 'outbox.db'), ...given], { HANDSET_ROOT: '' });
      await page.goto(await addressOf(server, 'the dashboard in the output of station serve'));
      await waitFor('the live view', async () => (await page.textContent('#live')) === 'live');
      await waitFor(`${n - 1} tiles`, async () => (await page.$$('.tile')).length === n - 1);
    });
    await check('a handset added from the page gets its tile', async () => {
      await page.click('.add summary');
      await page.fill('#add-root', roots[added - 1]);
      await page.fill('#add-web-view', views[added - 1]);
      await page.click('#add-form button[type="submit"]');
      await waitFor('its tile', async () => (await tileState(page, roots[added - 1])) === 'waiting');
      const message = await page.textContent('#add-message');
      if (message !== `serving ${roots[added - 1]}`) throw new Error(`the form says "${message}"`);
      await page.click('.add summary');
      const shown = await page.getAttribute(`.tile[data-root="${roots[added - 1]}"] a[data-action="web-view"]`, 'href');
      if (shown !== views[added - 1]) throw new Error(`its web view link is ${shown}`);
    });
    await check('each handset is tested as its agent connects, and asks the operator', async () => {
      for (const root of roots) start(agent, [], { HANDSET_ROOT: root });
      await waitFor('the first handset\'s prompt', () => page.$(`.prompt[data-root="${roots[0]}"]`), 60000);
      const text = await page.textContent(`.prompt[data-root="${roots[0]}"] .text`);
      if (text !== 'Is the speaker tone audible?') throw new Error(`the prompt says "${text}"`);
      const state = await tileState(page, roots[0]);
      if (state !== 'testing') throw new Error(`its tile is ${state}`);
    });
    // One prompt waits while the others are answered and their runs end: the line as it most
    // often looks, and the screenshot's moment.
    const held = roots[1];
    const done = (s) => s === 'passed' || s === 'failed';
    await check('the operator answers by click while another prompt waits', async () => {
      await page.click(`.prompt[data-root="${roots[0]}"] button[data-answer="yes"]`);
      await waitFor('the first prompt to go', async () => !(await page.$(`.prompt[data-root="${roots[0]}"]`)));
      // The others' prompts come as their handsets reach the step.
      await waitFor('every other handset to pass or fail', async () => {
        for (const b of await page.$$(`.prompt:not([data-root="${held}"]) button[data-answer="yes"]:not([disabled])`)) {
          await b.click().catch(() => {});
        }
        const states = await page.$$eval('.tile', (ts) => ts.map((t) => [t.dataset.root, t.dataset.state]));
        return states.length === n && states.every(([root, s]) => (root === held ? s === 'testing' : done(s)));
      }, 120000);
      if (!(await page.$(`.prompt[data-root="${held}"]`))) throw new Error('the held prompt is gone');
    });
    if (args.screenshot) {
      await check(`screenshot of the dashboard in ${args.screenshot}`, async () => {
        await page.screenshot({ path: args.screenshot, fullPage: true });
      });
    }
    await check('the last prompt is answered and every handset finishes', async () => {
      await page.click(`.prompt[data-root="${held}"] button[data-answer="yes"]`);
      await waitFor('every handset to pass or fail', async () => {
        const states = await page.$$eval('.tile', (ts) => ts.map((t) => t.dataset.state));
        return states.every(done) && !(await page.$('.prompt'));
      }, 30000);
    });
    await check('the handset without SIM cards is shown red with its failure, the others green', async () => {
      const bad = roots[noSim - 1];
      const states = await page.$$eval('.tile', (ts) => ts.map((t) => [t.dataset.root, t.dataset.state]));
      for (const [root, s] of states) {
        const want = root === bad ? 'failed' : 'passed';
        if (s !== want) throw new Error(`${root} is ${s}, expected ${want}`);
      }
      const color = await page.$eval(`.tile[data-root="${bad}"]`, (t) => getComputedStyle(t).borderLeftColor);
      if (color !== RED) throw new Error(`its border is ${color}`);
      const failure = await page.textContent(`.tile[data-root="${bad}"] .failure`);
      if (!/SIM 2 present: sim 1: no card/.test(failure)) throw new Error(`its failure says "${failure}"`);
      const fpy = await page.textContent('#fpy');
      const want = `${((100 * (n - 1)) / n).toFixed(1)} %`;
      if (fpy !== want) throw new Error(`the first-pass yield shows ${fpy}, expected ${want}`);
      for (const step of [6, 7]) {
        if (!(await page.$(`.chart .row.bad[data-step="${step}"]`))) throw new Error(`step ${step} is not marked in the chart`);
      }
    });
    await check('a run\'s results are downloaded from the table, valid, with the clicked answer', async () => {
      const row = `#runs tr[data-root="${roots[0]}"]`;
      const saved = {};
      for (const kind of ['json', 'xml', 'csv']) {
        const [download] = await Promise.all([
          page.waitForEvent('download'),
          page.click(`${row} a[data-kind="${kind}"]`),
        ]);
        saved[kind] = path.join(dir, `download.${kind}`);
        await download.saveAs(saved[kind]);
      }
      const check = run('python3', [path.join(TOP, 'tests/station/plan_results_check.py'),
        path.join(TOP, 'station/results.schema.json'), saved.json, saved.xml]);
      if (check.trim() !== 'ok') throw new Error(check);
      run('xmllint', ['--noout', '--schema', path.join(TOP, 'station/results.junit.xsd'), saved.xml]);
      const doc = JSON.parse(fs.readFileSync(saved.json, 'utf8'));
      const step = doc.runs[0].steps.find((s) => s.name === 'speaker tone');
      if (!step.prompt || step.prompt.answer !== 'yes' || step.prompt.by !== 'dashboard') {
        throw new Error(`the prompt's record is ${JSON.stringify(step.prompt)}`);
      }
      const confirmed = step.measurements.find((m) => m.name === 'confirmed');
      if (!confirmed || confirmed.value !== 1 || confirmed.outcome !== 'passed') {
        throw new Error(`the measurement is ${JSON.stringify(confirmed)}`);
      }
      const csv = fs.readFileSync(saved.csv, 'utf8').trim().split('\n');
      if (!csv[0].startsWith('run,station,handset,') || !csv.some((l) => l.includes(',speaker tone,passed,,') && l.includes(',confirmed,1,'))) {
        throw new Error(`the CSV holds:\n${csv.slice(0, 6).join('\n')}`);
      }
    });
    await check('the page raised no script errors', async () => {
      if (pageErrors.length) throw new Error(pageErrors.join('; '));
    });
    await check('station serve stops on SIGTERM and keeps every run', async () => {
      server.kill('SIGTERM');
      const code = await Promise.race([server.exited, sleep(20000).then(() => 'still running')]);
      if (code !== 0) throw new Error(`it ended with ${code}:\n${server.output}`);
      const files = fs.readdirSync(path.join(dir, 'runs')).filter((f) => f.endsWith('.json'));
      if (files.length !== n) throw new Error(`${files.length} runs' files for ${n} handsets`);
    });
  } catch (e) {
    checks.fail(e.message);
  } finally {
    if (context) await context.close().catch(() => {});
    await stopAll();
    if (!process.env.KEEP_TEST_ROOTS) fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
    finished();
  }
  checks.finish();
}

main();
