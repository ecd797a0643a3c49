// The shift question when the till opens, the cash count (open, close by denominations, the
// result banner) and the administrator's day cut, each test over a shop of its own since the
// open shift belongs to the whole server.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { addByName, modalShown, modalText, padKeys, toastSaid } from './support/caja.mjs';
import { watchPosts } from './support/inventory.mjs';
import { openRestored, openTill, signIn } from './support/till.mjs';

useBrowser();

// Lupita (PIN 1234) administers the shop, Ramón (2222) is a cashier.
function withShop(body) {
  return withBusiness({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita', admin_pin: '1234' }, async (api) => {
    await api.user({ name: 'Ramón', username: 'ramon', pin: '2222', role: 'cajero' });
    await body(api);
  });
}

const shiftStatus = (api) => api.ok('GET', '/api/shift/status', { token: api.token });
const gateShown = async (page) => (await modalShown(page)) && /Abrir turno 🔓/.test(await modalText(page));
const gateValue = (page) => page.evaluate(() => sessionStorage.getItem('shiftGate'));

// Opens the till from wherever the page is and waits until its catalogue is drawn.
async function enterTill(page) {
  await page.evaluate(() => gotoView('caja'));
  await page.locator('#caja.view.active').waitFor();
  await page.evaluate(() => cajaLoading);
}

const dialogUp = (page) => page.waitForFunction(() => document.getElementById('overlay').classList.contains('show'));

// Logs out and waits until the pad is drawn again from the roster, so no key typed next lands
// on a pad about to be replaced.
async function signOut(page) {
  await page.evaluate(() => gotoView('menu'));
  const roster = page.waitForResponse((r) => r.url().endsWith('/api/auth/users'));
  await page.click('#homeHead [data-act="logout"]');
  await page.locator('#login.view.active').waitFor();
  await roster;
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
}

// The cash-count view in a session of the user with that PIN, once its card is drawn.
async function openArqueo(page, api, pin = '1234') {
  await openRestored(page, api, { pin, view: 'arqueo' });
  await page.locator('#arqueoBody .arq-card').waitFor();
}

async function openShiftFromView(page, keys) {
  await page.click('#arqueoBody [data-act="arq-open"]');
  await padKeys(page, keys);
  await page.click('#modal [data-act="amt-ok"]');
  await toastSaid(page, 'Turno abierto');
  await page.locator('#arqueoBody [data-act="arq-close"]').waitFor();
}

// Opens the count, steps each denomination (cents) up that many times, and confirms.
async function closeCounting(page, counts = {}) {
  await page.click('#arqueoBody [data-act="arq-close"]');
  await page.locator('#modal .denom').first().waitFor();
  for (const [d, n] of Object.entries(counts)) {
    for (let i = 0; i < n; i++) await page.click(`#modal [data-act="denom-step"][data-d="${d}"][data-step="1"]`);
  }
  // A double click closes once.
  const posts = watchPosts(page, '/shift/close');
  const [res] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/shift/close')),
    page.dblclick('#modal [data-act="arq-confirm"]'),
  ]);
  await page.locator('#arqueoBody .arq-banner').waitFor();
  assert.equal(posts.length, 1);
  return JSON.parse(res.request().postData());
}

const banner = (page) => page.$eval('#arqueoBody .arq-banner', (b) => ({
  cls: b.className.replace('arq-banner', '').trim(),
  title: b.querySelector('.arq-banner-t').textContent,
  amount: b.querySelector('.arq-banner-v').textContent,
}));

// The day cut's line of totals, cell by cell.
const dayTotals = (page) => page.$$eval('#arqueoBody .day-total td', (cells) => cells.map((c) => c.textContent.trim()));

const rows = (page, scope = '#arqueoBody') => page.$$eval(`${scope} .arq-row`, (list) =>
  list.map((r) => [...r.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).join(' ')));

