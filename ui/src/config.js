// Configuration and terminal screens (view config): the business data and what the API keeps
// for every device (ticket, logo, features, categories, units, users), and what this device
// keeps for itself (its name and number, input mode, central node and printer).
//
// Every business setting goes out as the whole configuration, since the API resets whatever a
// request leaves out: a saver sends a copy of bizCfg with its own fields replaced.

const CONFIG_TABS = Object.freeze([
  { key: 'negocio', icon: '🏪', label: 'Datos del negocio' },
  { key: 'red', icon: '🖥️', label: 'Esta caja y red' },
  { key: 'sincronizacion', icon: '🔑', label: 'Sincronización' },
  { key: 'funciones', icon: '🎛️', label: 'Funciones' },
  { key: 'catalogo', icon: '📚', label: 'Catálogo inicial' },
  { key: 'ticket', icon: '🧾', label: 'Ticket' },
  { key: 'impresora', icon: '🖨️', label: 'Impresora' },
  { key: 'menuqr', icon: '📱', label: 'Menú QR' },
  { key: 'categorias', icon: '🏷️', label: 'Categorías' },
  { key: 'unidades', icon: '📏', label: 'Unidades de medida' },
  { key: 'usuarios', icon: '👥', label: 'Usuarios' },
  { key: 'datos', icon: '🗄️', label: 'Datos' },
  { key: 'acerca', icon: 'ℹ️', label: 'Acerca de' },
]);

const FEAT_META = Object.freeze([
  ['inventory', '📦', 'Control de existencias',
    'Descuenta stock al vender y muestra existencias, entradas, conteos y traspasos. Apágalo si solo quieres COBRAR sin llevar inventario.'],
  ['costs', '🧾', 'Costos y márgenes',
    'Captura de costo por producto y cálculo de margen/ganancia. Apágalo si solo manejas precio de venta.'],
  ['expiry', '⏰', 'Caducidad (por lote)',
    'Fecha de caducidad al dar de alta y en cada entrada; alertas de vencido/por caducar.'],
  ['packages', '🎁', 'Paquetes', 'Productos compuestos que se arman/desarman (paleta + agua).'],
  ['supplies', '🛍️', 'Insumos / empaque', 'Bolsas, celofán, etiquetas: consumibles que se cuentan al vender.'],
  ['promos', '🏷️', 'Promociones y mayoreo', 'Precios escalonados por cantidad, regalos por compra y vigencias.'],
].map(([key, icon, title, desc]) => Object.freeze({ key, icon, title, desc })));

const TK_IC = Object.freeze({ text: '📝', big: '🔠', line: '➖', space: '⬜', logo: '🖼️' });
const TK_ADD = Object.freeze([
  ['text', 'Texto'], ['big', 'Destacado'], ['line', 'Línea'], ['space', 'Espacio'], ['logo', 'Logo'],
]);
const TK_SECTIONS = Object.freeze([['header', 'Encabezado'], ['footer', 'Pie']]);
const TK_RULE = '─'.repeat(28);
const TK_PREVIEW_STYLE = 'display:block;margin:0 auto 6px;max-width:160px;filter:grayscale(1)';
const CFG_RULE = '-'.repeat(26);
const SAMPLE_LINES = Object.freeze(['Gomitas surtidas 100 g   $12.00', 'Paleta                    $5.00']);
const SAMPLE_TOTAL = 'TOTAL                    $17.00';

// Used only while the page has never read the configuration.
const CFG_FALLBACK = Object.freeze({ business_name: 'Tovanelle', branch: 'Sucursal', tax_percent: 16 });

// A data URL of the logo: a white canvas at most this wide, and at most this long as text
// (the API keeps logos of up to 200,000 bytes).
const LOGO_WIDTH = 300;
const LOGO_MAX_CHARS = 190_000;

let configTab = 'negocio';
let tkL = { header: [], footer: [] };  // the ticket blocks being edited
let catalogCats = [];  // { id, name }; a name used by products but not yet listed has no id
let usersCache = [];

