// Sync client, the update banner and card, and the window controls of the desktop program.
//
// A run moves this node's change feed to a central node of the same kind and the central's
// feed back here, at most SYNC_BATCH records each way, with a pair of cursors per central
// address kept on this device. What a feed lists is sent in bodies that fit the API's body
// limit (SYNC_BODY_BYTES), and each cursor moves past every body the other side accepted, so a
// backlog of any size drains over the following runs. The central is called with plain
// requests carrying only the central's own sync key (X-Sync-Key, stored beside its address):
// no session token or other credential of this node ever goes to it. This node is called
// through `api`, with its own session.

// The last answer of the desktop program's update check, or none (outside the program).
let updState = null;
let syncing = false;  // an automatic run is in progress

const SYNC_BATCH = 2000;
// Under the API's 2 MiB body limit, with room for the body's own brackets.
const SYNC_BODY_BYTES = 1_900_000;
const SYNC_FAILED = 'No se pudo sincronizar (revisa la URL y que el central esté en línea)';
const CENTRAL_SCHEME = 'La URL del central debe empezar con http:// o https://';
// The statuses a central refuses this till with (its key missing, wrong, or locked for now).
const CENTRAL_REFUSALS = [401, 403, 429];
const SHOWN_REASONS = 5;

// ---- The central's address and the cursors ----

// An address as the page keeps it: trimmed, without any trailing "/".
const centralText = (text) => String(text ?? '').trim().replace(/\/+$/, '');

