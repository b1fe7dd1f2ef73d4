// The web view's behaviour. The server's /api/events stream says when the screen, the log,
// the modem's commands or the verdicts change; the screen itself is fetched as PNG and drawn
// on a canvas. Keys, touches and settings go out one request at a time, in the order they
// were made, so a quick "volume down, power" never arrives as "power, volume down".
'use strict';

const $ = (sel) => document.querySelector(sel);

// The server takes changes only with the token it served this page with.
const TOKEN = document.querySelector('meta[name="handset-token"]').content;

// ---- Requests to the handset, strictly in order -------------------------------------------

const outbox = [];
let sending = false;

function send(kind, body) {
  outbox.push({ kind, body });
  if (!sending) drainOutbox();
}

async function drainOutbox() {
  sending = true;
  while (outbox.length) {
    const first = outbox.shift();
    let url = '/api/' + first.kind;
    let body = first.body;
    if (first.kind === 'touch') {
      // Touch steps queued behind each other travel together.
      const steps = [...body.steps];
      while (outbox.length && outbox[0].kind === 'touch') steps.push(...outbox.shift().body.steps);
      body = { steps };
    }
    try {
      const res = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Handset-Token': TOKEN },
        body: JSON.stringify(body),
      });
      const reply = await res.json().catch(() => ({}));
      if (!res.ok) showError(reply.error || `${url}: ${res.status}`);
      if (first.kind === 'set') settingDone(first.body.name, first.body.value, res.ok);
    } catch (e) {
      showError('the handset does not answer: ' + e.message);
    }
  }
  sending = false;
}

let toastTimer = 0;
function showError(text) {
  const t = $('#toast');
  t.textContent = text;
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 5000);
}

// ---- Keys -----------------------------------------------------------------------------------

function pressKey(key) {
  send('key', { key });
  for (const b of document.querySelectorAll(`[data-key="${key}"]`)) {
    b.classList.add('pressed');
    setTimeout(() => b.classList.remove('pressed'), 150);
  }
}

for (const b of document.querySelectorAll('[data-key]')) {
  b.addEventListener('click', () => pressKey(b.dataset.key));
}

const KEYBOARD = {
  ArrowUp: 'volumeup', '+': 'volumeup', ArrowDown: 'volumedown', '-': 'volumedown',
  Enter: 'power', ' ': 'power', m: 'menu', M: 'menu', h: 'home', H: 'home',
  Escape: 'back', Backspace: 'back',
};

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
  const t = e.target;
  if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA')) return;
  // A focused button would take Enter and Space as a click of its own.
  const key = KEYBOARD[e.key];
  if (!key) return;
  e.preventDefault();
  pressKey(key);
});

// ---- The screen -----------------------------------------------------------------------------

const canvas = $('#screen');
const ctx2d = canvas.getContext('2d');
let fitMode = true;
let frameWanted = 0;   // the newest frame the server announced
let frameShown = -1;   // the frame the canvas shows
let frameLoading = false;

function layoutScreen() {
  const w = canvas.width, h = canvas.height;
  const wrap = $('#screen-wrap');
  wrap.classList.toggle('real', !fitMode);
  let scale = 1;
  if (fitMode) {
    const top = wrap.getBoundingClientRect().top + window.scrollY;
    const availH = Math.max(200, window.innerHeight - top - 110);
    const availW = Math.max(200, Math.min(window.innerWidth * 0.5, window.innerWidth - 200));
    scale = Math.min(availH / h, availW / w);
  }
  canvas.style.width = Math.round(w * scale) + 'px';
  canvas.style.height = Math.round(h * scale) + 'px';
  canvas.classList.toggle('upscaled', scale > 1);
}

$('#size-fit').addEventListener('click', () => setFit(true));
$('#size-real').addEventListener('click', () => setFit(false));
function setFit(on) {
  fitMode = on;
  $('#size-fit').classList.toggle('active', on);
  $('#size-real').classList.toggle('active', !on);
  layoutScreen();
}
window.addEventListener('resize', () => layoutScreen());