const CFG_DEFAULT_COLOUR = '#f97316';
const colourOr = (value) => (/^#[0-9a-fA-F]{6}$/.test(String(value ?? '')) ? value : CFG_DEFAULT_COLOUR);

// ---- Screen shell ----

async function showConfig() {
  showView('config');
  if (!$('config').classList.contains('active')) return;
  setHtml($('configBody'), html`<div class="state"><div class="icon">⚙️</div>Cargando…</div>`);
  try {
    const res = await api('/config');
    const cfg = res.ok ? await jsonOf(res) : null;
    if (cfg && typeof cfg === 'object' && !Array.isArray(cfg)) bizCfg = cfg;
  } catch {}
  // Saving from the fallback would wipe the logo, layout and units: the copy the page last
  // read is kept when the reload fails.
  if (!bizCfg) bizCfg = { ...CFG_FALLBACK };
  setConfigTab('negocio');
}

ACTIONS['cfg-tab'] = (el) => setConfigTab(el.dataset.tab);

function setConfigTab(key) {
  const tab = CONFIG_TABS.find((t) => t.key === key) || CONFIG_TABS[0];
  configTab = tab.key;
  setHtml($('configBody'), html`<div class="cfg">
    <nav class="cfg-tabs">${CONFIG_TABS.map((t) => html`<button
      class="cfg-tab${t.key === configTab ? ' active' : ''}" data-act="cfg-tab" data-tab="${t.key}"
      ><span class="cfg-tab-icon">${t.icon}</span> ${t.label}</button>`)}</nav>
    <div class="cfg-panel" id="configPanel"></div></div>`);
  CONFIG_PANELS[configTab]($('configPanel'));
  // A tab low in the list is reached by scrolling; its panel still opens at its heading.
  $('configBody').scrollTop = 0;
}

// The configuration as bizCfg holds it with `fields` replaced.
const cfgWith = (fields) => ({ ...bizCfg, ...fields });

// Sends a whole configuration (without the answer-only units_catalog). True once bizCfg holds
// the API's answer; a refusal shows the API's text and keeps bizCfg as it was.
async function putConfig(body, failText = 'No se pudo guardar') {
  const sent = { ...body };
  delete sent.units_catalog;
  try {
    const res = await api('/config', jsonReq('PUT', sent));
    if (!res.ok) {
      await toastError(res);
      return false;
    }
    const answer = await jsonOf(res);
    if (!answer || typeof answer !== 'object') throw new Error('sin configuración');
    bizCfg = answer;
    return true;
  } catch {
    toast(failText);
    return false;
  }
}

const cfgPanelOpen = (key) => configTab === key && $('config').classList.contains('active');

function cfgField(id, label, value, placeholder, attrs = raw('')) {
  return html`<label class="field"><span>${label}</span>
    <input id="${id}" value="${value ?? ''}" placeholder="${placeholder}" ${attrs}></label>`;
}

const fieldText = (id) => ($(id)?.value ?? '').trim();

// ---- Business data ----

function renderNegocio(el) {
  const c = bizCfg;
  const known = GIROS.some((g) => g.key === c.giro);
  // A business type the list does not have stays as it is unless another is chosen.
  const giros = known || !c.giro ? GIROS : [...GIROS, { key: c.giro, label: c.giro }];
  setHtml(el, html`<div class="cfg-cols">
    <div class="acard cfg-main" data-input="cfg-preview">
      <h3>Datos del negocio</h3>
      <label class="field"><span>Giro (plantilla)</span><div class="cfg-inline">
        <select id="cfgGiro">${giros.map((g) => html`<option value="${g.key}"
          ${g.key === c.giro ? raw('selected') : ''}>${g.label}</option>`)}</select>
        <button class="ibtn" data-act="apply-giro">Aplicar</button></div></label>
      ${cfgField('cfgName', 'Nombre del negocio', c.business_name, 'Tovanelle')}
      ${cfgField('cfgBranch', 'Sucursal', c.branch, 'Sucursal Centro')}
      ${cfgField('cfgAddr', 'Dirección', c.address, 'Calle 123, Col. Centro')}
      ${cfgField('cfgPhone', 'Teléfono', c.phone, '333 123 4567')}
      ${cfgField('cfgRfc', 'RFC', c.rfc, 'XAXX010101000')}
      ${cfgField('cfgFooter', 'Pie del ticket', c.ticket_footer, '¡Gracias por su compra!')}
      ${cfgField('cfgTax', 'IVA (%)', c.tax_percent ?? 16, '16',
        raw('type="number" min="0" max="100" step="1" inputmode="numeric"'))}
      <label class="cfg-check"><input type="checkbox" id="cfgAuto" ${c.auto_number ? raw('checked') : ''}>
        Numerar productos automáticamente (#)</label>
      <label class="field"><span>Color de tu marca</span>
        <input type="color" id="cfgColor" class="cfg-colour" value="${colourOr(c.brand_color).toLowerCase()}"
          data-input="brand-preview">
        <small class="desc">Se aplica como acento en toda la caja.</small></label>
      <button class="btn-brand" data-act="save-config">💾 Guardar configuración</button>
    </div>
    <div class="acard cfg-side"><h3>Vista previa del ticket</h3><pre class="tk-mono" id="cfgPrev"></pre></div>
  </div>`);
  cfgPreview();
}

ACTIONS['apply-giro'] = () => applyGiro();
ACTIONS['cfg-preview'] = () => cfgPreview();
ACTIONS['brand-preview'] = (el) => previewBrand(el.value);
ACTIONS['save-config'] = () => saveConfig();

function applyGiro() {
  const giro = GIROS.find((g) => g.key === $('cfgGiro').value);
  if (!giro) return;
  $('cfgFooter').value = giro.footer;
  cfgPreview();
  toast(`Plantilla ${giro.label} aplicada`);
}

const previewBrand = (value) => applyBrand(value);

function cfgPreview() {
  const out = $('cfgPrev');
  if (!out) return;
  const lines = [fieldText('cfgName') || 'NEGOCIO', fieldText('cfgBranch') || 'Sucursal'];
  const address = fieldText('cfgAddr');
  const phone = fieldText('cfgPhone');
  const rfc = fieldText('cfgRfc');
  const footer = fieldText('cfgFooter');
  if (address) lines.push(address);
  if (phone) lines.push(`Tel: ${phone}`);
  if (rfc) lines.push(`RFC: ${rfc}`);
  lines.push('Folio: A-000123', `Fecha: ${new Date().toLocaleString('es-MX')}`, CFG_RULE,
    ...SAMPLE_LINES, CFG_RULE, SAMPLE_TOTAL);
  if (footer) lines.push(CFG_RULE, footer);
  out.textContent = lines.join('\n');
}

// The tax typed as an integer; empty, not a number or 0 is the usual 16.
function taxTyped() {
  const n = Math.trunc(Number($('cfgTax').value));
  return Number.isFinite(n) && n !== 0 ? n : 16;
}

async function saveConfig() {
  const name = fieldText('cfgName');
  if (!name) return toast('El nombre del negocio es obligatorio');
  const c = bizCfg;
  const body = {
    business_name: name,
    branch: fieldText('cfgBranch'),
    address: fieldText('cfgAddr'),
    phone: fieldText('cfgPhone'),
    rfc: fieldText('cfgRfc'),
    ticket_footer: fieldText('cfgFooter'),
    tax_percent: taxTyped(),
    giro: $('cfgGiro').value,
    brand_color: colourOr($('cfgColor').value),
    // No screen edits the currency: the stored one goes back as it is.
    currency: c.currency || 'MXN',
    enabled_units: c.enabled_units ?? [],
    ticket_layout: c.ticket_layout ?? null,
    features: c.features ?? null,
    custom_units: c.custom_units ?? [],
    logo: c.logo ?? null,
    auto_number: $('cfgAuto').checked,
  };
  if (!(await putConfig(body))) return;
  applyBrand(bizCfg.brand_color);
  applyBizName(bizCfg.business_name);
  toast('Configuración guardada ✓');
}

// ---- This terminal and its network ----

const INPUT_MODES = Object.freeze([
  { key: 'keyboard', icon: '⌨️', title: 'Teclado y escáner',
    desc: 'foco en el buscador, flechas para elegir, atajos F1/F2/F3' },
  { key: 'touch', icon: '👆', title: 'Pantalla táctil',
    desc: 'botones grandes, sin robar el foco (no abre el teclado en pantalla)' },
]);

function modeCards() {
  const current = termCfg().input_mode === 'touch' ? 'touch' : 'keyboard';
  return INPUT_MODES.map((m) => html`<button class="mode-card${m.key === current ? ' on' : ''}"
    data-act="input-mode" data-mode="${m.key}"><span class="mode-icon">${m.icon}</span>
    <b>${m.title}</b><span class="desc">${m.desc}</span></button>`);
}

function renderRed(el) {
  const t = termCfg();
  setHtml(el, html`<div class="acard"><h3>Esta caja 🖥️</h3>
      <p class="desc">Identidad de esta terminal. Se guarda en este dispositivo.</p>
      ${cfgField('cfgCajaName', 'Nombre de la caja', t.caja_name, 'Caja 1 / Mostrador')}
      ${cfgField('cfgCajaNum', 'Número de caja', t.caja_num, '1')}
      <div class="field"><span>Modo de uso</span><div class="mode-cards" id="modeCards">${modeCards()}</div></div>
      <button class="btn-brand" data-act="save-term">💾 Guardar esta caja</button></div>
    <div class="acard"><h3>Red y sincronización 🔗 <span class="astat">beta</span></h3>
      <p class="desc">Conecta esta caja a un <b>central</b> para compartir catálogo, sucursales,
        clientes y stock con otras cajas. Cada caja vende offline y converge al sincronizar.</p>
      ${cfgField('cfgServer', 'URL del central', '', 'https://central.example.com',
        raw('type="url" autocomplete="off"'))}
      ${cfgField('cfgServerKey', 'Clave de sincronización del central', '',
        'la ve el administrador del central en Configuración → Sincronización',
        raw('type="password" autocomplete="off" spellcheck="false"'))}
      <div class="cfg-actions">
        <button class="btn-brand" data-act="sync-now">🔄 Sincronizar ahora</button>
        <button class="ibtn" data-act="save-term">💾 Guardar</button></div>
      <p class="desc">Esta caja sincroniza sola cada 30 s mientras tenga un central.</p>
      <div class="sync-status" id="syncStatus"></div>
      <div class="sync-notes" id="syncNotes"></div>
      <p class="desc">🔒 Sincroniza con peticiones web simples (HTTP/JSON) que llevan la clave del
        central, guardada en el servidor de esta caja (no en el navegador); el central puede ser
        otra instancia de Zelmor POS.</p></div>`);
  fillCentral();
  renderSyncStatus();
}

// Puts the central this node's server keeps into the fields, once it has answered.
async function fillCentral() {
  const central = await loadCentral();
  if (!central || !cfgPanelOpen('red')) return;
  const url = $('cfgServer');
  if (url && !url.value) url.value = central.url;
  const key = $('cfgServerKey');
  if (key && central.has_key) {
    key.placeholder = 'guardada en esta caja: escribe otra solo para cambiarla';
  }
}

// Refreshes the sync status line and its notes when the terminal panel is on screen.
async function renderSyncStatus() {
  if (!$('syncStatus')) return;
  const status = await loadSyncStatus();
  const line = $('syncStatus');
  if (line) line.textContent = syncStatusText(status);
  const notes = $('syncNotes');
  if (notes) setHtml(notes, syncNotesHtml(status));
}

// ---- This node's sync key ----

// The key the tills give this node when it is their central, as its administrator reads it.
async function renderSincronizacion(el) {
  setHtml(el, html`<div class="acard"><h3>Clave de sincronización 🔑</h3>
    <p class="desc">Cargando…</p></div>`);
  let answer = null;
  try {
    const res = await api('/sync/key');
    answer = res.ok ? await jsonOf(res) : null;
  } catch {}
  if (!cfgPanelOpen('sincronizacion')) return;
  if (typeof answer?.key !== 'string') {
    setHtml(el, html`<div class="acard"><h3>Clave de sincronización 🔑</h3>
      <p class="desc">No se pudo leer la clave de este nodo.</p></div>`);
    return;
  }
  setHtml(el, html`<div class="acard"><h3>Clave de sincronización 🔑</h3>
    <p class="desc">Las cajas que usan este equipo como <b>central</b> necesitan esta clave:
      escríbela en cada caja, en Configuración → Esta caja y red, junto a la URL del central.
      Sin ella el central no les contesta.</p>
    <code class="sync-key" id="syncKey">${answer.key}</code>
    ${answer.from_env
      ? html`<p class="desc">Esta clave viene de la variable <b>POS_SYNC_KEY</b> del programa:
          se cambia allí.</p>`
      : html`<div class="cfg-actions"><button class="ibtn" data-act="sync-key-new"
          >🔁 Generar una clave nueva</button></div>
        <p class="desc">Con una clave nueva, las cajas que tenían la anterior dejan de
          sincronizar hasta que les escribas la nueva.</p>`}</div>
    <div class="acard"><h3>Cajas bloqueadas 🔒</h3>
      <p class="desc">Una dirección que manda cinco claves equivocadas seguidas queda bloqueada
        30 segundos; las demás cajas siguen sincronizando.</p>
      <div id="syncLocked">Cargando…</div></div>
    <div class="acard"><h3>Cambios retenidos ⏳</h3>
      <p class="desc">Lo que otras cajas mandaron y este equipo aún no puede aplicar (fechado
        por delante de su reloj, o falta el producto o la venta que nombran) se aplica solo en cuanto se
        pueda; lo que no se puede aplicar nunca queda rechazado con su motivo.</p>
      <div id="syncHolds"></div></div>`);
  renderLocked();
}

// The addresses whose wrong keys locked this node's key check, when the tab is on screen.
async function renderLocked() {
  const status = await loadSyncStatus();
  const box = $('syncLocked');
  if (!box || !cfgPanelOpen('sincronizacion')) return;
  const locked = Array.isArray(status?.locked) ? status.locked : [];
  const until = (ms) => new Date(Number(ms) || 0).toLocaleTimeString('es-MX');
  const holds = $('syncHolds');
  if (holds) setHtml(holds, holdsHtml(status) || html`<p class="desc">Nada retenido ni rechazado.</p>`);
  setHtml(box, status === null ? html`<p class="desc">No se pudo leer el estado.</p>`
    : locked.length ? html`<ul class="sync-locked">${locked.map((l) => html`<li><b>${l.address}</b>
        <span class="muted">· bloqueada hasta ${until(l.until_ms)}</span></li>`)}</ul>`
      : html`<p class="desc">Ninguna caja bloqueada.</p>`);
}

ACTIONS['sync-key-new'] = () => openModal(html`<h3>¿Generar una clave nueva?</h3>
  <p>Las cajas que usan la clave actual dejarán de sincronizar hasta que les escribas la nueva.</p>
  <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
    <button class="btn-danger" data-act="sync-key-renew">Sí, generar</button></div>`);

ACTIONS['sync-key-renew'] = async (button) => {
  if (button.disabled) return;
  button.disabled = true;
  try {
    const res = await api('/sync/key', { method: 'POST' });
    if (!res.ok) {
      button.disabled = false;
      return await toastError(res);
    }
    closeModal();
    toast('Clave nueva generada ✓');
    if (cfgPanelOpen('sincronizacion')) renderSincronizacion($('configPanel'));
  } catch {
    button.disabled = false;
    toast('No se pudo generar la clave');
  }
};

ACTIONS['input-mode'] = (el) => setInputMode(el.dataset.mode);
ACTIONS['save-term'] = () => saveTerm();
ACTIONS['sync-now'] = () => syncFromConfig();

function setInputMode(mode) {
  const cfg = termCfg();
  cfg.input_mode = mode === 'touch' ? 'touch' : 'keyboard';
  saveTermCfg(cfg);
  const cards = $('modeCards');
  if (cards) setHtml(cards, html`${modeCards()}`);
  toast(cfg.input_mode === 'touch' ? 'Modo pantalla táctil 👆' : 'Modo teclado ⌨️');
}

// The central typed on screen, and this register's name, sent to this node's server when they
// differ from what the server keeps (or a key was typed). True when the server keeps what is
// on screen.
async function saveCentralFields() {
  const url = centralText(fieldText('cfgServer'));
  const key = fieldText('cfgServerKey');
  const name = fieldText('cfgCajaName');
  if (url && !centralOk(url)) {
    toast(CENTRAL_SCHEME);
    return false;
  }
  const held = await loadCentral();
  if (held && held.url === url && !key && held.name === name) return true;
  if (!(await putCentral(url, key, name))) return false;
  const field = $('cfgServerKey');
  if (field) field.value = '';
  return true;
}

let termSaving = false;  // a save is on its way: a second press would send it again

async function saveTerm() {
  if (termSaving) return;
  termSaving = true;
  try {
    if ($('cfgServer') && !(await saveCentralFields())) return;
    const cfg = termCfg();
    cfg.caja_name = fieldText('cfgCajaName');
    cfg.caja_num = fieldText('cfgCajaNum');
    cfg.input_mode = cfg.input_mode || 'keyboard';
    saveTermCfg(cfg);
    toast('Configuración guardada ✓');
    fillCentral();
  } catch {
    toast('No se pudo guardar');
  } finally {
    termSaving = false;
  }
}

// "Sincronizar ahora": the central on screen kept first, then one run of the server.
async function syncFromConfig() {
  try {
    if (!(await saveCentralFields())) return;
  } catch {
    return toast('No se pudo guardar');
  }
  if (!centralText(fieldText('cfgServer'))) return toast('Escribe la URL del central primero');
  await syncNow();
}

// ---- Features ----

function renderFunciones(el) {
  setHtml(el, html`<div class="acard"><h3>Funciones del sistema 🎛️</h3>
    <p class="desc">Activa solo lo que tu negocio usa. Lo que apagues <b>desaparece de las
      pantallas</b> (alta de productos, inventario, cobro) para no hacer ruido.</p>
    ${FEAT_META.map((f) => html`<label class="cfgrow feat-row"><span class="feat-icon">${f.icon}</span>
      <span><b>${f.title}</b><span class="desc">${f.desc}</span></span>
      <input type="checkbox" data-feat="${f.key}" ${featOn(f.key) ? raw('checked') : ''}></label>`)}
    <button class="btn-brand" data-act="save-features">💾 Guardar funciones</button></div>`);
}

ACTIONS['save-features'] = () => saveFeatures();

async function saveFeatures() {
  const features = {};
  for (const f of FEAT_META) {
    features[f.key] = Boolean(document.querySelector(`[data-feat="${f.key}"]`)?.checked);
  }
  if (!(await putConfig(cfgWith({ features })))) return;
  toast('Funciones guardadas ✓');
  redrawShell();
}

// Everything drawn from the features: the bar, the till's chips and cart, and this screen.
function redrawShell() {
  renderTopbar('config');
  renderChips();
  renderCart();
  setConfigTab(configTab);
}

// ---- Ticket layout and logo ----

const copyBlocks = (list) => (Array.isArray(list) ? list : [])
  .filter((b) => b && typeof b === 'object' && Object.hasOwn(TK_IC, b.t))
  .map((b) => ({ t: b.t, v: b.t === 'text' || b.t === 'big' ? String(b.v ?? '') : null }));

function renderTicket(el, { fresh = true } = {}) {
  if (fresh) {
    const layout = bizCfg.ticket_layout;
    tkL = { header: copyBlocks(layout?.header), footer: copyBlocks(layout?.footer) };
  }
  const logo = tkLogoImg('');
  setHtml(el, html`<div class="cfg-cols"><div class="cfg-main">
    <div class="acard"><h3>Ticket personalizable 🧾</h3>
      <p class="desc">Agrega bloques al <b>encabezado</b> (tras los datos del negocio) y al <b>pie</b>
        del ticket: textos fijos, textos destacados, líneas divisorias y espacios. Ordena con ↑ ↓.
        Los datos del negocio y el pie simple se editan en "Datos del negocio".</p>
      <h4>Logo del negocio 🖼️</h4>
      <p class="desc">Sale hasta arriba del ticket y en la nota de venta. Se ajusta solo al ancho del
        ticket (usa una imagen con fondo blanco; en impresora térmica se verá en blanco y negro).</p>
      <div class="tk-logo-row"><div class="tk-logo-box" id="tkLogoBox">${logo || 'Sin logo'}</div>
        <div class="cfg-actions">
          <button class="ibtn" data-act="tk-logo-pick">🖼️ ${logo ? 'Cambiar logo' : 'Subir logo'}</button>
          ${logo ? html`<button class="ibtn danger" data-act="tk-logo-del">✕ Quitar logo</button>` : ''}
          <input type="file" accept="image/*" id="tkLogoFile" class="hidden-file" data-change="tk-logo-file">
        </div></div>
      <h4>Bloques del ticket</h4>
      <div id="tkBlocks">${tkBlocksHtml()}</div>
      <button class="btn-brand" data-act="tk-save">💾 Guardar ticket</button></div></div>
    <div class="acard cfg-side"><h3>Vista previa</h3><div class="tk-paper" id="tkPrev"></div></div></div>`);
  renderTkPreview();
}

function tkBlockHtml(sec, b, i) {
  let body;
  if (b.t === 'text' || b.t === 'big') {
    body = html`<input class="tk-in${b.t === 'big' ? ' big' : ''}" maxlength="60" placeholder="Texto…"
      value="${b.v}" data-input="tk-text" data-sec="${sec}" data-i="${i}">`;
  } else if (b.t === 'line') {
    body = html`<span class="tk-note">──── línea divisoria ────</span>`;
  } else if (b.t === 'logo') {
    body = html`<span class="tk-note">🖼️ logo del negocio (se imprime aquí)</span>`;
  } else {
    body = html`<span class="tk-note">(espacio en blanco)</span>`;
  }
  const move = (step, label) => html`<button class="tk-btn" data-act="tk-move" data-sec="${sec}"
    data-i="${i}" data-step="${step}">${label}</button>`;
  return html`<div class="tk-block"><span class="tk-ic">${TK_IC[b.t]}</span>${body}
    ${move(-1, '↑')}${move(1, '↓')}
    <button class="tk-btn danger" data-act="tk-del" data-sec="${sec}" data-i="${i}">✕</button></div>`;
}

function tkBlocksHtml() {
  return TK_SECTIONS.map(([sec, title]) => html`<div class="tk-sec" data-sec="${sec}"><h5>${title}</h5>
    ${tkL[sec].length ? tkL[sec].map((b, i) => tkBlockHtml(sec, b, i))
      : html`<div class="tk-empty">Sin bloques todavía.</div>`}
    <div class="tk-add">${TK_ADD.map(([kind, label]) => html`<button class="chip" data-act="tk-add"
      data-sec="${sec}" data-kind="${kind}">${TK_IC[kind]} ${label}</button>`)}</div></div>`);
}

function redrawTkBlocks() {
  setHtml($('tkBlocks'), html`${tkBlocksHtml()}`);
  renderTkPreview();
}

function tkBlockLine(b) {
  if (b.t === 'logo') return TK_LOGO_MARK;
  if (b.t === 'line') return TK_RULE;
  if (b.t === 'space') return '';
  if (b.t === 'big') return String(b.v ?? '').toUpperCase();
  return String(b.v ?? '');
}

// The sample receipt with the blocks being edited.
function tkLines() {
  const footer = String(bizCfg.ticket_footer ?? '').trim();
  return [
    String(bizCfg.business_name ?? '').trim() || 'Mi Negocio',
    String(bizCfg.branch ?? '').trim() || 'Sucursal',
    ...tkL.header.map(tkBlockLine),
    TK_RULE, ...SAMPLE_LINES, TK_RULE, SAMPLE_TOTAL,
    ...(footer ? [TK_RULE, footer] : []),
    ...tkL.footer.map(tkBlockLine),
  ];
}

function renderTkPreview() {
  const out = $('tkPrev');
  if (out) setHtml(out, ticketHtml(tkLines(), TK_PREVIEW_STYLE));
}

const tkSec = (el) => (el.dataset.sec === 'footer' ? 'footer' : 'header');

ACTIONS['tk-text'] = (el) => {
  const block = tkL[tkSec(el)][Number(el.dataset.i)];
  if (!block) return;
  block.v = el.value;
  renderTkPreview();
};
ACTIONS['tk-add'] = (el) => {
  const kind = el.dataset.kind;
  if (!Object.hasOwn(TK_IC, kind)) return;
  tkL[tkSec(el)].push({ t: kind, v: kind === 'text' || kind === 'big' ? '' : null });
  redrawTkBlocks();
};
ACTIONS['tk-move'] = (el) => {
  const list = tkL[tkSec(el)];
  const i = Number(el.dataset.i);
  const j = i + Number(el.dataset.step);
  if (!list[i] || j < 0 || j >= list.length) return;
  [list[i], list[j]] = [list[j], list[i]];
  redrawTkBlocks();
};
ACTIONS['tk-del'] = (el) => {
  tkL[tkSec(el)].splice(Number(el.dataset.i), 1);
  redrawTkBlocks();
};
ACTIONS['tk-save'] = () => saveTicketLayout();
ACTIONS['tk-logo-pick'] = () => $('tkLogoFile').click();
ACTIONS['tk-logo-file'] = (el) => tkLogoUpload(el);
ACTIONS['tk-logo-del'] = () => tkLogoSave(null);

// The blocks worth keeping: every line, space and logo, and texts that are not blank.
const keptBlocks = (list) => list
  .filter((b) => (b.t === 'text' || b.t === 'big' ? b.v.trim() !== '' : true))
  .map((b) => ({ t: b.t, v: b.v }));

async function saveTicketLayout() {
  const layout = { header: keptBlocks(tkL.header), footer: keptBlocks(tkL.footer) };
  if (!(await putConfig(cfgWith({ ticket_layout: layout })))) return;
  toast('Ticket guardado ✓');
  if (cfgPanelOpen('ticket')) renderTicket($('configPanel'));
}

function readImage(file) {
  return new Promise((done, fail) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      if (img.naturalWidth > 0 && img.naturalHeight > 0) done(img);
      else fail(new Error('imagen vacía'));
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      fail(new Error('imagen ilegible'));
    };
    img.src = url;
  });
}

