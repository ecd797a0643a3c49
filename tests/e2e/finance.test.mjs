// The finance view: account cards, expense, income and transfer forms with their checks, the
// administrator's account and category forms, the 30-day summary and the recent movements,
// and what a cashier sees. Each test runs over a shop of its own.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { modalShown, modalText, toastSaid } from './support/caja.mjs';
import { sentBody, watchPosts } from './support/inventory.mjs';
import { openRestored } from './support/till.mjs';

useBrowser();

function withShop(body) {
  return withBusiness({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita', admin_pin: '1234' }, async (api) => {
    await api.user({ name: 'Ramón', username: 'ramon', pin: '2222', role: 'cajero' });
    await body(api);
  });
}

async function openFinanzas(page, api, pin = '1234') {
  await openRestored(page, api, { pin, view: 'finanzas' });
  await page.locator('#finanzasBody .fin-actions').first().waitFor();
}

const cards = (page) => page.$$eval('#finanzasBody .fin-acc', (list) => list.map((c) =>
  [...c.children].map((e) => e.textContent).join(' | ')));
const accountsOf = (api) => api.ok('GET', '/api/finance/accounts', { token: api.token });

// Opens a form by its button and waits until its amount field has the focus it gets.
async function openForm(page, act, kind) {
  await page.click(`#finanzasBody [data-act="${act}"]${kind ? `[data-kind="${kind}"]` : ''}`);
  await page.locator('#finSave').waitFor();
  if (act !== 'fin-account' && act !== 'fin-category' && act !== 'fin-transfer') {
    await page.waitForFunction(() => document.activeElement?.id === 'finAmt');
  }
}

// Saves the open form and waits until the view was loaded again.
async function saveAndReload(page, path, done) {
  const reloaded = page.waitForResponse((r) => r.url().endsWith('/api/finance/accounts'));
  const body = await sentBody(page, path, () => page.click('#finSave'));
  await toastSaid(page, done);
  await reloaded;
  await page.locator('#finanzasBody .fin-acc').first().waitFor();
  assert.equal(await modalShown(page), false);
  return body;
}