function screenMessage(text) {
  const m = $('#screen-msg');
  m.textContent = text || '';
  m.hidden = !text;
}

function onFrame(info) {
  if (info.error) {
    screenMessage(info.error);
    $('#screen-info').textContent = '';
    return;
  }
  screenMessage('');
  $('#screen-info').textContent =
    `${info.width}×${info.height}, ${info.bpp} bpp, shows rows ${info.yoffset}–${info.yoffset + info.height - 1}`;
  frameWanted = Math.max(frameWanted, info.seq);
  loadFrames();
}

async function loadFrames() {
  if (frameLoading) return;
  frameLoading = true;
  try {
    while (frameShown < frameWanted) {
      const target = frameWanted;
      const res = await fetch('/api/screen.png?frame=' + target, { cache: 'no-store' });
      if (!res.ok) {
        const reply = await res.json().catch(() => ({}));
        screenMessage(reply.error || 'no screen');
        break;
      }
      const bitmap = await createImageBitmap(await res.blob(),
        { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        layoutScreen();
      }
      ctx2d.drawImage(bitmap, 0, 0);
      bitmap.close();
      frameShown = target;
      canvas.dataset.frame = String(target);
    }
  } catch (e) {
    screenMessage('cannot load the screen: ' + e.message);
  } finally {
    frameLoading = false;
  }
}

// Touch: press, drag and release on the canvas become the panel's down, moves and lift.
let touching = false;
let lastPoint = null;

function screenPoint(e) {
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
  const y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
  return {
    x: Math.min(canvas.width - 1, Math.max(0, x)),
    y: Math.min(canvas.height - 1, Math.max(0, y)),
  };
}

canvas.addEventListener('pointerdown', (e) => {
  if (e.button !== 0 || touching) return;
  touching = true;
  canvas.setPointerCapture(e.pointerId);
  lastPoint = screenPoint(e);
  send('touch', { steps: [{ phase: 'down', ...lastPoint }] });
  e.preventDefault();
});
canvas.addEventListener('pointermove', (e) => {
  if (!touching) return;
  const p = screenPoint(e);
  if (lastPoint && p.x === lastPoint.x && p.y === lastPoint.y) return;
  lastPoint = p;
  send('touch', { steps: [{ phase: 'move', ...p }] });
});
function endTouch() {
  if (!touching) return;
  touching = false;
  lastPoint = null;
  send('touch', { steps: [{ phase: 'up' }] });
}
canvas.addEventListener('pointerup', endTouch);
canvas.addEventListener('pointercancel', endTouch);
canvas.addEventListener('lostpointercapture', endTouch);

// ---- Verdicts -------------------------------------------------------------------------------

const VERDICTS = {
  0: ['untested', 'untested'],
  1: ['fail', 'fail'],
  2: ['pass', 'pass'],
};
let lastVerdicts = {};

function onVerdicts(data) {
  const body = $('#verdicts tbody');
  const err = $('#verdict-error');
  err.hidden = !data.error;
  err.textContent = data.error || '';
  err.className = 'note error';
  const counts = { pass: 0, fail: 0, untested: 0 };
  const rows = [];
  for (const item of data.items) {
    let state, label;
    if (item.value === null || item.value === undefined) {
      [state, label] = ['missing', 'no row'];
    } else if (VERDICTS[item.value]) {
      [state, label] = VERDICTS[item.value];
    } else {
      [state, label] = ['other', 'value ' + item.value];
    }
    if (counts[state] !== undefined) counts[state]++;
    const tr = document.createElement('tr');
    tr.dataset.key = item.key;
    tr.dataset.state = state;
    const before = lastVerdicts[item.key];
    if (before !== undefined && before !== item.value) tr.classList.add('changed');
    lastVerdicts[item.key] = item.value;
    tr.innerHTML = '<td class="id"></td><td><span class="title"></span><span class="key"></span></td>' +
      '<td><span class="badge"></span></td>';
    tr.querySelector('.id').textContent = item.id;
    tr.querySelector('.title').textContent = item.title;
    tr.querySelector('.key').textContent = item.key;
    const badge = tr.querySelector('.badge');
    badge.classList.add(state);
    badge.textContent = label;
    rows.push(tr);
  }
  body.replaceChildren(...rows);
  $('#verdict-summary').textContent =
    `${counts.pass} pass · ${counts.fail} fail · ${counts.untested} untested`;
}

// ---- Hardware switches ----------------------------------------------------------------------

// Groups of the settings the test items look at, shown first; whatever else the simulator
// offers goes under "More hardware values". Names that do not exist are simply not shown.
const GROUPS = [
  { title: 'Headset', names: ['headset', 'headset.*'], headsetButton: true },
  { title: 'Charger', names: ['usb', 'ac', 'current_ma', 'charger*'] },
  { title: 'SD card', names: ['sdcard', 'sdcard.*'] },
  { title: 'SIM cards', names: ['sim0', 'sim1', 'sim?', 'sim.*'] },
  { title: 'Accelerometer', names: ['accel', 'accel*'] },
  { title: 'FM radio', names: ['fm', 'fm.*'] },
];

function globMatch(pattern, name) {
  const re = new RegExp('^' + pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*').replace(/\?/g, '.') + '$');
  return re.test(name);
}

// "0|1|2: unplugged, headset with microphone, ..." → the choices and a label for each (numbers
// are named after the help's words, words stand for themselves); a value that is not a plain
// word (N, X,Y,Z, STATE,PIN,TYPE) asks for a text field. A value that begins with a part of
// its own ("NAME:ok|fail|none", "TYPE,direct|service|none") gets a field for that part, which
// every choice is sent behind.
function parseHelp(help) {
  const sep = help.indexOf(': ');
  let shape = sep >= 0 ? help.slice(0, sep) : '';
  const text = sep >= 0 ? help.slice(sep + 2) : help;
  let tokens = shape ? shape.split('|') : [];
  let param = null;
  const head = shape.match(/^([A-Z][A-Z_]*)([:,])/);
  if (head) {
    const rest = tokens.map((t) => (t.startsWith(head[0]) ? t.slice(head[0].length) : t));
    if (rest.some((t) => /^[a-z0-9][a-z0-9-]*$/.test(t))) {
      param = { name: head[1], sep: head[2] };
      tokens = rest;
      shape = rest.join('|');
    }
  }
  const plain = tokens.filter((t) => /^[a-z0-9][a-z0-9-]*$/.test(t));
  const other = tokens.filter((t) => !plain.includes(t));
  const free = tokens.length === 0 || other.length > 0;
  let labels = plain;
  if (!free && plain.every((t) => /^[0-9]+$/.test(t))) {
    const parts = text.split(/,\s*(?:or\s+)?/);
    const or = text.match(/(\S+) or (\S+?)$/);
    if (parts.length === plain.length && plain.length > 1) labels = parts;
    else if (plain.length === 2 && or) labels = [or[1], or[2]];
  }
  return { shape: other.join('|') || shape, text, choices: plain, labels, free, param };
}

const settingRows = {};

// The value a control of a row sends: the row's own part first when it has one; null (after
// saying what is missing) when that part is empty.
function settingValue(s, row, choice) {
  const field = row.querySelector('input.param');
  if (!field) return choice;
  const part = field.value.trim();
  if (!part) {
    showError(`${s.name}: fill in ${field.placeholder} first`);
    field.focus();
    return null;
  }
  return part + field.dataset.sep + choice;
}

function sendSetting(s, row, choice) {
  const value = settingValue(s, row, choice);
  if (value !== null) send('set', { name: s.name, value });
}

function settingRow(s) {
  const info = parseHelp(s.help);
  const row = document.createElement('div');
  row.className = 'setting';
  row.dataset.name = s.name;
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = s.name;
  const controls = document.createElement('div');
  controls.className = 'controls';
  const help = document.createElement('span');
  help.className = 'help';
  help.textContent = info.free || info.param ? s.help : info.text;
  // Choices named after the help's words need no help line; it stays as the tooltip.
  help.hidden = info.labels !== info.choices;
  row.title = s.help;
  row.append(name, controls, help);

  if (info.param) {
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'param';
    field.placeholder = info.param.name;
    field.dataset.sep = info.param.sep;
    field.setAttribute('aria-label', `${s.name} ${info.param.name}`);
    controls.append(field);
  }
  if (info.choices.length) {
    const seg = document.createElement('div');
    seg.className = 'choices';
    info.choices.forEach((choice, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.value = choice;
      b.textContent = info.labels[i];
      const part = info.param ? info.param.name + info.param.sep : '';
      b.title = `handset-sim set ROOT ${s.name} ${part}${choice}`;
      b.addEventListener('click', () => sendSetting(s, row, choice));
      seg.append(b);
    });
    controls.append(seg);
  }
  if (info.free) {
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'free';
    input.placeholder = info.shape || 'value';
    input.setAttribute('aria-label', s.name);
    const apply = document.createElement('button');
    apply.type = 'button';
    apply.className = 'apply';
    apply.textContent = 'set';
    const go = () => { if (input.value.trim()) sendSetting(s, row, input.value.trim()); };
    apply.addEventListener('click', go);
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
    controls.append(input, apply);
  }
  settingRows[s.name] = row;
  if (s.value !== undefined) markSetting(s.name, s.value);
  return row;
}

function markSetting(name, value) {
  const row = settingRows[name];
  if (!row) return;
  const field = row.querySelector('input.param');
  if (field) {
    const at = value.indexOf(field.dataset.sep);
    if (at > 0) {
      field.value = value.slice(0, at);
      value = value.slice(at + 1);
    }
  }
  for (const b of row.querySelectorAll('.choices button')) {
    b.classList.toggle('active', b.dataset.value === value);
  }
  const input = row.querySelector('input.free');
  if (input && !row.querySelector(`.choices button[data-value="${CSS.escape(value)}"]`)) {
    input.value = value;
  }
}

function settingDone(name, value, ok) {
  const row = settingRows[name];
  if (row) row.classList.toggle('failed', !ok);
  if (ok) markSetting(name, value);
}

async function loadSettings() {
  let list = [];
  try {
    const res = await fetch('/api/settings');
    list = (await res.json()).settings || [];
  } catch (e) {
    showError('cannot list the hardware settings: ' + e.message);
    return;
  }
  const used = new Set();
  const box = $('#switches');
  box.replaceChildren();
  for (const g of GROUPS) {
    const members = [];
    for (const pattern of g.names) {
      for (const s of list) {
        if (!used.has(s.name) && globMatch(pattern, s.name)) {
          used.add(s.name);
          members.push(s);
        }
      }
    }
    if (!members.length && !g.headsetButton) continue;
    const div = document.createElement('div');
    div.className = 'group';
    const h = document.createElement('h3');
    h.textContent = g.title;
    div.append(h);
    for (const s of members) div.append(settingRow(s));
    if (g.headsetButton) {
      const row = document.createElement('div');
      row.className = 'setting';
      row.innerHTML = '<span class="name">button</span><div class="controls"></div>' +
        '<span class="help">the headset\'s media button, pressed and released</span>';
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'press';
      b.dataset.key = 'media';
      b.textContent = 'press';
      b.addEventListener('click', () => pressKey('media'));
      row.querySelector('.controls').append(b);
      div.append(row);
    }
    box.append(div);
  }
  const rest = list.filter((s) => !used.has(s.name));
  const more = $('#more');
  more.replaceChildren(...rest.map(settingRow));
  $('#more-settings').hidden = rest.length === 0;
}

// ---- Log and modem streams ------------------------------------------------------------------

const MAX_LOG_LINES = 20000;   // kept for the filter
const MAX_LOG_ENTRIES = 5000;  // shown
const MAX_MODEM_LINES = 1000;
let logLines = [];

// Programs repeat some lines many times a second ("test cp2 log state is on"), often two or
// three of them in turn. A line the same as one of the last few shown, time stamp aside, is
// counted on that entry instead, which moves down to where the line last came: the pane keeps
// the order in which lines last came and says how often each came in a row.
const FOLD_WINDOW = 4;
let logEntries = [];  // { key, line, count, first, span }, oldest first

// Without a station the agent tries to reach one every second and logs each failure in red;
// those lines are expected until a station connects, and the pane says so.
const AGENT_RETRY = /\bautotest_main\(\): error: sck = -?\d+, errno = \d+/;
const AGENT_CONNECTED = /\bautotest_main\(\): aha, im connect to server\./;
let station = 'unknown';  // 'waiting' (never connected), 'connected' or 'gone'

const TIME_STAMP = /^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} /;

function fillLogSpan(e) {
  const span = e.span;
  // "MM-DD HH:MM:SS.mmm P/TAG( PID): text": colour by priority.
  const m = e.line.match(/^\S+ \S+ ([VDIWEF])\//);
  span.className = m ? m[1] : '';
  span.textContent = e.line;
  if (AGENT_RETRY.test(e.line)) {
    span.classList.add('expected');
    span.title = 'expected while no station is connected: the agent tries again every second';
  }
  if (e.count > 1) {
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = ` … ×${e.count}`;
    count.title = `${e.count} times in a row since ${e.first}`;
    span.append(count);
  }
  span.append('\n');
}

function showLogLine(el, line) {
  const stamp = line.match(TIME_STAMP);
  const key = stamp ? line.slice(stamp[0].length) : line;
  for (let i = logEntries.length - 1; i >= 0 && i >= logEntries.length - FOLD_WINDOW; i--) {
    const e = logEntries[i];
    if (e.key !== key) continue;
    e.count++;
    e.line = line;
    logEntries.splice(i, 1);
    logEntries.push(e);
    fillLogSpan(e);
    el.append(e.span);  // moves it
    return;
  }
  const e = { key, line, count: 1, first: stamp ? stamp[0].trim() : '', span: document.createElement('span') };
  fillLogSpan(e);
  logEntries.push(e);
  el.append(e.span);
  while (logEntries.length > MAX_LOG_ENTRIES) logEntries.shift().span.remove();
}

function noteStation(lines) {
  for (const line of lines) {
    if (AGENT_CONNECTED.test(line)) station = 'connected';
    else if (AGENT_RETRY.test(line)) station = station === 'connected' || station === 'gone' ? 'gone' : 'waiting';
  }
  const note = $('#log-note');
  note.hidden = station !== 'waiting' && station !== 'gone';
  note.textContent = station === 'waiting'
    ? 'No station has connected yet: the agent tries to reach one every second and logs a red ' +
      '"autotest_main(): error: sck = -1, errno = …" each time. Those lines are expected (shown dimmed) ' +
      'until a station connects.'
    : 'The station has gone: the agent tries to reach it again every second; its "error: sck = -1" ' +
      'lines (shown dimmed) are expected until one connects.';
}

// The filter's words must all be in a line; a word after "-" must not be ("FACTORY -cp2").
function logMatches(line) {
  const words = $('#log-filter').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const text = line.toLowerCase();
  return words.every((w) => (w.startsWith('-') && w.length > 1 ? !text.includes(w.slice(1)) : text.includes(w)));
}

// Keeps the view at the newest line unless the reader scrolled up (or switched "follow" off).
function followScroll(el, fn, follow = true) {
  const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
  fn();
  if (follow && atEnd) el.scrollTop = el.scrollHeight;
}

function renderLog() {
  const el = $('#log');
  followScroll(el, () => {
    el.replaceChildren();
    logEntries = [];
    for (const line of logLines) if (logMatches(line)) showLogLine(el, line);
  }, $('#log-follow').checked);
}

function onLog(data) {
  const lines = data.text ? data.text.replace(/\n$/, '').split('\n') : [];
  if (data.reset) {
    logLines = [];
    station = 'unknown';
  }
  logLines.push(...lines);
  noteStation(lines);
  if (logLines.length > MAX_LOG_LINES) logLines = logLines.slice(-MAX_LOG_LINES);
  if (data.reset) return renderLog();
  const el = $('#log');
  followScroll(el, () => {
    for (const line of lines) if (logMatches(line)) showLogLine(el, line);
  }, $('#log-follow').checked);
}

$('#log-filter').addEventListener('input', renderLog);
$('#log-clear').addEventListener('click', () => { logLines = []; renderLog(); });
$('#log-follow').addEventListener('change', () => {
  if ($('#log-follow').checked) $('#log').scrollTop = $('#log').scrollHeight;
});

function onModem(data) {
  const el = $('#modem');
  if (data.reset) el.replaceChildren();
  const lines = data.text ? data.text.replace(/\n$/, '').split('\n') : [];
  followScroll(el, () => appendModem(el, lines));
}

function appendModem(el, lines) {
  for (const line of lines) {
    // "<node path> <command>"
    const sp = line.indexOf(' ');
    const node = document.createElement('span');
    node.className = 'node';
    node.textContent = sp > 0 ? line.slice(0, sp + 1) : '';
    const cmd = document.createElement('span');
    cmd.className = 'cmd';
    cmd.textContent = (sp > 0 ? line.slice(sp + 1) : line) + '\n';
    el.append(node, cmd);
  }
  while (el.childNodes.length > 2 * MAX_MODEM_LINES) el.removeChild(el.firstChild);
}

// ---- The event stream -----------------------------------------------------------------------

function setStatus(state, text) {
  const s = $('#status');
  s.dataset.state = state;
  s.textContent = text;
}

function connect() {
  const events = new EventSource('/api/events');
  events.onopen = () => setStatus('live', 'live');
  events.onerror = () => {
    setStatus('down', 'disconnected: is handset-sim still running?');
    // A refused stream is not retried by the browser: say why when the server is still there.
    if (events.readyState === EventSource.CLOSED) explainRefusedStream();
  };
  const handlers = { frame: onFrame, verdicts: onVerdicts, log: onLog, modem: onModem };
  for (const [name, fn] of Object.entries(handlers)) {
    events.addEventListener(name, (e) => {
      let data;
      try { data = JSON.parse(e.data); } catch (err) { return; }
      fn(data);
    });
  }
}

async function explainRefusedStream() {
  try {
    const info = await (await fetch('/api/info')).json();
    if (info.streams >= info.max_streams) {
      setStatus('down', `not live: ${info.max_streams} pages of this handset are open, the most ` +
        'it serves; close one and reload');
    }
  } catch (e) { /* the server is gone: the status says so */ }
}

async function start() {
  try {
    const info = await (await fetch('/api/info')).json();
    $('#root').textContent = info.root;
    document.title = 'Simulated handset · ' + info.root;
    if (info.display && !info.display.error) {
      canvas.width = info.display.width;
      canvas.height = info.display.height;
    }
    if (!info.served) showError('the root is not served: keys and touches cannot reach the programs');
  } catch (e) {
    showError('the handset does not answer: ' + e.message);
  }
  layoutScreen();
  loadSettings();
  connect();
}

start();