// The chosen image as a JPEG on white, at most 300 px wide; none when it cannot be made small
// enough.
function logoDataUrl(img) {
  const width = Math.min(LOGO_WIDTH, img.naturalWidth);
  const height = Math.max(1, Math.round((img.naturalHeight * width) / img.naturalWidth));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(img, 0, 0, width, height);
  for (const quality of [0.85, 0.6]) {
    const data = canvas.toDataURL('image/jpeg', quality);
    if (data.length <= LOGO_MAX_CHARS) return data;
  }
  return null;
}

async function tkLogoUpload(input) {
  const file = input.files?.[0];
  input.value = '';
  if (!file) return;
  let img;
  try {
    img = await readImage(file);
  } catch {
    return toast('No se pudo leer la imagen');
  }
  const data = logoDataUrl(img);
  if (!data) return toast('La imagen es demasiado grande');
  await tkLogoSave(data);
}

async function tkLogoSave(data) {
  if (!(await putConfig(cfgWith({ logo: data }), 'No se pudo guardar el logo'))) return;
  toast(data ? 'Logo guardado ✓' : 'Logo quitado');
  // The blocks being edited stay as they are.
  if (cfgPanelOpen('ticket')) renderTicket($('configPanel'), { fresh: false });
}

// ---- Printer of this terminal ----