pageTest('the shift question: asked when the till opens without a shift, once per session, again after a logout', async ({ page }) => {
  await withShop(async (api) => {
    // A session restored on the home screen (the pad is used after the logout below).
    await openRestored(page, api, { pin: '1234', view: 'menu' });
    await enterTill(page);
    await dialogUp(page);
    const text = await modalText(page);
    assert.match(text, /Abrir turno 🔓/);
    assert.match(text, /Fondo de efectivo con el que abres la caja/);
    assert.match(text, /Vender sin turno \(venta rápida\) →/);
    assert.doesNotMatch(text, /Cancelar/);
    assert.equal(await page.textContent('#amtDisp'), '$0.00');

    // Dismissed by a click outside: not answered, so the next opening asks again.
    await page.mouse.click(5, 5);
    assert.equal(await modalShown(page), false);
    assert.equal(await gateValue(page), null);
    await page.evaluate(() => gotoView('menu'));
    await enterTill(page);
    await dialogUp(page);

    await page.click('#modal [data-act="gate-skip"]');
    await toastSaid(page, 'Venta rápida — abre turno luego para el corte');
    assert.equal(await gateValue(page), 'skip');
    assert.equal((await shiftStatus(api)).abierto, false);

    // The same session: the question is not asked again.
    await page.evaluate(() => gotoView('menu'));
    await enterTill(page);
    await page.evaluate(() => checkShiftGate());
    assert.equal(await gateShown(page), false);

    // A new session asks again; the float is typed on the keyboard and Enter opens the shift.
    await signOut(page);
    assert.equal(await gateValue(page), null);
    await signIn(page, '1234');
    await enterTill(page);
    await dialogUp(page);
    assert.equal(await gateShown(page), true);
    await page.keyboard.type('50000');
    assert.equal(await page.textContent('#amtDisp'), '$500.00');
    const [opened] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/shift/open')),
      page.keyboard.press('Enter'),
    ]);
    assert.deepEqual(JSON.parse(opened.request().postData()), { fondo_minor: 50000 });
    await toastSaid(page, 'Turno abierto 🟢');
    assert.equal(await modalShown(page), false);
    assert.equal(await gateValue(page), 'open');
    const status = await shiftStatus(api);
    assert.equal(status.abierto, true);
    assert.equal(status.fondo_minor, 50000);

    // With a shift open, a new session (the cashier's, restored on the till) is not asked:
    // the shift is already there.
    await signOut(page);
    const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin: '2222' } });
    await page.evaluate((t) => {
      localStorage.setItem('pos_token', t);
      localStorage.setItem('lastView', 'caja');
    }, token);
    await openTill(page, api, { reload: true });
    await page.locator('#caja.view.active').waitFor();
    await page.waitForFunction(() => sessionStorage.getItem('shiftGate') === 'open');
    assert.equal(await gateShown(page), false);
  });
});

// The sale's answer once `action` ran: the body the page sent, the status and the text.
async function saleCall(page, action) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/sales'),
    action(),
  ]);
  return { body: JSON.parse(response.request().postData()), status: response.status(), text: await response.text() };
}

pageTest('a sale confirmed after another till closed the shift is refused and the till asks for a shift; after "Vender sin turno" it sells without one', async ({ page }) => {
  await withShop(async (api) => {
    await api.product({ name: 'Chicle', price_minor: 100, initial_stock_milli: 50000 });
    await api.ok('POST', '/api/shift/open', { body: { fondo_minor: 0 }, token: api.token });
    await openRestored(page, api, { pin: '2222', view: 'caja' });
    await page.locator('#caja.view.active').waitFor();
    await page.waitForFunction(() => sessionStorage.getItem('shiftGate') === 'open');
    await addByName(page, 'Chicle');
    await page.click('#payBtn');
    await page.locator('#modal [data-act="pay-confirm"]').waitFor();
    // The other till closes the shift while this pay dialog is open.
    await api.ok('POST', '/api/shift/close', { body: { contado_minor: 0 }, token: api.token });
    const refused = await saleCall(page, () => page.click('#modal [data-act="pay-confirm"]'));
    assert.deepEqual([refused.body.require_shift, refused.status, refused.text], [true, 409, 'no hay turno abierto']);
    await page.waitForFunction(() => /Abrir turno 🔓/.test(document.getElementById('modal').textContent));
    assert.equal(await gateShown(page), true);

    await page.click('#modal [data-act="gate-skip"]');
    await toastSaid(page, 'Venta rápida — abre turno luego para el corte');
    await page.click('#payBtn');
    const sold = await saleCall(page, () => page.click('#modal [data-act="pay-confirm"]'));
    assert.deepEqual([sold.body.require_shift, sold.status], [undefined, 200]);
  });
});

