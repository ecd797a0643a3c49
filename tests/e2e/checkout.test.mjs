// The checkout over a real server: the simple and split pay dialogs with their status line,
// the payments each sends, the refusals that send nothing, a sale the API refuses, one sale per
// checkout however often "Cobrar" is pressed (the charge retries are in charge.test.mjs), the receipt against the API's own, its printing
// through the desktop program or the hidden frame, the sale note and the next sale.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { addByName, cartLines, modalShown, modalText, openCaja, padKeys, toastSaid } from './support/caja.mjs';
import { watchPosts } from './support/inventory.mjs';

useBrowser();

// The offline script stays out: once it controls a page, the calls it passes on are no longer
// seen as the page's own, and these tests count and read the page's calls.
const checkoutTest = (name, body) => pageTest(name, body, { context: { serviceWorkers: 'block' } });

// One shop for every test; each test sells from a fresh page, so its cart starts empty.
let server = null;
const api = () => server;

const MARKUP = '<img src=x onerror=alert(1)>Mazapán <b>';
const PRODUCTS = [
  { name: 'Refresco Cola', price_minor: 11600, category: 'Bebidas', initial_stock_milli: 500000 },
  { name: 'Chicle', price_minor: 100, category: 'Dulces', initial_stock_milli: 500000 },
  { name: 'Queso Oaxaca', price_minor: 18000, category: 'Lácteos', sold_by: 'weight', initial_stock_milli: 50000 },
  { name: 'Jugo de temporada', price_minor: 2000, category: 'Bebidas', initial_stock_milli: 50000 },
  { name: MARKUP, price_minor: 700, category: 'Dulces', initial_stock_milli: 50000 },
];

before(async () => {
  server = await startApi();
  await server.bootstrap({ business_name: 'Abarrotes Lupita', branch: 'Centro', admin_name: 'Lupita', admin_pin: '1234' });
  await server.configure({ address: 'Av. Juárez 12', phone: '5551234567', rfc: 'LUPA800101AB1' });
  for (const p of PRODUCTS) await server.product(p);
});
after(() => server?.close());

const COBRAR = '#modal [data-act="pay-confirm"]';

// The body the page sent to POST /api/sales once `action` ran, and the API's answer to it.
async function saleCall(page, action) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/sales'),
    action(),
  ]);
  const text = await response.text();
  let answer = null;
  try {
    answer = JSON.parse(text);
  } catch {}
  return { body: JSON.parse(response.request().postData()), status: response.status(), answer, text };
}

// The status line: its text and its colour class.
function statusLine(page) {
  return page.$eval('#payStatus', (el) => ({ text: el.textContent, tone: el.className.replace('pay-status', '').trim() }));
}

const buttonTexts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

// A cart of these products (name -> times clicked), then the pay dialog.
async function checkout(page, items) {
  // A sale just closed reloads the catalogue: the cards are drawn again once.
  await page.evaluate(() => cajaLoading);
  for (const [name, times] of items) await addByName(page, name, times);
  await page.click('#payBtn');
  await page.locator('#modal h3').waitFor();
}

async function salesToday() {
  return (await api().ok('GET', '/api/reports?period=today', { token: api().token })).ventas;
}

// The receipt preview as lines of text.
function previewLines(page) {
  return page.$$eval('#tkPreview .tkp', (blocks) => blocks.flatMap((b) => b.textContent.split('\n')));
}