const PRN_WARNING = html`⚠️ La impresión directa no está disponible aquí (estás en el navegador/nube).
  Abre la <b>app de escritorio Zelmor POS</b> en la computadora conectada a la impresora para
  configurarla. Mientras tanto, «Imprimir» usa el diálogo de impresión del navegador / Guardar como PDF.`;
const PRN_NONE = 'No se detectaron impresoras en el sistema. Agrega tu impresora térmica como cola de impresión (CUPS, sin filtro: «Raw») y presiona ↻.';
const PRN_PATHS = Object.freeze({ test: '/print/test', drawer: '/print/drawer' });

function prnCheck(id, label, on) {
  return html`<label class="cfg-check"><input type="checkbox" id="${id}" data-change="prn-save"
    ${on ? raw('checked') : ''}> ${label}</label>`;
}

function renderImpresora(el) {
  const p = prnCfg();
  setHtml(el, html`<div class="acard"><h3>🖨️ Impresora de tickets</h3>
    <p class="desc" id="prnDesc">Impresión directa a una <b>impresora térmica</b> (ESC/POS) por la
      cola de impresión del sistema (CUPS): corta el papel y abre el cajón de dinero
      automáticamente. Se configura por caja. <b>Funciona en la app de escritorio Zelmor
      POS</b>; en el navegador se usa el diálogo de impresión / Guardar PDF.</p>
    <div class="prn-status" id="prnStatus"></div>
    <div class="prn-block" id="prnBlock" hidden>
      <label class="field"><span>Impresora</span><div class="cfg-inline">
        <select id="prnName" data-change="prn-save"></select>
        <button class="ibtn" data-act="prn-refresh" title="Buscar de nuevo">↻</button></div></label>
      ${prnCheck('prnEnabled', 'Imprimir el ticket automáticamente al cobrar', p.enabled)}
      ${prnCheck('prnCut', 'Cortar el papel', p.cut)}
      ${prnCheck('prnDrawer', 'Abrir el cajón de dinero', p.drawer)}
      ${prnCheck('prnNarrow', 'Papel angosto de 58 mm (si no, 80 mm)', p.narrow)}
      <label class="field"><span>Acentos (code page)</span><select id="prnCode" data-change="prn-save">
        <option value="cp850" ${p.codepage === 'cp850' ? raw('selected') : ''}>CP850 — con acentos (recomendado)</option>
        <option value="ascii" ${p.codepage === 'ascii' ? raw('selected') : ''}>Sin acentos (máxima compatibilidad)</option>
      </select></label>
      <div class="cfg-actions">
        <button class="btn-brand" data-act="prn-send" data-kind="test">🖨️ Imprimir prueba</button>
        <button class="ibtn" data-act="prn-send" data-kind="drawer">💵 Abrir cajón</button></div>
    </div></div>`);
  initImpresora();
}

