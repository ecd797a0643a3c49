// The sync controls, the update banner and card, and the window controls of the desktop
// program.
//
// This node's server runs its own sync with its central (its address and key kept in the
// node's database, set by an administrator): on its own every 30 s, and when asked here
// (POST /api/sync/run). The page only sets the central, asks for runs and shows their status;
// no sync key is kept on this device. An address and key an older page kept here are moved to
// the server once, by the first administrator signed in.

// The last answer of the desktop program's update check, or none (outside the program).
let updState = null;

const SYNC_FAILED = 'No se pudo sincronizar (revisa la URL y que el central esté en línea)';
const CENTRAL_SCHEME = 'La URL del central debe empezar con http:// o https://';

// ---- The central's address ----

// An address as the server keeps it: trimmed, without any trailing "/".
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

// The central as this node's server keeps it: {url, has_key}; none when it cannot be read.
async function loadCentral() {
  try {
    const res = await api('/sync/central');
    const answer = res.ok ? await jsonOf(res) : null;
    return typeof answer?.url === 'string' ? answer : null;
  } catch {
    return null;
  }
}

// Sets the central on this node's server; `key` empty keeps the one it has, and `name` (this
// register's name, which names it at the central) left off keeps the one it has. True when
// stored.
async function putCentral(url, key, name) {
  const body = { url };
  if (key) body.key = key;
  if (name !== undefined) body.name = name;
  const res = await api('/sync/central', jsonReq('PUT', body));
  if (!res.ok) {
    if (res.status !== 403) await toastError(res);
    return false;
  }
  return true;
}

// The address and key an older page kept on this device, handed to the server once (when it
// has no central yet) and then forgotten here with the cursors and status of the page's own
// runs. Only an administrator may set the central; for anyone else they wait.
async function moveStoredCentral() {
  const cfg = termCfg();
  if (!('server_url' in cfg) && !('server_key' in cfg)) return;
  if (currentUser?.role !== 'admin') return;
  const url = centralText(cfg.server_url);
  const key = String(cfg.server_key ?? '').trim();
  try {
    const held = await loadCentral();
    if (!held) return;
    const name = String(cfg.caja_name ?? '').trim();
    if (!held.url && url && key && centralOk(url)) {
      const res = await api('/sync/central', jsonReq('PUT', { url, key, name }));
      if (!res.ok && res.status !== 400) return;  // tried again at the next sign-in
    }
  } catch {
    return;
  }
  const kept = termCfg();
  delete kept.server_url;
  delete kept.server_key;
  saveTermCfg(kept);
  try {
    for (const name of Object.keys(localStorage)) {
      if (name.startsWith('syncCursor:')) store.del(name);
    }
  } catch {}
  for (const name of ['syncLast', 'syncRefusal', 'autosync']) store.del(name);
}

// ---- Runs and their status ----

const seqOf = (value) => (Number.isSafeInteger(value) && value > 0 ? value : 0);

// What a run's summary says it moved; held and refused only when there are any.
function syncMoved(s) {
  let moved = `envié ${seqOf(s.sent)}, recibí ${seqOf(s.received)}`;
  if (seqOf(s.held)) moved += `, retenidos ${seqOf(s.held)}`;
  if (seqOf(s.refused)) moved += `, rechazados ${seqOf(s.refused)}`;
  return moved;
}

// What else a run's summary says: the central changed, or more is left for the next run.
function syncAside(s) {
  const said = [];
  if (s?.notice) said.push(s.notice);
  if (s?.more) said.push('continúa en la siguiente sincronización');
  return said.length ? ` · ${said.join(' · ')}` : '';
}

// A node as a person knows it: its register's name and branch, the id only as a detail
// (markup); the id alone for a node whose name this node never heard.
function nodeHtml(status, id) {
  const name = status?.names && typeof status.names === 'object' ? status.names[id] : '';
  return name && name !== id ? html`<b>${name}</b> <span class="muted">(${id})</span>`
    : html`nodo ${id}`;
}

const runWhen = (ms) => new Date(Number(ms) || 0).toLocaleString('es-MX');

// One run by this node's server; true when it went through.
async function syncNow() {
  let res;
  try {
    res = await api('/sync/run', { method: 'POST' });
  } catch {
    toast(SYNC_FAILED);
    return false;
  }
  if (res.status === 409) {
    toast('Escribe la URL del central primero');
    return false;
  }
  const summary = res.ok ? await jsonOf(res) : null;
  renderSyncStatus();
  if (!summary) {
    if (res.status !== 403) toast(SYNC_FAILED);
    return false;
  }
  if (!summary.ok) {
    toast(`No se pudo sincronizar: ${summary.error}`);
    return false;
  }
  toast(`Sincronizado ✓ (${syncMoved(summary)})${syncAside(summary)}`);
  return true;
}

// The status of this node's sync: {central, last, locked, running}; none when unreadable.
async function loadSyncStatus() {
  try {
    const res = await api('/sync/status');
    const status = res.ok ? await jsonOf(res) : null;
    return status && typeof status === 'object' ? status : null;
  } catch {
    return null;
  }
}