pageTest('closing counts: nothing counted on a $500.00 float is "Faltante" -$500.00, 50¢ over an empty float "Sobrante" +$0.50; the day cut lists both and the open one', async ({ page }) => {
  await withShop(async (api) => {
    await openArqueo(page, api);
    assert.match(await page.textContent('#arqueoBody'), /Captura el fondo inicial de efectivo con el que abres la caja\./);

    for (const { keys, counts, sent, cls, title, amount } of [
      { keys: ['5', '00', '00'], counts: {}, sent: 0, cls: 'short', title: 'Faltante', amount: '-$500.00' },
      { keys: [], counts: { 50: 1 }, sent: 50, cls: 'over', title: 'Sobrante', amount: '+$0.50' },
    ]) {
      await openShiftFromView(page, keys);
      const expected = keys.length ? '$500.00' : '$0.00';
      assert.deepEqual((await rows(page)).slice(0, 4), [
        `Fondo inicial ${expected}`, 'Ventas en efectivo $0.00', 'Movimientos de efectivo +$0.00',
        `Efectivo esperado ${expected}`,
      ]);
      assert.deepEqual(await closeCounting(page, counts), { contado_minor: sent });
      await page.locator('#arqueoBody .arq-banner').waitFor();
      assert.deepEqual(await banner(page), { cls, title, amount });
      assert.equal(await page.$eval('#arqueoBody .arq-banner', (b) => getComputedStyle(b).color),
        { short: 'rgb(216, 58, 74)', over: 'rgb(59, 157, 246)' }[cls]);
      assert.deepEqual(await rows(page), [
        `Efectivo esperado ${expected}`, `Efectivo contado ${fmtCents(sent)}`, `Diferencia ${amount}`,
      ]);
      await page.click('#arqueoBody [data-act="home"]');
      await page.locator('#menu.view.active').waitFor();
      await page.evaluate(() => gotoView('arqueo'));
      await page.locator('#arqueoBody [data-act="arq-open"]').waitFor();
    }

    // A third shift stays open.
    await openShiftFromView(page, ['1', '00', '00']);
    await page.click('#arqueoBody [data-act="arq-day"]');
    await page.locator('#arqueoBody .day-shift').first().waitFor();
    const day = await api.ok('GET', '/api/day/summary', { token: api.token });
    assert.equal(day.turnos.length, 3);
    const hhmm = (ms) => page.evaluate((t) => new Date(t).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' }), ms);
    // Numbered from the day's first shift, whatever order the summary lists them in.
    const earliest = [...day.turnos].sort((a, b) => a.opened_ms - b.opened_ms);
    const want = [];
    for (const [i, t] of earliest.entries()) {
      const closed = t.closed_ms === null ? '—' : await hhmm(t.closed_ms);
      const diff = t.diferencia_minor;
      const label = t.status === 'open' ? '🟢 abierto' : diff === 0 ? '✅ cuadrado' : diff > 0 ? 'sobrante' : 'faltante';
      want.push([`Turno ${i + 1}`, `${await hhmm(t.opened_ms)}–${closed} · ${label}`,
        diff === null ? '—' : `${diff >= 0 ? '+' : '-'}${fmtCents(Math.abs(diff))}`]);
    }
    const shown = await page.$$eval('#arqueoBody .day-shift', (list) => list.map((r) => [
      r.querySelector('b').textContent.trim(),
      r.querySelector('.desc').textContent.replace(/\s+/g, ' ').trim(),
      r.querySelector('.day-diff').textContent,
    ]));
    assert.deepEqual(shown, want);
    assert.deepEqual(shown.map((s) => s[2]), ['-$500.00', '+$0.50', '—']);
    assert.match(await page.textContent('#arqueoBody .day-date'), / · ⚠️ hay un turno abierto$/);
    assert.deepEqual(await dayTotals(page), ['Total del día', '$600.00', '$0.00', '+$0.00', '$600.00', '$0.50', '-$499.50']);
    assert.deepEqual(await rows(page), [
      'Turnos 3', 'Fondos del día $600.00', 'Ventas en efectivo (día) $0.00', 'Diferencia acumulada -$499.50',
    ]);
    await page.click('#arqueoBody [data-act="arq-back"]');
    await page.locator('#arqueoBody [data-act="arq-close"]').waitFor();
  });
});

pageTest('a cashier closes a shift with a cash sale counting the exact cash: "¡Caja cuadrada! ✅", and a refused close keeps the count open', async ({ page }) => {
  await withShop(async (api) => {
    const vid = await api.product({ name: 'Refresco Cola', price_minor: 11600, initial_stock_milli: 20000 });
    const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin: '2222' } });
    await api.ok('POST', '/api/shift/open', { body: { fondo_minor: 100000 }, token });
    await api.ok('POST', '/api/sales', {
      token, body: { items: [{ variant_id: vid, qty_milli: 1000 }], payments: [{ method: 'cash', amount_minor: 20000 }] },
    });
    await api.ok('POST', '/api/sales', {
      token, body: { items: [{ variant_id: vid, qty_milli: 2000 }], payments: [{ method: 'card', amount_minor: 23200 }] },
    });

    await openArqueo(page, api, '2222');
    // The cashier sees the current shift only: no day cut.
    assert.equal(await page.locator('#arqueoBody [data-act="arq-day"]').count(), 0);
    // One row per method in the answer's order, under the checkout's labels.
    const { por_metodo: methods } = await shiftStatus(api);
    assert.deepEqual(methods.map((m) => [m.method, m.amount_minor]).sort(), [['card', 23200], ['cash', 11600]]);
    const labels = { card: 'Tarjeta', cash: 'Efectivo' };
    assert.deepEqual(await rows(page), [
      'Fondo inicial $1,000.00', 'Ventas en efectivo $116.00', 'Movimientos de efectivo +$0.00',
      'Efectivo esperado $1,116.00',
      ...methods.map((m) => `${labels[m.method]} · ${m.count} venta(s) ${fmtCents(m.amount_minor)}`),
    ]);
    assert.match(await page.textContent('#arqueoBody .arq-methods'), /^DE DÓNDE VINO EL DINERO/);

    // Steppers: "−" never goes under 0; rows and total follow.
    await page.click('#arqueoBody [data-act="arq-close"]');
    await page.locator('#modal .denom').first().waitFor();
    assert.equal(await page.locator('#modal .denom').count(), 11);
    await page.click('#modal [data-act="denom-step"][data-d="20000"][data-step="-1"]');
    await page.click('#modal [data-act="denom-step"][data-d="20000"][data-step="1"]');
    await page.click('#modal [data-act="denom-step"][data-d="20000"][data-step="1"]');
    assert.equal(await page.textContent('#denomSub20000'), '$400.00');
    assert.equal(await page.textContent('#denomTotal'), '$400.00');
    await page.click('#modal [data-act="close-modal"]');

    const sent = await closeCounting(page, { 100000: 1, 10000: 1, 1000: 1, 500: 1, 100: 1 });
    assert.deepEqual(sent, { contado_minor: 111600 });
    await page.locator('#arqueoBody .arq-banner').waitFor();
    assert.deepEqual(await banner(page), { cls: 'ok', title: '¡Caja cuadrada! ✅', amount: '$0.00' });
    assert.deepEqual((await rows(page)).slice(0, 3), [
      'Efectivo esperado $1,116.00', 'Efectivo contado $1,116.00', 'Diferencia +$0.00',
    ]);
    assert.equal((await shiftStatus(api)).abierto, false);

    // The count is open while the shift gets closed elsewhere: the close is refused and the
    // count stays on screen with the API's text.
    await api.ok('POST', '/api/shift/open', { body: { fondo_minor: 0 }, token });
    await page.evaluate(() => loadShift());
    await page.locator('#arqueoBody [data-act="arq-close"]').waitFor();
    await page.click('#arqueoBody [data-act="arq-close"]');
    await page.locator('#modal .denom').first().waitFor();
    await api.ok('POST', '/api/shift/close', { body: { contado_minor: 0 }, token });
    await page.click('#modal [data-act="arq-confirm"]');
    await toastSaid(page, 'Error: no hay turno abierto');
    assert.equal(await modalShown(page), true);
    assert.match(await modalText(page), /Contar efectivo 💵/);
  });
});