ACTIONS['prn-refresh'] = () => initImpresora();
ACTIONS['prn-save'] = () => savePrnFromUI();
ACTIONS['prn-send'] = (el) => prnSend(PRN_PATHS[el.dataset.kind] || PRN_PATHS.test);

// The printers the desktop program lists, or none when this page is not inside it (any answer
// that is not its JSON: a server without the print routes answers with the page).
async function listPrinters() {
  try {
    const res = await api('/print/printers');
    const answer = res.ok ? await jsonOf(res) : null;
    if (!answer || !Array.isArray(answer.printers)) return null;
    return answer.printers.filter((name) => typeof name === 'string');
  } catch {
    return null;
  }
}

async function initImpresora() {
  const status = $('prnStatus');
  const block = $('prnBlock');
  if (!status || !block) return;
  status.textContent = 'Buscando impresoras…';
  const printers = await listPrinters();
  if (!status.isConnected) return;
  if (!printers) {
    block.hidden = true;
    status.classList.add('warn');
    setHtml(status, PRN_WARNING);
    return;
  }
  status.classList.remove('warn');
  const chosen = prnCfg().name;
  // A stored printer that is not listed now (switched off) stays chosen.
  const names = chosen && !printers.includes(chosen) ? [chosen, ...printers] : printers;
  setHtml($('prnName'), html`<option value="">— elegir —</option>${names.map((n) => html`<option
    value="${n}" ${n === chosen ? raw('selected') : ''}>${n}</option>`)}`);
  block.hidden = false;
  status.textContent = printers.length ? '' : PRN_NONE;
}