pageTest('an expense, an income and a transfer change the balances; the forms check what is typed and record once', async ({ page }) => {
  await withShop(async (api) => {
    await openFinanzas(page, api);
    assert.deepEqual(await cards(page), [
      'Efectivo | $0.00 | Efectivo', 'Terminal (tarjeta) | $0.00 | Terminal / tarjeta', 'Caja fuerte | $0.00 | Caja fuerte',
    ]);
    assert.deepEqual(await page.$$eval('#finanzasBody .fin-actions button', (b) => b.map((e) => e.textContent)),
      ['➖ Registrar gasto', '➕ Registrar ingreso', '🔁 Transferir', '+ Cuenta', '+ Categoría']);
    const [cash, card] = await accountsOf(api);

    // A category of its own, whose name stays text.
    await openForm(page, 'fin-category');
    assert.match(await modalText(page), /\+ Nueva categoría/);
    await page.click('#finSave');
    await toastSaid(page, 'Captura el nombre');
    await page.fill('#finName', '  <b>Bolsas</b> ');
    await page.selectOption('#finType', 'expense');
    assert.deepEqual(await saveAndReload(page, '/finance/categories', 'Categoría creada ✅'), { name: '<b>Bolsas</b>', flow: 'expense' });
    const cats = await api.ok('GET', '/api/finance/categories', { token: api.token });
    const bags = cats.find((c) => c.name === '<b>Bolsas</b>');

    // Expense: only the expense categories, no category by default; amounts that are not above 0
    // are refused before anything is sent.
    const posts = watchPosts(page, '/finance/movements');
    await openForm(page, 'fin-move', 'expense');
    assert.match(await modalText(page), /^➖ Registrar gasto/);
    const options = await page.$$eval('#finCat option', (o) => o.map((e) => e.textContent));
    assert.deepEqual(options, ['— Sin categoría —', ...cats.filter((c) => c.flow === 'expense').map((c) => c.name)]);
    for (const typed of ['', '0', '-5']) {
      await page.fill('#finAmt', typed);
      await page.click('#finSave');
      await toastSaid(page, 'Captura un monto válido');
    }
    assert.deepEqual(posts, []);
    await page.fill('#finAmt', '150.50');
    await page.selectOption('#finCat', bags.id);
    await page.fill('#finNote', 'compra <de> bolsas');
    // A double click records one expense.
    const reloaded = page.waitForResponse((r) => r.url().endsWith('/api/finance/accounts'));
    await page.dblclick('#finSave');
    await toastSaid(page, 'Gasto registrado 📤');
    await reloaded;
    assert.deepEqual(posts, [{ account_id: cash.id, kind: 'expense', category_id: bags.id, amount_minor: 15050, note: 'compra <de> bolsas' }]);

    // Income on the second account, without category or note.
    await openForm(page, 'fin-move', 'income');
    await page.selectOption('#finAcc', card.id);
    await page.fill('#finAmt', '1000');
    assert.deepEqual(await saveAndReload(page, '/finance/movements', 'Ingreso registrado 📥'),
      { account_id: card.id, kind: 'income', category_id: null, amount_minor: 100000, note: null });

    // Transfer: the first two accounts chosen; the same account twice and a bad amount refused.
    await openForm(page, 'fin-transfer');
    assert.equal(await page.inputValue('#finFrom'), cash.id);
    assert.equal(await page.inputValue('#finTo'), card.id);
    await page.selectOption('#finFrom', card.id);
    await page.fill('#finAmt', '200');
    await page.click('#finSave');
    await toastSaid(page, 'Elige cuentas distintas');
    await page.selectOption('#finTo', cash.id);
    await page.fill('#finAmt', '0');
    await page.click('#finSave');
    await toastSaid(page, 'Monto inválido');
    await page.fill('#finAmt', '200');
    assert.deepEqual(await saveAndReload(page, '/finance/transfer', 'Transferencia realizada 🔁'),
      { from_account_id: card.id, to_account_id: cash.id, amount_minor: 20000, note: null });

    const balances = await accountsOf(api);
    assert.deepEqual(balances.map((a) => a.balance_minor), [4950, 80000, 0]);
    assert.deepEqual(await cards(page), [
      'Efectivo | $49.50 | Efectivo', 'Terminal (tarjeta) | $800.00 | Terminal / tarjeta', 'Caja fuerte | $0.00 | Caja fuerte',
    ]);
  });
});