checkoutTest('cash 50000 on $116.00: the change live, one cash payment, the receipt with the API\'s folio, change and lines, and the sale in the report', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await checkout(page, [['Refresco Cola', 1]]);
  assert.equal(await page.textContent('#modal h3'), 'Cobrar $116.00');
  assert.deepEqual(await buttonTexts(page, '#modal .pay-seg button'), ['💵 Efectivo', '💳 Tarjeta', '🏦 Transferencia']);
  assert.deepEqual(await buttonTexts(page, '#modal .quick button'), ['Exacto', '$50', '$100', '$200', '$500']);
  assert.equal(await page.textContent(COBRAR), 'Cobrar $116.00');
  assert.deepEqual(await statusLine(page), { text: '', tone: 'muted' });

  for (const [keys, cash, status] of [
    [['5', '0'], '$0.50', { text: 'Faltan $115.50', tone: 'warn' }],
    [['del', 'del'], '$0.00', { text: '', tone: 'muted' }],
    [['1', '1', '6', '00'], '$116.00', { text: 'Pago exacto ✓', tone: 'ok' }],
    [['del', 'del', 'del', 'del', 'del', '5', '0', '0', '0', '0'], '$500.00', { text: 'Cambio: $384.00', tone: 'ok' }],
  ]) {
    await padKeys(page, keys);
    assert.equal(await page.textContent('#payCash'), cash, keys.join(' '));
    assert.deepEqual(await statusLine(page), status, keys.join(' '));
  }

  const before = await salesToday();
  const { body, answer } = await saleCall(page, () => page.click(COBRAR));
  const vid = (await api().ok('GET', '/api/products', { token: api().token })).find((p) => p.name === 'Refresco Cola').variant_id;
  const { idempotency_key: key, ...sent } = body;
  assert.deepEqual(sent, {
    items: [{ variant_id: vid, qty_milli: 1000 }],
    payments: [{ method: 'cash', amount_minor: 50000 }],
    discount_minor: 0,
    customer_id: null,
  });
  assert.match(key, /^v-[0-9a-f]{32}$/);
  assert.equal(await page.textContent('#modal h3'), `✅ Venta ${answer.folio}`);
  assert.match(answer.folio, /^A-\d+$/);
  assert.equal(await page.textContent('#tkChange'), '$384.00');
  assert.match(await modalText(page), /Cambio a entregar/);
  assert.deepEqual(await previewLines(page), answer.ticket.filter((l) => l.trim() !== '[[LOGO]]'));
  assert.deepEqual(await page.evaluate(() => lastTicket), answer.ticket);
  assert.deepEqual(await buttonTexts(page, '#modal button'), ['🖨️ Imprimir', '📄 Nota', 'Nueva venta']);

  const after = await salesToday();
  assert.equal(after.length, before.length + 1);
  assert.deepEqual(after.filter((s) => s.id === answer.sale_id).map((s) => s.total_minor), [11600]);

  // Closing the receipt another way keeps the sold lines in the cart.
  await page.click('#overlay', { position: { x: 5, y: 5 } });
  assert.equal(await modalShown(page), false);
  assert.equal((await cartLines(page)).length, 1);
});

checkoutTest('simple mode: what each way of paying sends, references trimmed or null', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  const cases = [
    { name: 'cash, nothing typed: exactly the due', act: async () => {}, payments: [{ method: 'cash', amount_minor: 11600 }] },
    { name: 'cash, "Exacto"', act: () => page.click('#modal .quick button:text-is("Exacto")'), payments: [{ method: 'cash', amount_minor: 11600 }] },
    { name: 'cash, $200', act: () => page.click('#modal .quick button:text-is("$200")'), payments: [{ method: 'cash', amount_minor: 20000 }] },
    {
      name: 'card with " 4411 "',
      act: async () => {
        await page.click('#modal [data-method="card"]');
        await page.fill('#payRef', ' 4411 ');
      },
      payments: [{ method: 'card', amount_minor: 11600, reference: '4411' }],
    },
    { name: 'card without reference', act: () => page.click('#modal [data-method="card"]'), payments: [{ method: 'card', amount_minor: 11600, reference: null }] },
    {
      name: 'transfer, its own reference; cash typed before does not count',
      act: async () => {
        await padKeys(page, ['5']);
        await page.click('#modal [data-method="card"]');
        await page.fill('#payRef', 'no esta');
        await page.click('#modal [data-method="transfer"]');
        assert.equal(await page.inputValue('#payRef'), '');
        await page.fill('#payRef', '  SPEI 0099 ');
      },
      payments: [{ method: 'transfer', amount_minor: 11600, reference: 'SPEI 0099' }],
    },
  ];
  for (const c of cases) {
    await checkout(page, [['Refresco Cola', 1]]);
    await c.act();
    const { body, status } = await saleCall(page, () => page.click(COBRAR));
    assert.deepEqual(body.payments, c.payments, c.name);
    assert.equal(status, 200, c.name);
    await page.click('#modal [data-act="new-sale"]');
  }

  // The note of card and transfer reads the total and the method.
  await checkout(page, [['Refresco Cola', 1]]);
  await page.click('#modal [data-method="transfer"]');
  assert.equal(await page.textContent('#modal .pay-note'), 'Se cobra el total $116.00 con transferencia.');
  assert.equal(await page.textContent('#modal label.field span'), 'Referencia (opcional)');
  // Enter in the reference field charges too.
  const { body } = await saleCall(page, () => page.press('#payRef', 'Enter'));
  assert.deepEqual(body.payments, [{ method: 'transfer', amount_minor: 11600, reference: null }]);
  await page.locator('#tkChange').waitFor();
});