function savePrnFromUI() {
  savePrn({
    name: $('prnName').value,
    enabled: $('prnEnabled').checked,
    cut: $('prnCut').checked,
    drawer: $('prnDrawer').checked,
    narrow: $('prnNarrow').checked,
    codepage: $('prnCode').value,
  });
  toast('Configuración guardada ✓');
}

async function prnSend(path) {
  if (!prnCfg().name) return toast('Elige una impresora primero');
  try {
    const res = await api(path, jsonReq('POST', prnReq()));
    const answer = await jsonOf(res);
    if (!answer || typeof answer !== 'object') throw new Error('sin impresión');
    toast(answer.ok ? 'Enviado a la impresora ✓' : `Impresora: ${answer.error || 'falló'}`);
  } catch {
    toast('No hay driver de impresión aquí (usa la app de escritorio)');
  }
}

// ---- Menu QR ----

const menuUrl = () => `${location.origin}/menu`;
const menuQrPath = () => `/api/public/menu/qr?url=${encodeURIComponent(menuUrl())}`;

function renderMenuQr(el) {
  const url = menuUrl();
  setHtml(el, html`<div class="acard"><h3>Menú por QR 📱</h3>
    <p class="desc">Tus clientes escanean este código y ven tu <b>menú público</b> (catálogo con
      precios, logo y datos del negocio) en su celular — sin instalar nada. Se actualiza solo con tu
      catálogo.</p>
    <div class="qr-box" id="qrBox"><img id="qrImg" src="${menuQrPath()}" alt="QR del menú"
      width="220" height="220" data-error="qr-fail"></div>
    <div class="cfg-actions"><button class="ibtn" data-act="qr-print">🖨️ Imprimir</button></div>
    <label class="field"><span>Liga del menú</span><div class="cfg-inline">
      <input id="qrLink" value="${url}" readonly>
      <button class="ibtn" data-act="qr-copy">Copiar</button></div></label>
    <a class="ibtn" id="qrOpen" href="${url}" target="_blank" rel="noopener">👁️ Ver menú</a>
    <p class="desc">Imprime el QR y pégalo en tu mostrador o mesas. La liga funciona cuando la caja
      está publicada en internet (instancias en la nube); en una caja solo local, el celular del
      cliente no podrá abrirla.</p></div>`);
}

ACTIONS['qr-fail'] = (el) => {
  if (el.parentElement) setHtml(el.parentElement, 'No se pudo generar el QR');
};
ACTIONS['qr-copy'] = () => copyMenuLink();
ACTIONS['qr-print'] = () => printMenuQr();

async function copyMenuLink() {
  const field = $('qrLink');
  field.select();
  try {
    await navigator.clipboard.writeText(field.value);
  } catch {
    try {
      document.execCommand('copy');
    } catch {}
  }
  toast('Liga copiada ✓');
}

function printMenuQr() {
  const name = String(bizCfg?.business_name || 'Nuestro menú').replace(/[<>&]/g, '');
  const url = menuUrl();
  const doc = html`<!doctype html><html lang="es"><head><meta charset="utf-8"><title>Menú QR</title>
    <style>body{font-family:system-ui,sans-serif;text-align:center;padding:30px}
    img{width:340px;height:340px}p{margin:8px 0}</style></head><body>
    <h1>${name}</h1><p>Escanea para ver nuestro menú</p>
    <img src="${location.origin}${menuQrPath()}" width="340" height="340" alt="">
    <p>${url}</p></body></html>`;
  printViaIframe(markupOf(doc), 400);
}

// ---- Categories ----

// The category list into catalogCats; a list that cannot be read counts as empty.
async function loadCats() {
  let list = null;
  try {
    const res = await api('/categories');
    list = res.ok ? await jsonOf(res) : null;
  } catch {}
  catalogCats = Array.isArray(list)
    ? list.filter((c) => c && typeof c.name === 'string').map((c) => ({ id: c.id ?? null, name: c.name }))
    : [];
  return catalogCats;
}

function renderCategorias(el) {
  setHtml(el, html`<div class="acard"><h3>Categorías 🏷️</h3>
    <p class="desc">Catálogo de categorías de tus productos. También puedes crearlas <b>sin salir del
      alta de producto</b>: escribe en el campo Categoría y toca "➕ Crear". Borrar una categoría no
      toca los productos que ya la usan.</p>
    <div class="cfg-inline"><input id="catNew" class="cfg-input" placeholder="Nueva categoría…"
      data-enter="cat-add"><button class="btn-brand" data-act="cat-add">➕ Agregar</button></div>
    <div class="cat-list" id="catList"><div class="empty">Cargando…</div></div></div>`);
  reloadCatList();
}

async function reloadCatList() {
  await loadCats();
  const list = $('catList');
  if (!list) return;
  setHtml(list, catalogCats.length ? html`${catalogCats.map((c) => html`<div class="cfgrow">
      <div>🏷️ ${c.name}${c.id ? '' : html` <span class="desc">usada en productos (aún no está en el catálogo)</span>`}</div>
      ${c.id ? html`<button class="ibtn danger" data-act="cat-del" data-id="${c.id}">Borrar</button>` : ''}
    </div>`)}` : html`<div class="empty">Sin categorías todavía.</div>`);
}

ACTIONS['cat-add'] = () => addCategoria();
ACTIONS['cat-del'] = (el) => delCategoria(el.dataset.id);

async function addCategoria() {
  const name = fieldText('catNew');
  if (!name) return toast('Escribe el nombre');
  try {
    const res = await api('/categories', jsonReq('POST', { name }));
    if (!res.ok) return await toastError(res);
    $('catNew').value = '';
    await reloadCatList();
    toast('Categoría agregada ✓');
  } catch {
    toast('No se pudo agregar');
  }
}

async function delCategoria(id) {
  try {
    const res = await api(`/categories/${encodeURIComponent(id)}`, { method: 'DELETE' });
    if (!res.ok) return await toastError(res);
    await reloadCatList();
    toast('Categoría borrada');
  } catch {
    toast('No se pudo borrar');
  }
}

// ---- Category picker of the product editor ----
// The editor draws it with catPickerHtml; it drives the field #npCat and its box #npCatBox.

const CAT_MATCHES = 8;
let catHl = -1;  // the highlighted match, -1 for none
let catBlurTimer = 0;

function catPickerHtml(value) {
  return html`<div class="catpick"><input id="npCat" value="${value ?? ''}" autocomplete="off"
    placeholder="Escribe para buscar o crear…" data-input="cat-search" data-focus="cat-search"
    data-keydown="cat-key" data-blur="cat-blur"><div class="catbox" id="npCatBox"></div></div>`;
}

const catText = () => ($('npCat')?.value ?? '').trim();

function catMatches() {
  const text = catText().toLowerCase();
  const hits = text ? catalogCats.filter((c) => c.name.toLowerCase().includes(text)) : catalogCats;
  return hits.slice(0, CAT_MATCHES);
}

async function catSearch() {
  const field = $('npCat');
  if (!field) return;
  if (!catalogCats.length) {
    await loadCats();
    if (document.activeElement !== field) return;
  }
  drawCatBox();
}

