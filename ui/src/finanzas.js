// Finance (view finanzas): accounts, movements, transfers, categories and the summary.

const ACC_KINDS = Object.freeze([
  ['efectivo', 'Efectivo'], ['terminal', 'Terminal / tarjeta'], ['caja_fuerte', 'Caja fuerte'],
  ['otro', 'Otra'],
]);
const MOV_KINDS = Object.freeze({
  expense: 'Gasto', income: 'Ingreso', transfer_out: 'Transf. salida',
  transfer_in: 'Transf. entrada', adjust: 'Ajuste',
});
const FIN_DAYS = 30;
const FIN_MOVES_SHOWN = 50;
const FIN_FORMS = Object.freeze({
  expense: { title: '➖ Registrar gasto', button: 'fin-red', done: 'Gasto registrado 📤' },
  income: { title: '➕ Registrar ingreso', button: 'btn-ok', done: 'Ingreso registrado 📥' },
});

let finAccounts = [];
let finCats = [];
let finSeq = 0;
// One finance write at a time: a double click on a form's button records it once.
let finBusy = false;

function accKindLabel(kind) {
  const found = ACC_KINDS.find(([key]) => key === kind && key !== 'otro');
  return found ? found[1] : 'Otra';
}

const movKindLabel = (kind) => (Object.hasOwn(MOV_KINDS, kind) ? MOV_KINDS[kind] : String(kind ?? ''));

function showFinanzas() {
  showView('finanzas');
  if (!$('finanzas').classList.contains('active')) return;
  loadFinanzas();
}

async function loadFinanzas() {
  const seq = ++finSeq;
  const body = $('finanzasBody');
  setHtml(body, html`<div class="empty">Cargando…</div>`);
  const accounts = await listOf(api('/finance/accounts'));
  const cats = accounts ? await listOf(api('/finance/categories')) : null;
  if (seq !== finSeq) return;
  if (!accounts || !cats) return setHtml(body, html`<div class="empty">No se pudo cargar Finanzas</div>`);
  finAccounts = accounts;
  finCats = cats;
  const admin = isAdmin();
  setHtml(body, html`<div class="fin-accounts">${accounts.length ? accounts.map((a) =>
    html`<div class="kpi fin-acc"><div class="label">${a.name}</div>
      <div class="value">${fmt(a.balance_minor)}</div><div class="fin-kind">${accKindLabel(a.kind)}</div></div>`)
    : html`<div class="empty">Sin cuentas</div>`}</div>
    <div class="fin-actions">
      <button class="fin-red" data-act="fin-move" data-kind="expense">➖ Registrar gasto</button>
      <button class="btn-ok" data-act="fin-move" data-kind="income">➕ Registrar ingreso</button>
      <button class="btn-cancel" data-act="fin-transfer">🔁 Transferir</button></div>
    ${admin ? html`<div class="fin-actions fin-admin">
      <button class="ibtn" data-act="fin-account">+ Cuenta</button>
      <button class="ibtn" data-act="fin-category">+ Categoría</button></div>
      <div id="finSummary"></div><div id="finMoves"></div>` : ''}`);
  if (admin) loadFinLedger(seq);
}

// The summary and the movement list, each drawn when it answers and skipped when it fails.
async function loadFinLedger(seq) {
  const [summary, moves] = await Promise.all([
    apiObject(`/finance/summary?days=${FIN_DAYS}`),
    listOf(api(`/finance/movements?days=${FIN_DAYS}`)),
  ]);
  if (seq !== finSeq) return;
  if (summary && $('finSummary')) setHtml($('finSummary'), finSummaryHtml(summary));
  if (moves?.length && $('finMoves')) setHtml($('finMoves'), finMovesHtml(moves));
}

function finCatRows(list) {
  if (!Array.isArray(list) || !list.length) return html`<div class="desc">Sin registros</div>`;
  return html`${list.map((c) => html`<div class="arq-row small"><span>${c.name}</span><b>${fmt(c.total_minor)}</b></div>`)}`;
}

function finSummaryHtml(s) {
  return html`<div class="acard"><h3>Resumen · últimos 30 días</h3>
    <div class="arq-row"><span>Gastos totales</span><b class="danger">${fmt(s.total_expense_minor)}</b></div>
    ${finCatRows(s.expense_by_category)}
    <div class="arq-row"><span>Ingresos totales</span><b class="fin-in">${fmt(s.total_income_minor)}</b></div>
    ${finCatRows(s.income_by_category)}</div>`;
}

function finMovesHtml(moves) {
  return html`<div class="acard"><h3>Movimientos recientes</h3>${moves.slice(0, FIN_MOVES_SHOWN).map((m) => {
    const day = new Date(Number(m.created_ms) || 0).toLocaleDateString('es-MX', { day: 'numeric', month: 'short' });
    const parts = [day, movKindLabel(m.kind)];
    if (m.category_name) parts.push(m.category_name);
    if (m.note) parts.push(m.note);
    const out = Number(m.sign) < 0;
    return html`<div class="fin-move"><div class="fin-move-info"><b>${m.account_name}</b>
      <div class="desc">${parts.join(' · ')}</div></div>
      <b class="${out ? 'danger' : 'fin-in'}">${out ? '−' : '+'}${fmt(m.amount_minor)}</b></div>`;
  })}</div>`;
}

// Cents of a typed amount; null for anything that is not a number above 0.
function finAmount(text) {
  const typed = String(text ?? '').trim();
  const exact = parseMoney(typed);
  const cents = exact ?? Math.round(Number(typed) * 100);
  return typed && Number.isSafeInteger(cents) && cents > 0 ? cents : null;
}