// The line under the sync settings: the last run, or that there was none.
function syncStatusText(status) {
  const last = status?.last;
  if (!status) return '';
  if (!last) return 'Aún no has sincronizado.';
  if (!last.ok) return `Última sincronización fallida: ${runWhen(last.finished_ms)} · ${last.error}`;
  const withName = last.central_name ? ` con ${last.central_name}` : '';
  return `Última sincronización${withName}: ${runWhen(last.finished_ms)} · ${syncMoved(last)}${syncAside(last)}`;
}

// The reasons the last run's receivers gave for the records they refused or held (markup).
function syncNotesHtml(status) {
  const reasons = Array.isArray(status?.last?.reasons) ? status.last.reasons : [];
  const where = (r) => (r.at === 'central' ? 'en el central' : 'en esta caja');
  const given = reasons.length ? html`<ul class="sync-reasons">${reasons.map((r) => html`<li>${r.reason}${
    r.op_id ? html` <span class="muted">(${r.op_id}, ${where(r)})</span>` : ''}</li>`)}</ul>` : '';
  return html`${given}${atCentralHtml(status?.last?.at_central)}${holdsHtml(status)}${salesHtml(status)}`;
}

// The sales held or refused, by folio, where they wait or were refused, and the returns of this
// node another's earlier return displaced (markup; empty when none).
function salesHtml(status) {
  const folios = (list) => (Array.isArray(list) ? list.map((s) => s?.folio).filter(Boolean).join(', ') : '');
  const at = status?.last?.at_central;
  const holds = status?.holds;
  const lines = [
    [folios(at?.sales_held), (f) => `El central retiene las ventas ${f} de esta caja`],
    [folios(at?.sales_refused), (f) => `El central rechazó las ventas ${f} de esta caja`],
    [folios(holds?.sales_held), (f) => `Esta caja retiene las ventas ${f}`],
    [folios(holds?.sales_refused), (f) => `Esta caja rechazó las ventas ${f}`],
  ].filter(([f]) => f).map(([f, say]) => say(f));
  const lost = Array.isArray(holds?.returns_lost_last) ? holds.returns_lost_last.map((l) => `${l.folio}: ${l.notice}`) : [];
  return [...lines, ...lost].map((t) => html`<div class="sync-held">🧾 ${t}</div>`);
}

// What the central holds and refused of this till's records, as it said at the last run
// (markup). A stamp ahead says who dated the records, not whose clock is off: a row's stamp
// may carry an earlier edit's, and the central's clock may have been moved by another till.
function atCentralHtml(at) {
  if (!at || typeof at !== 'object') return '';
  const held = seqOf(at.held) ? html`<div class="sync-held">⏳ El central retiene ${seqOf(at.held)}
    cambio(s) de esta caja: ${Number(at.ahead_ms) > 0
      ? `esta caja los fechó ${aheadText(at.ahead_ms)} por delante del reloj del central` : at.reason}</div>` : '';
  const gone = seqOf(at.refused) ? html`<div class="sync-held">⛔ El central rechazó ${seqOf(at.refused)}
    cambio(s) de esta caja: ${at.refused_reason}</div>` : '';
  return html`${held}${gone}`;
}

// How far ahead a clock runs, as a person says it: "2 h 5 min", "40 min".
function aheadText(ms) {
  const minutes = Math.round((Number(ms) || 0) / 60000);
  const h = Math.floor(minutes / 60);
  return h ? `${h} h ${minutes % 60} min` : `${minutes} min`;
}

// The records this node holds until it can apply them, by the node that wrote them and how far
// ahead of this node's clock it dated them, and the last ones it refused (markup; empty when
// none).
function holdsHtml(status) {
  const holds = status?.holds;
  if (!holds || typeof holds !== 'object') return '';
  const byNode = Array.isArray(holds.held_by_node) ? holds.held_by_node : [];
  const refused = Array.isArray(holds.refused_last) ? holds.refused_last : [];
  const held = seqOf(holds.held) ? html`<div class="sync-held">⏳ Esta caja retiene ${seqOf(holds.held)}
    cambio(s) hasta poder aplicarlos:</div><ul class="sync-reasons">${byNode.map((n) => html`<li>
      ${nodeHtml(status, n.node_id)}: ${seqOf(n.held)} · ${Number(n.ahead_ms) > 0
        ? `los fechó ${aheadText(n.ahead_ms)} por delante del reloj de este equipo` : n.reason}</li>`)}</ul>` : '';
  const gone = refused.length ? html`<div class="sync-held">⛔ Rechazados recientes:</div>
    <ul class="sync-reasons">${refused.map((r) => html`<li>${r.reason}
      <span class="muted">(${r.op_id},</span> ${nodeHtml(status, r.node_id)}<span class="muted">)</span></li>`)}</ul>` : '';
  return html`${held}${gone}`;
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
