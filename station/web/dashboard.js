// The dashboard of a station server: the whole state once (the stream's first event), then
// only what changed (its "update" events); a tile is drawn again only when its handset
// changed, so a hundred handsets stay smooth. Every text from the server goes in as text,
// never as markup: a handset's answers may hold anything.
'use strict';

const token = document.querySelector('meta[name="station-token"]').content;
const state = { info: {}, handsets: new Map(), prompts: [], runs: [], stats: {} };
const $ = (id) => document.getElementById(id);

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

function seconds(s) {
  if (s === null || s === undefined) return '';
  return s < 10 ? `${s.toFixed(2)} s` : s < 120 ? `${s.toFixed(1)} s` : `${Math.round(s / 60)} min`;
}

function percent(v) {
  return typeof v === 'number' ? `${(v * 100).toFixed(1)} %` : '–';
}

// Only the machine's own pages are linked (the server checks it too).
function localPage(url) {
  return typeof url === 'string' && /^http:\/\/(127\.0\.0\.1|localhost):\d{1,5}\/$/.test(url) ? url : null;
}

let toastTimer = 0;
function toast(text, bad) {
  const t = $('toast');
  t.textContent = text;
  t.classList.toggle('bad', !!bad);
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, bad ? 6000 : 2500);
}

async function change(what, body) {
  try {
    const res = await fetch(`/api/${what}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Station-Token': token },
      body: JSON.stringify(body),
    });
    const answer = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(answer.error || `the server answered ${res.status}`);
    return answer.message || 'done';
  } catch (e) {
    toast(e.message, true);
    throw e;
  }
}

// ---- the header and the figures ----

function drawInfo() {
  const info = state.info;
  $('station').textContent = info.station || '';
  const plan = info.plan;
  $('plan').textContent = plan ? `plan ${plan.name} · ${plan.steps.length} steps · ${plan.file}` : 'no plan: links and commands only';
  $('no-plan').hidden = !!plan;
  document.title = `Station ${info.station || ''}`;
}

function drawCounts() {
  const tiles = [...state.handsets.values()];
  const n = (s) => tiles.filter((t) => t.state === s).length;
  const counts = $('counts');
  counts.replaceChildren();
  const parts = [['testing', n('testing')], ['passed', n('passed')], ['failed', n('failed') + n('lost')], ['waiting', n('waiting') + n('linked')]];
  parts.forEach(([label, count], i) => {
    if (i) counts.append(' · ');
    counts.append(el('b', { text: String(count) }), ` ${label}`);
  });
  $('handset-count').textContent = `(${tiles.length})`;
  $('no-handsets').hidden = tiles.length > 0;
}

function drawStats() {
  const s = state.stats || {};
  $('fpy').textContent = percent(s.first_pass_yield);
  $('fpy').style.color = typeof s.first_pass_yield !== 'number' ? '' : s.first_pass_yield >= 0.95 ? 'var(--pass)' : s.first_pass_yield >= 0.8 ? 'var(--err)' : 'var(--fail)';
  $('fpy-detail').textContent = s.handsets
    ? `${s.first_pass} of ${s.handsets} handsets passed at their first run · ${s.runs} runs, ${s.passed_runs} passed`
    : 'no run has finished yet';
  const chart = $('chart');
  const steps = s.steps || [];
  const most = Math.max(1, ...steps.map((r) => r.passed + r.failed + r.errors + r.skipped));
  chart.replaceChildren(...steps.map((r, i) => {
    const total = r.passed + r.failed + r.errors + r.skipped;
    const seg = (cls, v) => {
      if (!v) return null;
      const i = el('i', { class: `seg ${cls}` });
      i.style.width = `${(100 * v) / most}%`;
      return i;
    };
    const track = el('div', { class: 'track' }, seg('pass', r.passed), seg('fail', r.failed), seg('err', r.errors), seg('skip', r.skipped));
    const bad = r.failed + r.errors;
    return el('div', { class: bad ? 'row bad' : 'row', 'data-step': i + 1, title: `${i + 1} ${r.name}: ${r.passed} passed, ${r.failed} failed, ${r.errors} errors, ${r.skipped} not run` },
      el('span', { class: 'label', text: `${i + 1} ${r.name}` }), track,
      el('span', { class: 'n', text: total ? `${r.passed}/${total}` : '' }));
  }));
}

// ---- the tiles ----

function tileStep(t) {
  if (t.step) return `${t.step.index}/${t.step.total} ${t.step.name}`;
  if (t.state === 'waiting') return t.last_run ? 'unplugged · waiting for the next handset' : 'waiting for its agent';
  if (t.state === 'linked') return 'agent linked';
  if (t.state === 'testing') return 'starting';
  return '';
}

function tileElement(t) {
  const who = t.identity && t.identity.label
    ? el('div', { class: 'who', text: t.identity.label, title: t.agent_version || '' })
    : el('div', { class: 'who none', text: 'no identity · filed under its root', title: t.root });
  const progress = t.step ? t.step.index / t.step.total : t.state === 'passed' || t.state === 'failed' ? 1 : 0;
  const bar = el('div', { class: 'bar' }, el('i'));
  bar.firstChild.style.width = `${Math.round(progress * 100)}%`;
  const foot = el('div', { class: 'foot' });
  const last = t.last_run;
  const lastText = last ? `last run ${last.verdict}, ${last.passed}/${last.steps} in ${seconds(last.duration_s)}` : '';
  const web = localPage(t.web_view);
  if (web) foot.append(el('a', { href: web, target: '_blank', rel: 'noopener', text: 'web view', 'data-action': 'web-view' }));
  if (state.info.plan && (t.state === 'passed' || t.state === 'failed')) {
    const again = el('button', { type: 'button', class: 'link', text: 'test again', 'data-action': 'retest' });
    again.onclick = () => change('retest', { root: t.root }).then(toast).catch(() => {});
    foot.append(again);
  }
  const remove = el('button', { type: 'button', class: 'remove', title: 'stop serving this handset', text: '✕', 'data-action': 'remove' });
  remove.onclick = () => {
    if (confirm(`Stop serving ${t.root}?`)) change('remove', { root: t.root }).then(toast).catch(() => {});
  };
  return el('article', { class: 'tile', 'data-root': t.root, 'data-state': t.state, title: t.root },
    remove,
    el('div', { class: 'head' }, el('span', { class: 'name', text: t.name }), el('span', { class: 'state', text: t.state })),
    who,
    el('div', { class: 'step', text: tileStep(t) }),
    bar,
    t.status ? el('div', { class: 'status', text: t.status, title: t.status }) : null,
    t.last_failure ? el('div', { class: 'failure', text: t.last_failure, title: t.last_failure }) : null,
    lastText && t.state !== 'testing' ? el('div', { class: 'last', text: lastText }) : null,
    foot);
}

const tileNodes = new Map();

function drawTile(t) {
  const fresh = tileElement(t);
  const old = tileNodes.get(t.root);
  tileNodes.set(t.root, fresh);
  if (old) {
    old.replaceWith(fresh);
    return;
  }
  // In the order the handsets were added.
  const after = [...state.handsets.values()].filter((o) => o.order > t.order).sort((a, b) => a.order - b.order)[0];
  const before = after && tileNodes.get(after.root);
  $('tiles').insertBefore(fresh, before && before.parentNode ? before : null);
}

function removeTile(root) {
  state.handsets.delete(root);
  const node = tileNodes.get(root);
  if (node) node.remove();
  tileNodes.delete(root);
}

// ---- the prompts ----

function drawPrompts() {
  const list = $('prompt-list');
  const now = performance.now();
  const seen = new Set();
  for (const p of state.prompts) {
    seen.add(String(p.id));
    if (list.querySelector(`[data-prompt="${p.id}"]`)) continue;
    p.deadline = now + p.seconds_left * 1000;
    const answer = (yes) => {
      for (const b of card.querySelectorAll('button')) b.disabled = true;
      change('answer', { prompt: p.id, answer: yes ? 'yes' : 'no' })
        .catch(() => { for (const b of card.querySelectorAll('button')) b.disabled = false; });
    };
    const yes = el('button', { type: 'button', text: 'Yes', 'data-answer': 'yes' });
    const no = el('button', { type: 'button', text: 'No', 'data-answer': 'no' });
    yes.onclick = () => answer(true);
    no.onclick = () => answer(false);
    const card = el('div', { class: 'prompt', 'data-prompt': p.id, 'data-root': p.root },
      el('div', { class: 'q' }, el('div', { class: 'text', text: p.text }),
        el('div', { class: 'who', text: `${p.handset} · step ${p.step} ${p.step_name}` })),
      el('span', { class: 'left', 'data-deadline': p.deadline }), yes, no);
    list.append(card);
  }
  for (const card of [...list.children]) if (!seen.has(card.dataset.prompt)) card.remove();
  $('prompts').hidden = state.prompts.length === 0;
  tickPrompts();
}

function tickPrompts() {
  const now = performance.now();
  for (const left of document.querySelectorAll('.prompt .left')) {
    const s = Math.max(0, (Number(left.dataset.deadline) - now) / 1000);
    left.textContent = `${Math.ceil(s)} s`;
  }
}
setInterval(tickPrompts, 500);

// ---- the runs ----

function runRow(r) {
  const links = el('td', { class: 'files' });
  if (r.files) {
    for (const [kind, label] of [['json', 'JSON'], ['xml', 'JUnit'], ['csv', 'CSV']])
      links.append(el('a', { href: `/api/runs/${r.uuid}.${kind}`, download: '', text: label, 'data-kind': kind }));
  } else {
    links.textContent = 'not written';
  }
  const started = r.started ? r.started.replace('T', ' ').replace('Z', '') : '';
  return el('tr', { 'data-uuid': r.uuid, 'data-verdict': r.verdict, 'data-root': r.root },
    el('td', { class: 'num', text: String(r.run) }),
    el('td', { class: 'time', text: started }),
    el('td', { text: r.handset, title: r.key }),
    el('td', {}, el('span', { class: 'badge', 'data-verdict': r.verdict, text: r.verdict })),
    el('td', { class: 'num', text: `${r.passed}/${r.steps}` }),
    el('td', { class: 'num', text: seconds(r.duration_s) }),
    el('td', { class: 'failed', text: r.error || r.failed_steps.join(', ') }),
    links);
}

const kShownRuns = 50;

function addRuns(rows) {
  const body = $('runs').tBodies[0];
  for (const r of rows) {
    state.runs.push(r);
    body.prepend(runRow(r));
  }
  while (body.rows.length > kShownRuns) body.deleteRow(body.rows.length - 1);
  $('no-runs').hidden = state.runs.length > 0;
  $('runs').parentNode.hidden = state.runs.length === 0;
}

// ---- the stream ----

function applyState(s) {
  state.info = s.info || {};
  drawInfo();
  for (const root of [...state.handsets.keys()]) removeTile(root);
  for (const t of s.handsets || []) {
    state.handsets.set(t.root, t);
    drawTile(t);
  }
  state.prompts = s.prompts || [];
  $('prompt-list').replaceChildren();
  drawPrompts();
  state.runs = [];
  $('runs').tBodies[0].replaceChildren();
  addRuns(s.runs || []);
  state.stats = s.stats || {};
  drawStats();
  drawCounts();
}

function applyUpdate(u) {
  for (const root of u.removed || []) removeTile(root);
  for (const t of u.handsets || []) {
    state.handsets.set(t.root, t);
    drawTile(t);
  }
  if (u.prompts) {
    state.prompts = u.prompts;
    drawPrompts();
  }
  if (u.runs) addRuns(u.runs);
  if (u.stats) {
    state.stats = u.stats;
    drawStats();
  }
  drawCounts();
}

function setLive(s, text) {
  const live = $('live');
  live.dataset.state = s;
  live.textContent = text;
}

function connect() {
  const source = new EventSource('/api/events');
  source.addEventListener('state', (e) => {
    applyState(JSON.parse(e.data));
    setLive('live', 'live');
  });
  source.addEventListener('update', (e) => applyUpdate(JSON.parse(e.data)));
  source.onerror = async () => {
    if (source.readyState !== EventSource.CLOSED) {
      setLive('down', 'reconnecting…');
      return;
    }
    // Refused for good: the server says why (too many open dashboards, say).
    let why = 'the station server is not answering';
    try {
      const res = await fetch('/api/state');
      if (res.ok) {
        applyState(await res.json());
        const probe = new AbortController();
        const events = await fetch('/api/events', { signal: probe.signal });
        if (!events.ok) why = (await events.json()).error || why;
        probe.abort();
      }
    } catch (e) { /* the server is gone */ }
    setLive('down', 'not live');
    toast(why, true);
    setTimeout(connect, 5000);
  };
}

$('add-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const msg = $('add-message');
  const root = $('add-root').value.trim();
  const webView = $('add-web-view').value.trim();
  change('add', { root, web_view: webView })
    .then((m) => {
      msg.textContent = m;
      msg.classList.remove('bad');
      $('add-root').value = '';
      $('add-web-view').value = '';
    })
    .catch((err) => {
      msg.textContent = err.message;
      msg.classList.add('bad');
    });
});

connect();