function drawCatBox() {
  const box = $('npCatBox');
  if (!box) return;
  clearTimeout(catBlurTimer);
  const text = catText();
  const matches = catMatches();
  catHl = Math.min(catHl, matches.length - 1);
  const rows = matches.map((c, i) => html`<div class="catopt${i === catHl ? ' hl' : ''}"
    data-down="cat-pick" data-name="${c.name}">🏷️ ${c.name}</div>`);
  const named = catalogCats.some((c) => c.name.toLowerCase() === text.toLowerCase());
  if (text && !named) {
    rows.push(html`<div class="catopt create" data-down="cat-create">➕ Crear "${text}"</div>`);
  }
  setHtml(box, rows.length ? html`${rows}`
    : html`<div class="catempty">Escribe el nombre de la categoría</div>`);
  box.classList.add('open');
  box.querySelector('.catopt.hl')?.scrollIntoView({ block: 'nearest' });
}

function closeCatBox() {
  catHl = -1;
  $('npCatBox')?.classList.remove('open');
}

function catKey(event) {
  const matches = catMatches();
  const step = listKey(event, catHl, matches.length);
  if (!step) return;
  if (step.pick !== undefined) {
    if (catHl >= 0 && matches[catHl]) return catPick(matches[catHl].name);
    if (catText()) catCreate();
    return;
  }
  // ↑ with nothing highlighted keeps it so: Enter then creates the typed category.
  catHl = catHl < 0 && event.key === 'ArrowUp' ? -1 : step.idx;
  drawCatBox();
}

function catPick(name) {
  const field = $('npCat');
  if (!field) return;
  field.value = name;
  closeCatBox();
  npMark();
  npPreview();
}

async function catCreate() {
  const name = catText();
  if (!name) return;
  try {
    const res = await api('/categories', jsonReq('POST', { name }));
    if (!res.ok) return await toastError(res);
    const made = await jsonOf(res);
    const shown = typeof made?.name === 'string' && made.name ? made.name : name;
    if (!catalogCats.some((c) => c.name.toLowerCase() === shown.toLowerCase())) {
      catalogCats.push({ id: made?.id ?? null, name: shown });
    }
    const field = $('npCat');
    if (field) field.value = shown;
    closeCatBox();
    toast(`Categoría "${shown}" creada ✓`);
    npMark();
    npPreview();
  } catch {
    toast('No se pudo crear la categoría');
  }
}

ACTIONS['cat-search'] = (el, event) => {
  if (event.type === 'input') catHl = -1;
  catSearch();
};
ACTIONS['cat-key'] = (el, event) => catKey(event);
// The row is taken on the press, before the field would lose the focus.
ACTIONS['cat-pick'] = (el, event) => {
  event.preventDefault();
  catPick(el.dataset.name);
};
ACTIONS['cat-create'] = (el, event) => {
  event.preventDefault();
  catCreate();
};
ACTIONS['cat-blur'] = () => {
  clearTimeout(catBlurTimer);
  catBlurTimer = setTimeout(closeCatBox, 180);
};

// ---- Units of measure ----