// Only an absolute http or https address names a central: anything else would resolve against
// this page (sending this node's feed back to itself) or reach a scheme fetch cannot serve.
function centralOk(url) {
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

// The address a run uses: the configuration's field while it is on screen and filled, else
// the stored one.
function centralUrl() {
  const field = $('cfgServer');
  const typed = field?.closest('section.view.active') ? centralText(field.value) : '';
  return typed || centralText(termCfg().server_url);
}

// The central's sync key a run sends: the configuration's field while it is on screen, else
// the stored one.
function centralKey() {
  const field = $('cfgServerKey');
  if (field?.closest('section.view.active')) return field.value.trim();
  return String(termCfg().server_key ?? '').trim();
}

// A central that refused this till: its own text, shown on the sync status.
class CentralRefused extends Error {
  constructor(text) {
    super(text);
    this.text = text;
  }
}

// Fails the run when `res` is the central's refusal of this till.
async function checkCentral(res) {
  if (!CENTRAL_REFUSALS.includes(res.status)) return res;
  let text = '';
  try {
    text = (await res.text()).trim();
  } catch {}
  throw new CentralRefused(text || `HTTP ${res.status}`);
}

const cursorKey = (url) => `syncCursor:${url}`;
const seqOf = (value) => (Number.isSafeInteger(value) && value > 0 ? value : 0);

function readCursors(url) {
  const stored = storedObject(cursorKey(url));
  return { push: seqOf(stored.push), pull: seqOf(stored.pull) };
}

// The highest of a cursor and the sequence numbers of the changes moved past it.
const cursorAfter = (cursor, changes) =>
  changes.reduce((top, c) => Math.max(top, seqOf(c?.seq)), cursor);

// ---- One run ----

// The `changes` a feed answered; anything but a JSON answer with that list fails the run.
async function feedOf(res) {
  const answer = res.ok ? await jsonOf(res) : null;
  if (!Array.isArray(answer?.changes)) throw new Error('feed');
  return answer.changes;
}

// The bodies a list of changes is sent in: in order, each at most SYNC_BATCH changes and
// SYNC_BODY_BYTES bytes (a change alone larger than that goes alone), each with the changes it
// carries.
function syncBodies(changes) {
  const utf8 = new TextEncoder();
  const bodies = [];
  let part = [];
  let texts = [];
  let bytes = 0;
  const close = () => {
    if (part.length) bodies.push({ changes: part, text: `{"changes":[${texts.join(',')}]}` });
    part = [];
    texts = [];
    bytes = 0;
  };
  for (const change of changes) {
    const text = JSON.stringify(change);
    const size = utf8.encode(text).length + 1;
    if (part.length && (part.length >= SYNC_BATCH || bytes + size > SYNC_BODY_BYTES)) close();
    part.push(change);
    texts.push(text);
    bytes += size;
  }
  close();
  return bodies;
}

// Sends `changes` body by body through `send`; after each body the other side accepted, the
// cursor moves past its changes and is stored at once. Adds to `last` how many the other side
// refused (its answer's "refused") and the first of its reasons ("refusals"). A refused body
// stops the run: what it and the later bodies carry is sent again by the next run.
async function sendChanges(changes, send, cursors, which, url, last) {
  for (const body of syncBodies(changes)) {
    const res = await send({
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body.text,
    });
    if (!res.ok) throw new Error(`push ${res.status}`);
    const answer = await jsonOf(res);
    last.refused += seqOf(answer?.refused);
    for (const r of Array.isArray(answer?.refusals) ? answer.refusals : []) {
      if (last.reasons.length < SHOWN_REASONS && typeof r?.reason === 'string') {
        last.reasons.push({ op_id: String(r.op_id ?? ''), reason: r.reason });
      }
    }
    cursors[which] = cursorAfter(cursors[which], body.changes);
    store.set(cursorKey(url), JSON.stringify(cursors));
  }
}

// A plain call to the central with its sync key: no token and no cookie. Its refusal of this
// till fails the run with the central's text.
async function centralCall(url, key, path, options = {}) {
  const headers = { ...(options.headers || {}) };
  if (key) headers['X-Sync-Key'] = key;
  return checkCentral(await fetch(url + path, { ...options, headers, credentials: 'omit' }));
}

const feedPath = (path, since) => `${path}?since=${since}&limit=${SYNC_BATCH}`;

// What a run's message says it moved; the refused count only when there is one.
function syncMoved({ pushed, pulled, refused }) {
  const moved = `envié ${pushed}, recibí ${pulled}`;
  return refused ? `${moved}, rechazados ${refused}` : moved;
}

// One run; true when it succeeded. Silent runs (the timer's) say only what they moved.
async function syncNow(silent) {
  const url = centralUrl();
  if (!url) {
    if (!silent) toast('Escribe la URL del central primero');
    return false;
  }
  if (!centralOk(url)) {
    if (!silent) toast(CENTRAL_SCHEME);
    return false;
  }
  const key = centralKey();
  const cfg = { ...termCfg(), server_url: url };
  if (key) cfg.server_key = key;
  else delete cfg.server_key;
  saveTermCfg(cfg);
  const cursors = readCursors(url);
  const last = { pushed: 0, pulled: 0, refused: 0, reasons: [] };
  try {
    const local = await feedOf(await api(feedPath('/sync/changes', cursors.push)));
    const toCentral = (o) => centralCall(url, key, '/api/sync/push', o);
    await sendChanges(local, toCentral, cursors, 'push', url, last);
    last.pushed = local.length;
    const remote = await feedOf(await centralCall(url, key, feedPath('/api/sync/pull', cursors.pull)));
    await sendChanges(remote, (o) => api('/sync/push', o), cursors, 'pull', url, last);
    last.pulled = remote.length;
  } catch (err) {
    // The cursors moved only past what the other side accepted: the next run sends the rest,
    // and the receiving side skips what it already applied. A central that refused this till
    // says why, on the status line too.
    if (err instanceof CentralRefused) {
      const said = `El central rechazó esta caja: ${err.text}`;
      store.set('syncRefusal', said);
      renderSyncStatus();
      if (!silent) toast(said);
    } else if (!silent) {
      toast(SYNC_FAILED);
    }
    return false;
  }
  store.del('syncRefusal');
  store.set(cursorKey(url), JSON.stringify(cursors));
  const when = new Date().toLocaleString('es-MX');
  store.set('syncLast', JSON.stringify({ when, ...last }));
  if (!silent || last.pushed || last.pulled || last.refused) toast(`Sincronizado ✓ (${syncMoved(last)})`);
  renderSyncStatus();
  return true;
}

// The timer's run: only one at a time, only when switched on, signed in (not on the pad or in
// the wizard) and a central is stored.
async function autoSync() {
  if (syncing || store.get('autosync') !== '1' || !currentUser) return;
  if (SIGNED_OUT_VIEWS.some((id) => $(id).classList.contains('active'))) return;
  if (!termCfg().server_url) return;
  syncing = true;
  try {
    await syncNow(true);
  } finally {
    syncing = false;
  }
}

// What the last runs left to say besides their counts: the central's refusal of this till,
// and the reasons of the records the last run's receivers refused (markup).
function syncNotesHtml() {
  const refusal = store.get('syncRefusal');
  let reasons = [];
  try {
    const last = JSON.parse(store.get('syncLast') ?? 'null');
    if (Array.isArray(last?.reasons)) reasons = last.reasons;
  } catch {}
  return html`${refusal ? html`<div class="sync-refusal">⚠️ ${refusal}</div>` : ''}${
    reasons.length ? html`<ul class="sync-reasons">${reasons.map((r) => html`<li>${r.reason}${
      r.op_id ? html` <span class="muted">(${r.op_id})</span>` : ''}</li>`)}</ul>` : ''}`;
}

// The line under the sync settings: the last run, or that there was none.
function syncStatusText() {
  const stored = store.get('syncLast');
  if (stored === null) return 'Aún no has sincronizado.';
  try {
    const last = JSON.parse(stored);
    if (!last || typeof last !== 'object') return '';
    return `Última sincronización: ${last.when} · ${syncMoved(last)}`;
  } catch {
    return '';
  }
}

function toggleAutosync(on) {
  store.set('autosync', on ? '1' : '0');
  toast(on ? 'Autosync activado' : 'Autosync desactivado');
}

// ---- Updates ----

// The desktop program's update check; none when the call fails, is refused or answers anything
// but its JSON (a plain server answers the page itself: the page is outside the program).
async function updFetch(force) {
  try {
    const res = await plain(`/update/check${force ? '?force=1' : ''}`);
    const state = res.ok ? await jsonOf(res) : null;
    if (!state || typeof state !== 'object' || Array.isArray(state)) return null;
    updState = state;
    return state;
  } catch {
    return null;
  }
}

const CHECKED_FORMAT = { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' };

// The updates card's status as markup; empty without an answer.
function updStatusTxt() {
  const s = updState;
  if (!s) return '';
  if (s.error) return html`⚠️ ${s.error}`;
  if (s.available) {
    const notes = s.notes ? html` — ${s.notes}` : '';
    return html`🎉 Hay una versión nueva: <b>v${s.latest}</b>${notes}`;
  }
  const checked = Number(s.checked_ms) || 0;
  const when = checked
    ? ` · revisado ${new Date(checked).toLocaleString('es-MX', CHECKED_FORMAT)}` : '';
  return html`✅ Estás al día (v${s.current})${when}`;
}

// The updates card of "Acerca de" (markup; nothing outside the desktop program).
function updCard() {
  if (!updState) return '';
  return html`<div class="acard upd-card"><h3>Actualizaciones 🔄</h3>
    <p class="desc">La app busca actualizaciones al abrir y una vez al día. También puedes
      buscarlas ahora mismo.</p>
    <div class="upd-status" id="updStatus">${updStatusTxt()}</div>
    <div class="cfg-actions">
      <button class="ibtn" data-act="upd-check">🔄 Buscar actualizaciones</button>
      ${updState.available ? html`<button class="btn-brand" data-act="upd-apply"
        >⬇️ Descargar y actualizar a v${updState.latest}</button>` : ''}</div></div>`;
}

ACTIONS['upd-check'] = () => updCheck();
ACTIONS['upd-apply'] = () => updApply();

async function updCheck() {
  const status = $('updStatus');
  if (status) status.textContent = 'Buscando…';
  const state = await updFetch(true);
  const panel = $('configPanel');
  const aboutOpen = configTab === 'acerca' && $('config').classList.contains('active');
  if (panel && aboutOpen) renderAcerca(panel);
  if (!state) return;
  if (state.available) updBanner();
  else if (!state.error) toast('Estás al día ✓');
  else toast('No se pudo buscar: revisa tu conexión');
}

const UPD_QUESTION =
  'Se descargará la actualización y la aplicación se cerrará para instalarla. ¿Continuar?';

async function updApply() {
  if (!confirm(UPD_QUESTION)) return;
  toast('Descargando actualización…');
  let answer;
  try {
    answer = await jsonOf(await plain('/update/apply', { method: 'POST' }));
  } catch {
    return;  // the program is ending the process
  }
  if (answer?.ok !== true) {
    toast(`Error: ${answer?.error || 'no se pudo actualizar'}`);
    return;
  }
  endPage(html`<div class="pend-icon">⬇️</div><h2>Instalando la actualización…</h2>
    <p>La aplicación se cerrará y se abrirá el instalador. Al terminar, ábrela de nuevo.</p>`);
}

// The banner of a newer version, made once and reused, across the top of the window.
function updBanner() {
  if (!updState?.available) return;
  let banner = $('upd-banner');
  if (!banner) {
    banner = document.createElement('div');
    banner.id = 'upd-banner';
    banner.className = 'upd-banner';
    document.body.prepend(banner);
  }
  setHtml(banner, html`<span>🔄 Hay una versión nueva de Zelmor POS (v${updState.latest})</span>
    <button class="upd-go" data-act="upd-apply">Actualizar</button>`);
  document.body.classList.add('upd-shown');
}

// Replaces everything on the page by a centred notice (the program is about to end). The
// elements stay, hidden, so the page's timers keep finding theirs.
function endPage(markup) {
  const notice = document.createElement('div');
  notice.className = 'page-end';
  setHtml(notice, markup);
  document.body.classList.add('page-ended');
  document.body.append(notice);
}

// ---- Window controls ----

function renderWinControls() {
  if ($('winCtl')) return;
  const group = document.createElement('div');
  group.id = 'winCtl';
  group.className = 'win-ctl';
  setHtml(group, html`<button data-act="win-min" title="Minimizar">—</button>
    <button data-act="win-full" title="Pantalla completa / ventana"><svg class="win-full" viewBox="0 0 16 16"
      aria-hidden="true"><path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4"/></svg></button>
    <button class="win-x" data-act="win-close" title="Cerrar Zelmor POS">✕</button>`);
  document.body.append(group);
  document.body.classList.add('win-framed');
}

// A window call; the answer is not needed and a failure changes nothing.
const winCall = (path) => plain(`/window/${path}`, { method: 'POST' }).catch(() => {});

const winMin = () => winCall('minimize');
const winFull = () => winCall('fullscreen');

function winClose() {
  if (!confirm('¿Cerrar Zelmor POS?')) return;
  winCall('close');
  endPage(html`<h2 class="pend-bye">Hasta pronto 👋</h2>`);
}

ACTIONS['win-min'] = () => winMin();
ACTIONS['win-full'] = () => winFull();
ACTIONS['win-close'] = () => winClose();