checkoutTest('split: quick cash buttons, "resto", references under their rows, and Enter filling the selected row', async ({ page }) => {
  await openCaja(page, api());
  await checkout(page, [['Refresco Cola', 1]]);
  await page.click('#modal [data-act="pay-split"]');
  assert.equal(await page.textContent('#modal h3'), 'Dividir pago');
  assert.match(await page.textContent('#modal .pay-due'), /^Total a cobrar: \$116\.00 · ↑↓\s+forma de pago · Enter cobrar$/);
  assert.deepEqual(await buttonTexts(page, '#modal .quick button'), ['$116.00', '$150.00', '$200.00', '$500.00']);
  assert.deepEqual(await statusLine(page), { text: 'Enter = pago exacto en Efectivo', tone: 'muted' });
  assert.equal(await page.getAttribute('#modal .pr-fill', 'title'), 'Poner lo que falta');

  await page.click('#modal .quick button:text-is("$150.00")');
  assert.deepEqual(await statusLine(page), { text: 'Cambio: $34.00', tone: 'ok' });
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Delete');
  assert.equal(await page.textContent('#modal .pay-row[data-row="cash"] .pr-amt'), '$1.50');
  for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');
  await page.keyboard.type('5000');
  assert.deepEqual(await statusLine(page), { text: 'Faltan $66.00 — Enter lo completa con efectivo', tone: 'warn' });

  // The arrows move along the rows and stop at the ends; quick buttons only for the cash row.
  for (const [key, row] of [['ArrowDown', 'card'], ['ArrowDown', 'transfer'], ['ArrowDown', 'transfer'], ['ArrowUp', 'card']]) {
    await page.keyboard.press(key);
    assert.equal(await page.getAttribute('#modal .pay-row.active', 'data-row'), row, key);
  }
  assert.equal(await page.locator('#modal .quick').count(), 0);
  assert.deepEqual(await statusLine(page), { text: 'Faltan $66.00 — Enter lo completa con tarjeta', tone: 'warn' });
  assert.equal(await page.locator('#modal .pr-ref').count(), 0);

  const { body } = await saleCall(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(body.payments, [
    { method: 'cash', amount_minor: 5000 },
    { method: 'card', amount_minor: 6600, reference: null },
  ]);
  await page.click('#modal [data-act="new-sale"]');

  // "resto" fills a row with what the others leave; a reference field shows under a row with an
  // amount; switching back to simple mode keeps the selected method.
  await checkout(page, [['Refresco Cola', 1]]);
  await page.click('#modal [data-act="pay-split"]');
  await page.click('#modal .pay-row[data-row="cash"]');
  await page.keyboard.type('1600');
  await page.click('#modal .pr-fill[data-row="transfer"]');
  assert.equal(await page.textContent('#modal .pay-row[data-row="transfer"] .pr-amt'), '$100.00');
  assert.deepEqual(await page.$$eval('#modal .pr-ref', (els) => els.map((e) => [e.dataset.row, e.placeholder])), [
    ['transfer', 'Referencia transferencia (opcional: clave de rastreo / banco)'],
  ]);
  await page.click('#modal .pr-fill[data-row="card"]');
  assert.equal(await page.textContent('#modal .pay-row[data-row="card"] .pr-amt'), '$0.00');
  await page.fill('#modal .pr-ref[data-row="transfer"]', ' 7788 ');
  await page.click('#modal [data-act="pay-simple"]');
  assert.equal(await page.getAttribute('#modal .pay-seg .active', 'data-method'), 'card');
  await page.click('#modal [data-act="pay-split"]');
  assert.equal(await page.inputValue('#modal .pr-ref[data-row="transfer"]'), ' 7788 ');
  assert.match(await page.textContent(COBRAR), /^Cobrar/);
  const split = await saleCall(page, () => page.click(COBRAR));
  assert.deepEqual(split.body.payments, [
    { method: 'cash', amount_minor: 1600 },
    { method: 'transfer', amount_minor: 10000, reference: '7788' },
  ]);
  assert.equal(split.status, 200);
  await page.locator('#tkChange').waitFor();
});

checkoutTest('refusals on the page: the toast says why and nothing is sent', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  const posts = watchPosts(page, '/sales');
  await checkout(page, [['Refresco Cola', 1]]);

  // Cash below the due in simple mode.
  await padKeys(page, ['5', '0', '0', '0']);
  assert.deepEqual(await statusLine(page), { text: 'Faltan $66.00', tone: 'warn' });
  await page.click(COBRAR);
  await toastSaid(page, 'El efectivo no cubre el total');

  // Card above the due in split mode: the red line, then the refusal.
  await page.click('#modal [data-act="pay-split"]');
  await page.click('#modal .pay-row[data-row="card"]');
  await padKeys(page, ['1', '2', '0', '0', '0']);
  assert.deepEqual(await statusLine(page), { text: 'Tarjeta/transferencia exceden el total (el cambio se da en efectivo)', tone: 'bad' });
  await page.click(COBRAR);
  await toastSaid(page, 'Tarjeta/transferencia no pueden exceder el total (el cambio se da en efectivo)');
  assert.equal(await modalShown(page), true);

  // Cancel sends nothing and keeps the cart.
  await page.click('#modal .btn-cancel');
  assert.equal(await modalShown(page), false);
  assert.equal((await cartLines(page)).length, 1);
  assert.deepEqual(posts, []);
});