pageTest('the cash figures add up: the float, the cash sales and the cash movements make the expected cash on the card and on every row of the day cut, whose totals are its rows\' sums, Turno 1 the earliest', async ({ page }) => {
  await withShop(async (api) => {
    const vid = await api.product({ name: 'Refresco Cola', price_minor: 11600, initial_stock_milli: 20000 });
    const [till] = (await api.ok('GET', '/api/finance/accounts', { token: api.token })).filter((a) => a.kind === 'efectivo');
    const sell = (pieces) => api.ok('POST', '/api/sales', { token: api.token, body: {
      items: [{ variant_id: vid, qty_milli: pieces * 1000 }], payments: [{ method: 'cash', amount_minor: pieces * 11600 }],
    } });
    // The first shift: two sales, one of them returned (its refund leaves the drawer), and a
    // withdrawal; closed with 50¢ over.
    await api.ok('POST', '/api/shift/open', { token: api.token, body: { fondo_minor: 50000 } });
    await sell(2);
    const back = await sell(1);
    await api.ok('POST', '/api/returns', { token: api.token, body: { sale_id: back.sale_id } });
    await api.ok('POST', '/api/finance/movements', { token: api.token, body: {
      account_id: till.id, kind: 'expense', category_id: null, amount_minor: 5000, note: 'retiro',
    } });
    const status = await shiftStatus(api);
    assert.ok(status.movimientos_efectivo_minor < 0);

    await openArqueo(page, api);
    const card = (await rows(page)).slice(0, 4);
    assert.deepEqual(card, [
      'Fondo inicial $500.00', `Ventas en efectivo ${fmtCents(status.ventas_efectivo_minor)}`,
      `Movimientos de efectivo -${fmtCents(-status.movimientos_efectivo_minor)}`,
      `Efectivo esperado ${fmtCents(status.esperado_minor)}`,
    ]);
    const [fondo, sales, moves, expected] = card.map(cents);
    assert.equal(fondo + sales + moves, expected);

    const first = status.esperado_minor + 50;
    await api.ok('POST', '/api/shift/close', { token: api.token, body: { contado_minor: first } });
    // A second shift, still open, with a sale.
    await api.ok('POST', '/api/shift/open', { token: api.token, body: { fondo_minor: 10000 } });
    await sell(1);
    await page.evaluate(() => loadShift());
    await page.locator('#arqueoBody [data-act="arq-day"]').waitFor();
    await page.click('#arqueoBody [data-act="arq-day"]');
    await page.locator('#arqueoBody .day-shift').first().waitFor();

    const COLS = ['fondo', 'sales', 'moves', 'expected', 'counted', 'diff'];
    const table = await page.$$eval('#arqueoBody .day-shift', (list, cols) => list.map((r) => [
      r.querySelector('b').textContent.trim(), ...cols.map((c) => r.querySelector(`.day-${c}`).textContent.trim()),
    ]), COLS);
    assert.deepEqual(table.map((r) => r[0]), ['Turno 1', 'Turno 2']);
    // Turno 1 is the earliest: the one opened with $500.00, closed 50¢ over.
    assert.deepEqual(table[0].slice(1), ['$500.00', fmtCents(status.ventas_efectivo_minor),
      `-${fmtCents(-status.movimientos_efectivo_minor)}`, fmtCents(status.esperado_minor), fmtCents(first), '+$0.50']);
    assert.deepEqual(table[1].slice(1), ['$100.00', '$116.00', '+$0.00', '$216.00', '—', '—']);
    for (const row of table) {
      const [f, v, w, e] = row.slice(1, 5).map(cents);
      assert.equal(f + v + w, e, `${row[0]} adds up`);
    }
    const totals = await dayTotals(page);
    assert.equal(totals[0], 'Total del día');
    COLS.forEach((c, k) => {
      const sum = table.reduce((t, r) => t + (r[k + 1] === '—' ? 0 : cents(r[k + 1])), 0);
      assert.equal(cents(totals[k + 1]), sum, `the day's ${c}`);
    });
    const day = await api.ok('GET', '/api/day/summary', { token: api.token });
    assert.equal(cents(totals[6]), day.totales.diferencia_total_minor);
    assert.equal(cents(totals[1]), day.totales.fondo_total_minor);
  });
});

// Cents of a money text of the page ("$1,116.00", "-$50.00", "+$0.50").
function cents(text) {
  const value = Math.round(Number(String(text).replace(/[^0-9.]/g, '')) * 100);
  return String(text).includes('-') ? -value : value;
}

// Money text as the page writes it, for the amounts these tests use.
function fmtCents(cents) {
  const whole = String(Math.trunc(cents / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `$${whole}.${String(cents % 100).padStart(2, '0')}`;
}