// A unit's key from its label: "Rollo de 50 m" is rollo_de_50_m.
function slugifyUnit(label) {
  return String(label ?? '').trim().toLowerCase()
    .replace(/[^a-z0-9áéíóúüñ]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

const customUnits = () => (Array.isArray(bizCfg.custom_units) ? bizCfg.custom_units : []);
const unitsCatalog = () => (Array.isArray(bizCfg.units_catalog) ? bizCfg.units_catalog : []);
const checkedUnits = () => [...document.querySelectorAll('#unitChips input[data-unit]:checked')]
  .map((box) => box.dataset.unit);

function renderUnidades(el) {
  const enabled = enabledUnits();
  setHtml(el, html`<div class="acard"><h3>Unidades de medida 📏</h3>
    <p class="desc">Habilita las unidades que usa tu negocio. Se usan al dar de alta productos y en la
      <b>entrada de mercancía</b>. El catálogo ya trae las comunes; no se crean nuevas.</p>
    <div class="unit-chips" id="unitChips">${unitsCatalog().map((u) => html`<label class="chip unit-chip">
      <input type="checkbox" data-unit="${u.key}" ${enabled.includes(u.key) ? raw('checked') : ''}>
      ${u.label}</label>`)}</div>
    <h4>Unidades propias</h4>
    <p class="desc">¿Usas una unidad que no está en el catálogo (manojo, rollo de 50 m, arpilla…)?
      Agrégala aquí; queda habilitada al guardar.</p>
    <div id="customUnits">${customUnits().map((u, i) => html`<div class="cfgrow">
      <div>📐 ${u.label} <span class="desc">clave: ${u.key}</span></div>
      <button class="ibtn danger" data-act="unit-del" data-i="${i}">Quitar</button></div>`)}</div>
    <div class="cfg-inline"><input id="unitNew" class="cfg-input" placeholder="Nombre de la unidad (ej. Manojo)"
      data-enter="unit-add"><button class="ibtn" data-act="unit-add">➕ Agregar</button></div>
    <button class="btn-brand" data-act="units-save">💾 Guardar unidades</button></div>`);
}

ACTIONS['unit-add'] = () => addCustomUnit();
ACTIONS['unit-del'] = (el) => delCustomUnit(Number(el.dataset.i));
ACTIONS['units-save'] = () => saveUnits();

async function addCustomUnit() {
  const label = fieldText('unitNew');
  const key = slugifyUnit(label);
  // A label of nothing but signs gives no key: nothing usable was typed.
  if (!label || !key) return toast('Escribe el nombre de la unidad');
  if (customUnits().some((u) => u.key === key) || unitsCatalog().some((u) => u.key === key)) {
    return toast('Esa unidad ya existe');
  }
  const checked = checkedUnits();
  const enabled = [...new Set([...(checked.length ? checked : enabledUnits()), key])];
  const body = cfgWith({ custom_units: [...customUnits(), { key, label }], enabled_units: enabled });
  if (!(await putConfig(body, 'No se pudo agregar'))) return;
  toast(`Unidad "${label}" agregada y habilitada ✓`);
  if (cfgPanelOpen('unidades')) renderUnidades($('configPanel'));
}

async function delCustomUnit(i) {
  const unit = customUnits()[i];
  if (!unit) return;
  const body = cfgWith({
    custom_units: customUnits().filter((_, j) => j !== i),
    enabled_units: enabledUnits().filter((k) => k !== unit.key),
  });
  if (!(await putConfig(body, 'No se pudo quitar'))) return;
  toast('Unidad quitada');
  if (cfgPanelOpen('unidades')) renderUnidades($('configPanel'));
}

async function saveUnits() {
  const checked = checkedUnits();
  if (!checked.length) return toast('Habilita al menos una unidad');
  if (!(await putConfig(cfgWith({ enabled_units: checked })))) return;
  toast('Unidades guardadas ✓');
}

// ---- Users ----

const USER_ROLES = Object.freeze([
  ['cajero', 'Cajero'], ['inventarista', 'Inventarista (solo sube inventario)'], ['admin', 'Administrador'],
]);

function renderUsuarios(el) {
  setHtml(el, html`<div class="acard"><h3>Usuarios</h3>
    <p class="desc">Alta y edición de usuarios de la caja. El PIN se guarda cifrado en el servidor.</p>
    <div id="userList"><div class="empty">Cargando…</div></div>
    <button class="btn-brand" data-act="user-new">+ Nuevo usuario</button></div>`);
  loadUsersPanel();
}

async function loadUsersPanel() {
  let list = null;
  try {
    const res = await api('/users');
    list = res.ok ? await jsonOf(res) : null;
  } catch {}
  const out = $('userList');
  if (!out) return;
  if (!Array.isArray(list)) return setHtml(out, html`<div class="empty">No se pudo cargar</div>`);
  usersCache = list;
  if (!list.length) return setHtml(out, html`<div class="empty">Sin usuarios</div>`);
  setHtml(out, html`${list.map((u) => html`<div class="urow">
    <span class="avatar">${userInitials(u.name)}</span>
    <div><b>${u.name}</b><div class="desc">@${u.username} · ${roleLabel(u.role)}${u.active === false
      ? html` · <span class="inactive">inactivo</span>` : ''}${u.pin_shared
      ? html` · <span class="pin-shared" title="Otro usuario activo tiene el mismo PIN: dale un PIN nuevo a uno de los dos">PIN compartido</span>`
      : ''}</div></div>
    <button class="ibtn" data-act="user-edit" data-id="${u.id}">Editar</button></div>`)}`);
}

ACTIONS['user-new'] = () => openUserForm(null);
ACTIONS['user-edit'] = (el) => openUserForm(usersCache.find((u) => u.id === el.dataset.id) || null);
ACTIONS['user-save'] = (el) => saveUser(el.dataset.id || null);

const PIN_FIELD = raw(
  `type="password" inputmode="numeric" maxlength="${PIN_LEN}" autocomplete="new-password"`);

function openUserForm(user) {
  const role = user ? roleOf(user) : 'cajero';
  openModal(html`<h3>${user ? 'Editar usuario' : 'Nuevo usuario'}</h3>
    ${cfgField('ufName', 'Nombre', user?.name, '')}
    ${user ? '' : cfgField('ufUser', 'Usuario (para entrar)', '', '', raw('autocomplete="off"'))}
    ${cfgField('ufPin', `PIN${user ? ' (dejar vacío = sin cambio)' : ''}`, '', `${PIN_LEN} dígitos`,
      PIN_FIELD)}
    <label class="field"><span>Rol</span><select id="ufRole">${USER_ROLES.map(([key, label]) => html`<option
      value="${key}" ${key === role ? raw('selected') : ''}>${label}</option>`)}</select></label>
    ${user ? html`<label class="cfg-check"><input type="checkbox" id="ufActive"
      ${user.active !== false ? raw('checked') : ''}> Activo</label>` : ''}
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-brand" data-act="user-save" data-id="${user?.id ?? ''}"
        >${user ? 'Guardar' : 'Crear usuario'}</button></div>`);
}

async function saveUser(id) {
  const name = fieldText('ufName');
  if (!name) return toast('El nombre es obligatorio');
  const pin = fieldText('ufPin');
  const role = $('ufRole').value;
  let path;
  let body;
  if (id) {
    // A PIN the pad cannot type would lock the user out.
    if (pin && !pinOk(pin)) return toast(`El PIN debe ser de ${PIN_LEN} dígitos`);
    path = `/users/${encodeURIComponent(id)}`;
    body = { name, role, active: $('ufActive').checked, ...(pin ? { pin } : {}) };
  } else {
    const username = fieldText('ufUser');
    if (!username) return toast('El usuario es obligatorio');
    if (!pinOk(pin)) return toast(`El PIN debe ser de ${PIN_LEN} dígitos`);
    path = '/users';
    body = { name, username, pin, role };
  }
  try {
    const res = await api(path, jsonReq(id ? 'PUT' : 'POST', body));
    if (!res.ok) return await toastError(res);
    closeModal();
    toast('Usuario guardado ✓');
    await Promise.all([loadUsersPanel(), loadRoster()]);
  } catch {
    toast('No se pudo guardar');
  }
}

// ---- Data ----

function renderDatos(el) {
  setHtml(el, html`<div class="acard"><h3>Asistente de configuración</h3>
      <p class="desc">Vuelve a ejecutar el asistente de primer arranque (negocio nuevo o conectar a un central).</p>
      <button class="ibtn" data-act="rerun-onboarding">🚀 Ejecutar asistente</button></div>
    <div class="acard"><h3>Datos de demostración</h3>
      <p class="desc">Borra las ventas y movimientos y deja el inventario en 100 por producto. Útil para
        empezar una demostración limpia.</p>
      <p class="desc reset-central" id="resetCentral" hidden>${RESET_WITH_CENTRAL}</p>
      <button class="btn-danger" data-act="ask-reset">Reiniciar datos de demostración</button></div>`);
  noteResetCentral();
}

// The server refuses a reset while a central is set: the card says so before anyone asks.
const RESET_WITH_CENTRAL = 'Esta caja sincroniza con un central, que guarda sus ventas y su stock: '
  + 'para reiniciar, quita primero el central en Configuración → Esta caja y red (borra la URL '
  + 'del central y guarda).';

async function noteResetCentral() {
  const central = await loadCentral();
  const note = $('resetCentral');
  if (!note || !cfgPanelOpen('datos')) return;
  note.hidden = !central?.url;
}

ACTIONS['rerun-onboarding'] = () => rerunOnboarding();
ACTIONS['ask-reset'] = () => askReset();
ACTIONS['do-reset'] = (el) => doReset(el);

function rerunOnboarding() {
  store.del('onboarded');
  startOnboarding();
}

async function askReset() {
  if (!isAdmin()) return toast('Solo administrador');
  if ((await loadCentral())?.url) return toast(RESET_WITH_CENTRAL);
  openModal(html`<h3>¿Reiniciar datos?</h3>
    <p>Se borrarán todas las ventas y el stock volverá a 100 por producto. Esta acción no se puede deshacer.</p>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-danger" data-act="do-reset">Sí, reiniciar</button></div>`);
}

async function doReset(button) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    const res = await api('/admin/reset', { method: 'POST' });
    if (!res.ok) {
      button.disabled = false;
      return await toastError(res);
    }
    closeModal();
    toast('Datos reiniciados');
    cart = [];
    renderCart();
    gotoView('menu');
  } catch {
    button.disabled = false;
    toast('No se pudo reiniciar');
  }
}

// ---- About ----

function renderAcerca(el) {
  const t = termCfg();
  const caja = `${t.caja_name || '—'}${t.caja_num ? ` · #${t.caja_num}` : ''}`;
  const user = currentUser ? `${currentUser.name} · ${currentUser.role}` : '—';
  const version = typeof updState?.current === 'string' && updState.current ? updState.current
    : 'web (siempre al día)';
  const row = (label, value) => html`<div class="cfgrow"><span>${label}</span><b>${value}</b></div>`;
  setHtml(el, html`<div class="acard"><h3>Acerca de ℹ️</h3>
    ${row('Sistema', 'Zelmor POS')}${row('Versión', version)}${row('Esta caja', caja)}
    ${row('Cajero actual', user)}</div>${updCard()}`);
}

const CONFIG_PANELS = Object.freeze({
  negocio: renderNegocio,
  red: renderRed,
  sincronizacion: renderSincronizacion,
  funciones: renderFunciones,
  catalogo: () => renderCargarCatalogo('configPanel'),
  ticket: (el) => renderTicket(el),
  impresora: renderImpresora,
  menuqr: renderMenuQr,
  categorias: renderCategorias,
  unidades: renderUnidades,
  usuarios: renderUsuarios,
  datos: renderDatos,
  acerca: renderAcerca,
});