checkoutTest('a sale the API refuses keeps the dialog open with "Error: " and its text; a failed call waits to be confirmed; both can be retried', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await checkout(page, [['Jugo de temporada', 1]]);
  // The price goes up after the till read the catalogue: the API charges more than the page shows.
  const jugo = (await api().ok('GET', '/api/products', { token: api().token })).find((p) => p.name === 'Jugo de temporada');
  const raised = { name: jugo.name, price_minor: 2500, category: 'Bebidas' };
  await api().ok('PUT', `/api/products/${jugo.variant_id}`, { body: raised, token: api().token });
  try {
    const refused = await saleCall(page, () => page.click(COBRAR));
    assert.equal(refused.status, 400);
    await toastSaid(page, `Error: ${refused.text}`);
    assert.equal(refused.text, 'los pagos no cubren el total');
    assert.equal(await page.textContent('#modal h3'), 'Cobrar $20.00');
    assert.equal(await page.isEnabled(COBRAR), true);

    // The call itself fails: the charge waits to be confirmed, and "Reintentar" sends it again
    // with its key. Other payments made it another request, with a key of its own.
    const keys = [];
    await page.route('**/api/sales', (route) => {
      keys.push(route.request().postDataJSON().idempotency_key);
      return route.abort();
    });
    await page.click('#modal .quick button:text-is("$50")');
    await page.click(COBRAR);
    await page.locator('#chargeMsg:text-is("No se pudo confirmar el cobro. Reintenta: no se cobrará dos veces.")').waitFor();
    assert.equal(await page.isEnabled('#modal [data-act="pay-retry"]'), true);
    await page.unroute('**/api/sales');

    const retried = await saleCall(page, () => page.click('#modal [data-act="pay-retry"]'));
    assert.equal(retried.status, 200);
    assert.deepEqual(retried.body.payments, [{ method: 'cash', amount_minor: 5000 }]);
    assert.deepEqual(keys, [retried.body.idempotency_key]);
    assert.notEqual(retried.body.idempotency_key, refused.body.idempotency_key);
    assert.equal(await page.textContent('#tkChange'), '$25.00');
  } finally {
    await api().ok('PUT', `/api/products/${jugo.variant_id}`, { body: { ...raised, price_minor: 2000 }, token: api().token });
  }
});