const accountOptions = (chosen) => html`${finAccounts.map((a, i) =>
  html`<option value="${a.id}" ${i === chosen ? raw('selected') : ''}>${a.name}</option>`)}`;

function openFinMovement(kind) {
  const form = FIN_FORMS[kind];
  if (!form) return;
  if (!finAccounts.length) return toast('No hay cuentas');
  openModal(html`<h3>${form.title}</h3>
    <label class="field"><span>Cuenta</span><select id="finAcc">${accountOptions(0)}</select></label>
    <label class="field"><span>Categoría</span><select id="finCat"><option value="">— Sin categoría —</option>
      ${finCats.filter((c) => c.flow === kind).map((c) => html`<option value="${c.id}">${c.name}</option>`)}</select></label>
    <label class="field"><span>Monto</span><input id="finAmt" type="number" step="0.01" min="0"
      inputmode="decimal" placeholder="0.00"></label>
    <label class="field"><span>Nota (opcional)</span><input id="finNote" maxlength="80"
      placeholder="Ej. compra de bolsas"></label>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="${form.button}" id="finSave" data-act="fin-move-save" data-kind="${kind}">Guardar</button></div>`);
  setTimeout(() => $('finAmt')?.focus(), 50);
}

// Sends one finance write with the form's button disabled while it runs; closes the form,
// says `done` and reloads the view when it is taken.
async function finWrite(path, body, done, failed) {
  if (finBusy) return;
  finBusy = true;
  const button = $('finSave');
  if (button) button.disabled = true;
  try {
    const res = await api(path, jsonReq('POST', body));
    if (!res.ok) return await toastError(res);
    closeModal();
    toast(done);
    loadFinanzas();
  } catch {
    toast(failed);
  } finally {
    finBusy = false;
    if (button) button.disabled = false;
  }
}

const noteOf = () => $('finNote').value.trim() || null;

function doFinMovement(kind) {
  const form = FIN_FORMS[kind];
  if (!form) return;
  const cents = finAmount($('finAmt').value);
  if (cents === null) return toast('Captura un monto válido');
  return finWrite('/finance/movements', {
    account_id: $('finAcc').value, kind, category_id: $('finCat').value || null,
    amount_minor: cents, note: noteOf(),
  }, form.done, 'No se pudo registrar');
}

function openFinTransfer() {
  if (finAccounts.length < 2) return toast('Necesitas al menos 2 cuentas');
  openModal(html`<h3>🔁 Transferir entre cuentas</h3>
    <label class="field"><span>De</span><select id="finFrom">${accountOptions(0)}</select></label>
    <label class="field"><span>A</span><select id="finTo">${accountOptions(1)}</select></label>
    <label class="field"><span>Monto</span><input id="finAmt" type="number" step="0.01" min="0"
      inputmode="decimal" placeholder="0.00"></label>
    <label class="field"><span>Nota (opcional)</span><input id="finNote" maxlength="80"></label>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" id="finSave" data-act="fin-transfer-save">Transferir</button></div>`);
}

function doFinTransfer() {
  const from = $('finFrom').value;
  const to = $('finTo').value;
  if (from === to) return toast('Elige cuentas distintas');
  const cents = finAmount($('finAmt').value);
  if (cents === null) return toast('Monto inválido');
  return finWrite('/finance/transfer', {
    from_account_id: from, to_account_id: to, amount_minor: cents, note: noteOf(),
  }, 'Transferencia realizada 🔁', 'No se pudo transferir');
}

function openFinAccountForm() {
  if (!isAdmin()) return toast('Solo administrador');
  openModal(html`<h3>+ Nueva cuenta</h3>
    <label class="field"><span>Nombre</span><input id="finName" maxlength="40" placeholder="Ej. Caja chica"></label>
    <label class="field"><span>Tipo</span><select id="finType">${ACC_KINDS.map(([key, label]) =>
      html`<option value="${key}">${label}</option>`)}</select></label>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" id="finSave" data-act="fin-account-save">Crear</button></div>`);
}

function openFinCategoryForm() {
  if (!isAdmin()) return toast('Solo administrador');
  openModal(html`<h3>+ Nueva categoría</h3>
    <label class="field"><span>Nombre</span><input id="finName" maxlength="40" placeholder="Ej. Publicidad"></label>
    <label class="field"><span>Tipo</span><select id="finType">
      <option value="expense">Gasto</option><option value="income">Ingreso</option></select></label>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" id="finSave" data-act="fin-category-save">Crear</button></div>`);
}

// Creates an account or a category from the open form: `classKey` names its type field.
function doFinNamed(path, classKey, done) {
  if (!isAdmin()) return toast('Solo administrador');
  const name = $('finName').value.trim();
  if (!name) return toast('Captura el nombre');
  return finWrite(path, { name, [classKey]: $('finType').value }, done, 'No se pudo crear');
}

const doFinAccount = () => doFinNamed('/finance/accounts', 'kind', 'Cuenta creada ✅');
const doFinCategory = () => doFinNamed('/finance/categories', 'flow', 'Categoría creada ✅');

ACTIONS['fin-move'] = (el) => openFinMovement(el.dataset.kind);
ACTIONS['fin-move-save'] = (el) => doFinMovement(el.dataset.kind);
ACTIONS['fin-transfer'] = () => openFinTransfer();
ACTIONS['fin-transfer-save'] = () => doFinTransfer();
ACTIONS['fin-account'] = () => openFinAccountForm();
ACTIONS['fin-account-save'] = () => doFinAccount();
ACTIONS['fin-category'] = () => openFinCategoryForm();
ACTIONS['fin-category-save'] = () => doFinCategory();