pageTest('the 30-day summary and the recent movements show what was recorded, as text; a new account of a chosen kind', async ({ page }) => {
  await withShop(async (api) => {
    const [cash, card] = await accountsOf(api);
    const bags = await api.ok('POST', '/api/finance/categories', { token: api.token, body: { name: '<b>Bolsas</b>', flow: 'expense' } });
    const record = (body) => api.ok('POST', '/api/finance/movements', { token: api.token, body });
    await record({ account_id: cash.id, kind: 'expense', category_id: bags.id, amount_minor: 15050, note: 'compra <de> bolsas' });
    await record({ account_id: card.id, kind: 'income', category_id: null, amount_minor: 100000, note: null });
    await api.ok('POST', '/api/finance/transfer', {
      token: api.token, body: { from_account_id: card.id, to_account_id: cash.id, amount_minor: 20000, note: null },
    });
    await openFinanzas(page, api);

    // The summary and the movements, as text.
    await page.locator('#finMoves .fin-move').first().waitFor();
    const summary = await page.$$eval('#finSummary .arq-row', (r) => r.map((e) => [...e.children].map((c) => c.textContent).join(' ')));
    const totals = await api.ok('GET', '/api/finance/summary?days=30', { token: api.token });
    assert.deepEqual(summary, [
      'Gastos totales $150.50', '<b>Bolsas</b> $150.50', 'Ingresos totales $1,000.00',
      ...totals.income_by_category.map((c) => `${c.name} $1,000.00`),
    ]);
    assert.equal(await page.locator('#finSummary .danger').textContent(), '$150.50');
    const moves = await api.ok('GET', '/api/finance/movements?days=30', { token: api.token });
    assert.equal(moves.length, 4);
    const shown = await page.$$eval('#finMoves .fin-move', (r) => r.map((e) => ({
      account: e.querySelector('b').textContent,
      detail: e.querySelector('.desc').textContent,
      amount: e.querySelector(':scope > b').textContent,
      out: e.querySelector(':scope > b').classList.contains('danger'),
    })));
    const label = { expense: 'Gasto', income: 'Ingreso', transfer_out: 'Transf. salida', transfer_in: 'Transf. entrada' };
    const day = await page.evaluate((t) => new Date(t).toLocaleDateString('es-MX', { day: 'numeric', month: 'short' }), moves[0].created_ms);
    assert.deepEqual(shown, moves.map((m) => ({
      account: m.account_name,
      detail: [day, label[m.kind], m.category_name, m.note].filter(Boolean).join(' · '),
      amount: `${m.sign < 0 ? '−' : '+'}${m.kind === 'expense' ? '$150.50' : m.kind === 'income' ? '$1,000.00' : '$200.00'}`,
      out: m.sign < 0,
    })));
    assert.ok(shown.some((m) => m.detail.endsWith(' · Gasto · <b>Bolsas</b> · compra <de> bolsas')));

    // A new account of a chosen kind.
    await openForm(page, 'fin-account');
    assert.deepEqual(await page.$$eval('#finType option', (o) => o.map((e) => [e.value, e.textContent])),
      [['efectivo', 'Efectivo'], ['terminal', 'Terminal / tarjeta'], ['caja_fuerte', 'Caja fuerte'], ['otro', 'Otra']]);
    await page.fill('#finName', 'Caja chica');
    await page.selectOption('#finType', 'otro');
    assert.deepEqual(await saveAndReload(page, '/finance/accounts', 'Cuenta creada ✅'), { name: 'Caja chica', kind: 'otro' });
    assert.equal((await cards(page)).length, 4);
    assert.ok((await cards(page)).includes('Caja chica | $0.00 | Otra'));
  });
});

pageTest('a cashier sees the accounts and the three actions but no admin forms, summary or movements; too few accounts and a failed load', async ({ page }) => {
  await withShop(async (api) => {
    await openFinanzas(page, api, '2222');
    assert.equal((await cards(page)).length, 3);
    assert.deepEqual(await page.$$eval('#finanzasBody button', (b) => b.map((e) => e.textContent)),
      ['➖ Registrar gasto', '➕ Registrar ingreso', '🔁 Transferir']);
    assert.equal(await page.locator('#finSummary, #finMoves').count(), 0);
    await page.evaluate(() => openFinAccountForm());
    await toastSaid(page, 'Solo administrador');
    assert.equal(await modalShown(page), false);

    // A cashier records an expense.
    await openForm(page, 'fin-move', 'expense');
    await page.fill('#finAmt', '35');
    await saveAndReload(page, '/finance/movements', 'Gasto registrado 📤');
    assert.equal((await accountsOf(api))[0].balance_minor, -3500);

    // The API listing one account, then none, then not answering (the offline script is kept
    // off this test, so that its calls reach the routes below).
    const [first] = await accountsOf(api);
    for (const { answer, act, says } of [
      { answer: [first], act: 'fin-transfer', says: 'Necesitas al menos 2 cuentas' },
      { answer: [], act: 'fin-move', says: 'No hay cuentas' },
    ]) {
      await page.route('**/api/finance/accounts', (route) => route.fulfill({ json: answer }));
      await page.evaluate(() => loadFinanzas());
      await page.waitForFunction((n) => document.querySelectorAll('#finanzasBody .fin-acc').length === n &&
        document.querySelector('#finanzasBody .fin-actions'), answer.length);
      if (!answer.length) assert.equal(await page.textContent('#finanzasBody .fin-accounts'), 'Sin cuentas');
      await page.click(`#finanzasBody [data-act="${act}"]`);
      await toastSaid(page, says);
      assert.equal(await modalShown(page), false);
      await page.unroute('**/api/finance/accounts');
    }
    await page.route('**/api/finance/categories', (route) => route.abort());
    await page.evaluate(() => loadFinanzas());
    await page.locator('#finanzasBody .empty', { hasText: 'No se pudo cargar Finanzas' }).waitFor();
  });
}, { context: { serviceWorkers: 'block' } });