checkoutTest('one sale per checkout: a double click and a held Enter while the call runs record one sale', async ({ page }) => {
  await openCaja(page, api());
  const posts = watchPosts(page, '/sales');
  await checkout(page, [['Chicle', 3]]);
  // The call is held until the clicks and keys are in.
  let release;
  const held = new Promise((done) => (release = done));
  await page.route('**/api/sales', async (route) => {
    await held;
    await route.continue();
  });
  const before = await salesToday();
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/sales');
  await page.dblclick(COBRAR);
  await page.waitForFunction(() => saleBusy);
  assert.equal(await page.isDisabled(COBRAR), true);
  for (let i = 0; i < 5; i++) await page.keyboard.press('Enter');
  await page.click(COBRAR, { force: true });
  // Closing the dialog and opening it again while the call runs shows the charge in flight, and
  // sends nothing.
  await page.keyboard.press('Escape');
  await page.keyboard.press('F2');
  assert.equal(await modalShown(page), true);
  assert.equal(await page.textContent('#chargeMsg'), 'Procesando cobro…');
  assert.equal(await page.isDisabled('#modal [data-act="pay-retry"]'), true);
  await page.keyboard.press('Enter');
  await page.evaluate(() => confirmPay());
  release();
  await answered;
  await page.locator('#tkChange').waitFor();
  assert.equal(posts.length, 1);
  const after = await salesToday();
  assert.equal(after.length, before.length + 1);
  assert.equal(await page.textContent('#tkChange'), '$0.00');
});

checkoutTest('a held Enter charges once and leaves the receipt on screen', async ({ page }) => {
  await openCaja(page, api());
  const posts = watchPosts(page, '/sales');
  await checkout(page, [['Chicle', 1]]);
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/sales');
  // The first keydown is the press; every one after it, until the key is let go, a repeat.
  await page.keyboard.down('Enter');
  for (let i = 0; i < 5; i++) await page.keyboard.down('Enter');
  await answered;
  await page.locator('#tkChange').waitFor();
  for (let i = 0; i < 5; i++) await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  assert.equal(await modalShown(page), true);
  assert.equal(posts.length, 1);
  await page.keyboard.press('Enter');
  assert.equal(await modalShown(page), false);
  assert.equal((await cartLines(page)).length, 0);
});

checkoutTest('keyboard mode: the key hints, the exact-payment line, the arrows over the methods, digits to the pad and Enter to charge', async ({ page }) => {
  await openCaja(page, api());
  await checkout(page, [['Chicle', 2]]);
  assert.equal(await page.textContent(COBRAR), 'Cobrar $2.00 ⏎');
  assert.equal(await page.textContent('#modal .btn-cancel'), 'Cancelar Esc');
  assert.deepEqual(await statusLine(page), { text: 'Enter = pago exacto en Efectivo', tone: 'muted' });
  for (const [key, method] of [['ArrowUp', 'cash'], ['ArrowDown', 'card'], ['ArrowDown', 'transfer'], ['ArrowDown', 'transfer'], ['ArrowUp', 'card'], ['ArrowUp', 'cash']]) {
    await page.keyboard.press(key);
    assert.equal(await page.getAttribute('#modal .pay-seg .active', 'data-method'), method, key);
  }
  await page.keyboard.type('1000');
  assert.equal(await page.textContent('#payCash'), '$10.00');
  assert.deepEqual(await statusLine(page), { text: 'Cambio: $8.00', tone: 'ok' });
  const { body } = await saleCall(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(body.payments, [{ method: 'cash', amount_minor: 1000 }]);
  assert.equal(await page.textContent('#tkChange'), '$8.00');
  await page.keyboard.press('Enter');
  assert.equal(await modalShown(page), false);
  assert.equal((await cartLines(page)).length, 0);
  await page.waitForFunction(() => document.activeElement?.id === 'cajaSearch');
});

checkoutTest('a sale discounted to $0.00 is recorded without a payment; "Nueva venta" clears the cart, the discount and the customer', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await addByName(page, 'Chicle');
  await page.click('text=🏷️ Descuento');
  await padKeys(page, ['5', '00']);
  await page.click('#modal [data-act="amt-ok"]');
  await page.click('#payBtn');
  assert.equal(await page.textContent('#modal h3'), 'Cobrar $0.00');
  const { body, status, answer } = await saleCall(page, () => page.click(COBRAR));
  assert.deepEqual([body.payments, body.discount_minor, status, answer.total_minor], [[], 100, 200, 0]);
  assert.equal(await page.textContent('#tkChange'), '$0.00');

  await page.evaluate(() => { clienteSel = { id: 'x', name: 'Rosa' }; });
  await page.click('#modal [data-act="new-sale"]');
  assert.equal(await modalShown(page), false);
  assert.deepEqual(await page.evaluate(() => [cart.length, descuentoActual, clienteSel]), [0, 0, null]);
  assert.equal(await page.textContent('#payLbl'), '💳 COBRAR');
});

checkoutTest('the sale note: folio, business, customer, lines, totals and payments from the API, names kept as text', async ({ page }) => {
  const customer = await api().ok('POST', '/api/customers', { body: { name: 'Rosa <Martínez>', phone: '5550001111' }, token: api().token });
  await openCaja(page, api(), { mode: 'touch' });
  await page.click('text=👤 Cliente');
  await page.click(`#cliList [data-id="${customer.id}"]`);
  await addByName(page, MARKUP, 2);
  await addByName(page, 'Queso Oaxaca');
  await page.click('#modal [data-grams="250"]');
  await page.click('#modal [data-act="w-add"]');
  await page.click('#payBtn');
  await page.click('#modal [data-method="card"]');
  await page.fill('#payRef', '4411');
  const { body, answer } = await saleCall(page, () => page.click(COBRAR));
  assert.equal(body.customer_id, customer.id);

  const noted = page.waitForResponse((r) => r.url().endsWith(`/api/sales/${answer.sale_id}/note`));
  await page.click('#modal [data-act="sale-note"]');
  const note = await (await noted).json();
  await page.locator('#notaFrame').waitFor();
  assert.equal(await page.textContent('#modal h3'), `📄 Nota de venta ${note.folio}`);
  assert.equal(await page.evaluate(() => document.getElementById('modal').classList.contains('wide')), true);
  const frame = page.frameLocator('#notaFrame');
  await frame.locator('table').waitFor();
  const doc = await frame.locator('body').evaluate((b) => ({
    title: document.title,
    head: b.querySelector('.nh').innerText,
    rows: [...b.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)),
    heads: [...b.querySelectorAll('th')].map((c) => c.textContent),
    sums: [...b.querySelectorAll('.ns div')].map((d) => d.innerText.replace(/\s+/g, ' ')),
    pay: b.querySelector('.np').textContent,
    foot: b.querySelector('.nf').textContent,
    images: b.querySelectorAll('img').length,
  }));
  assert.equal(doc.title, `Nota de venta ${note.folio}`);
  for (const text of ['Abarrotes Lupita', 'Centro', 'Av. Juárez 12', 'Tel: 5551234567', 'RFC: LUPA800101AB1',
    'NOTA DE VENTA', `Folio: ${note.folio}`, 'Cliente: Rosa <Martínez>']) {
    assert.ok(doc.head.includes(text), `${text} in ${doc.head}`);
  }
  assert.deepEqual(doc.heads, ['Producto', 'Cant.', 'P. unitario', 'Importe']);
  assert.deepEqual(doc.rows, [
    [MARKUP, '2', '$7.00', '$14.00'],
    ['Queso Oaxaca', '0.250', '$180.00', '$45.00'],
  ]);
  assert.deepEqual(note.lines.map((l) => l.line_total_minor), [1400, 4500]);
  assert.deepEqual(doc.sums, ['Subtotal $50.86', 'IVA (16% incluido) $8.14', 'TOTAL $59.00']);
  assert.deepEqual([note.subtotal_minor, note.tax_minor, note.total_minor], [5086, 814, 5900]);
  assert.equal(doc.pay, 'Forma de pago: Tarjeta (4411): $59.00');
  assert.equal(doc.foot, `Esta nota de venta NO es un comprobante fiscal (CFDI). Documento informativo ligado al ticket ${note.folio}. Imprime o usa "Guardar como PDF".`);
  assert.equal(doc.images, 0);
  assert.deepEqual(await buttonTexts(page, '#modal button'), ['Cerrar', '🖨️ Imprimir / Guardar PDF']);

  // "Cerrar" goes back to the receipt. The charged cart, the receipt closed, is not charged
  // again: its button shows the receipt and sends nothing; the next product scanned begins
  // the next sale.
  const sales = watchPosts(page, '/sales');
  await page.click('#modal [data-act="note-close"]');
  assert.equal(await page.textContent('#modal h3'), `✅ Venta ${answer.folio}`);
  assert.deepEqual(await buttonTexts(page, '#modal button'), ['🖨️ Imprimir', '📄 Nota', 'Nueva venta']);
  const outside = () => page.click('#overlay', { position: { x: 4, y: 4 } });
  await outside();
  assert.equal(await modalShown(page), false);
  assert.equal(await page.textContent('#payLbl'), '🧾 Ver ticket');
  await page.click('#payBtn');
  assert.equal(await page.textContent('#modal h3'), `✅ Venta ${answer.folio}`);
  await outside();
  await page.click('[data-act="cart-hold"]');
  await toastSaid(page, 'Esta venta ya está cobrada: toca "Nueva venta"');
  await addByName(page, 'Chicle');
  assert.deepEqual((await cartLines(page)).map((l) => l.name), ['Chicle']);
  assert.equal(await page.textContent('#payLbl'), '💳 COBRAR $1.00');
  assert.deepEqual(sales, []);

  // A sale that cannot be found gives the toast.
  await page.evaluate(() => openNote('no-existe'));
  await toastSaid(page, 'No se pudo cargar la nota');
});

checkoutTest('a discounted sale\'s note: its lines at quantity times price, less "Descuento", are the total', async ({ page }) => {
  const tuerca = await api().product({ name: 'Tuerca', price_minor: 1000, initial_stock_milli: 50000 });
  const sold = await api().ok('POST', '/api/sales', {
    body: { items: [{ variant_id: tuerca, qty: 3 }], discount_minor: 100, cash_received_minor: 2900 },
    token: api().token,
  });
  await openCaja(page, api(), { mode: 'touch' });
  const noted = page.waitForResponse((r) => r.url().endsWith(`/api/sales/${sold.sale_id}/note`));
  await page.evaluate((id) => openNote(id), sold.sale_id);
  const note = await (await noted).json();
  const frame = page.frameLocator('#notaFrame');
  await frame.locator('table').waitFor();
  const doc = await frame.locator('body').evaluate((b) => ({
    rows: [...b.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)),
    sums: [...b.querySelectorAll('.ns div')].map((d) => d.innerText.replace(/\s+/g, ' ')),
  }));
  assert.deepEqual(doc.rows, [['Tuerca', '3', '$10.00', '$30.00']]);
  assert.deepEqual(doc.sums, ['Descuento −$1.00', 'Subtotal $25.00', 'IVA (16% incluido) $4.00', 'TOTAL $29.00']);
  assert.deepEqual([note.lines[0].line_total_minor, note.discount_minor, note.total_minor], [3000, 100, 2900]);
});

// Records every print frame the page adds, with its size and document as written, and marks
// it once removed: the frame lives under two seconds, which a loaded machine may let pass
// before a look from the test.
function watchPrintFrames(page) {
  return page.evaluate(() => {
    globalThis.printFrames = [];
    const nodes = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (!(n instanceof HTMLIFrameElement) || !n.classList.contains('print-frame')) continue;
          const rect = n.getBoundingClientRect();
          nodes.push(n);
          printFrames.push({
            size: [rect.width, rect.height],
            title: n.contentDocument.title,
            text: [...n.contentDocument.querySelectorAll('.tkp')].map((b) => b.textContent).join('\n'),
            removed: false,
          });
        }
        for (const n of r.removedNodes) {
          const i = nodes.indexOf(n);
          if (i >= 0) printFrames[i].removed = true;
        }
      }
    }).observe(document.body, { childList: true });
  });
}

// The n-th print frame (from 1), once it has been removed again.
async function printedFrame(page, n) {
  await page.waitForFunction((k) => printFrames[k - 1]?.removed, n, { timeout: 30_000 });
  const { removed, ...seen } = await page.evaluate((k) => printFrames[k - 1], n);
  return seen;
}

checkoutTest('printing: the shell when a printer is on, the hidden frame otherwise or when the shell fails', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await checkout(page, [['Chicle', 1]]);
  const { answer } = await saleCall(page, () => page.click(COBRAR));
  const text = answer.ticket.filter((l) => l.trim() !== '[[LOGO]]').join('\n');
  const prints = watchPosts(page, '/print/ticket');
  await watchPrintFrames(page);
  // The terminal's printer, set before each print (the test's start-up script, which sets the
  // terminal's input mode, runs again in the print frame).
  const THERMAL = { name: 'Termica', enabled: true, cut: false, drawer: true, narrow: true, codepage: 'ascii' };
  const print = async (printer) => {
    await page.evaluate((p) => saveTermCfg({ input_mode: 'touch', printer: p }), printer);
    await page.click('#modal [data-act="print-ticket"]');
  };

  // No printer chosen, or one switched off: straight to the browser's print through the frame.
  const frame = { size: [0, 0], title: 'Ticket', text };
  await print({});
  assert.deepEqual(await printedFrame(page, 1), frame);
  await print({ ...THERMAL, enabled: false });
  assert.deepEqual(await printedFrame(page, 2), frame);
  assert.deepEqual(prints, []);

  // A printer on: the shell's route gets the receipt with the terminal's settings.
  await page.route('**/api/print/ticket', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }));
  await print(THERMAL);
  await toastSaid(page, 'Ticket impreso ✓');
  assert.deepEqual(prints, [{ printer: 'Termica', cut: false, drawer: true, narrow: true, codepage: 'ascii', lines: answer.ticket }]);

  // The printer fails: its error, then the browser's print.
  await page.unroute('**/api/print/ticket');
  await page.route('**/api/print/ticket', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"error":"sin papel","ok":false}' }));
  await print(THERMAL);
  await toastSaid(page, 'Impresora: sin papel — abriendo diálogo');
  assert.deepEqual(await printedFrame(page, 3), frame);

  // Outside the desktop program (this server has no print route): the frame, without a word.
  await page.unroute('**/api/print/ticket');
  await print(THERMAL);
  assert.deepEqual(await printedFrame(page, 4), frame);
  assert.equal(prints.length, 3);
  assert.equal(await page.evaluate(() => printFrames.length), 4);
  assert.equal(await page.textContent('#toast'), '');
});

checkoutTest('the receipt preview draws the business logo at its marks, above the text without marks, and drops marks without a logo', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  const logo = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const shapes = await page.evaluate((l) => {
    const shape = (lines) => {
      const box = document.createElement('div');
      setHtml(box, ticketHtml(lines));
      return [...box.children].map((e) => (e.tagName === 'IMG' ? 'img' : e.textContent));
    };
    const out = {};
    bizCfg = { ...bizCfg, logo: l };
    out.noMark = shape(['A', 'B']);
    out.twoMarks = shape(['[[LOGO]]', 'A', ' [[LOGO]] ', 'B']);
    bizCfg = { ...bizCfg, logo: null };
    out.noLogo = shape(['[[LOGO]]', 'A', '[[LOGO]]', 'B<i>']);
    return out;
  }, logo);
  assert.deepEqual(shapes, { noMark: ['img', 'A\nB'], twoMarks: ['img', 'A', 'img', 'B'], noLogo: ['A', 'B<i>'] });
});

// The owner's word that another till also returned this sale shows above its note, inside the
// dialog at both window sizes, and never in the printed document.
checkoutTest('a sale another till also returned says so above its note, not on it', async ({ page }) => {
  const vela = await api().product({ name: 'Vela', price_minor: 6500, initial_stock_milli: 5000 });
  const sold = await api().ok('POST', '/api/sales', {
    body: { items: [{ variant_id: vela, qty: 1 }], cash_received_minor: 6500 },
    token: api().token,
  });
  const notice = 'Esta venta también se devolvió en Caja 2 · Sucursal Norte el 17/12/2026 14:05: el reembolso de $65.00 de esta caja queda en su libro de dinero';
  await page.route(`**/api/sales/${sold.sale_id}/note`, async (route) => {
    const note = await (await route.fetch()).json();
    await route.fulfill({ json: { ...note, return_notice: notice } });
  });
  await openCaja(page, api(), { mode: 'touch' });
  for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
    await page.setViewportSize(size);
    await page.evaluate((id) => openNote(id), sold.sale_id);
    const shown = page.locator('.nota-aviso');
    await shown.waitFor();
    assert.equal(await shown.textContent(), notice);
    const box = await shown.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height, JSON.stringify(box));
    await page.frameLocator('#notaFrame').locator('table').waitFor();
    const printed = await page.frameLocator('#notaFrame').locator('body').textContent();
    assert.ok(!printed.includes('también se devolvió'));
    await page.click('[data-act="close-modal"]');
  }
});
